// The plugin connection through squid: the body is six-bit encoded and
// announced with its encoded length.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "protocol/update_context.h"
#include "test_context.h"
#include "transmitter_client.h"

namespace vz {
namespace {

// Sends ten bytes over a plugin connection whose context has http.proxy set to a local squid,
// reads the echo back, then looks in the transmitter's record for how the body travelled.
TEST(PluginThroughProxy, TheBodyGoesSixBitEncoded) {
  test::TransmitterClient client;
  client.channelDir("chan");
  const char *squid = std::getenv("VEZURU_TEST_SQUID_PORT");
  ASSERT_NE(squid, nullptr) << "run under run_with_peers.py --squid";
  std::string local = client.scratchDir("local");
  std::string url = client.url("chan");
  UpdateContext *ctx = test::openContext(local, 0, test::ignoreEvents, nullptr, url.c_str());
  ASSERT_NE(ctx, nullptr);
  vlmSetProperty(ctx, "http.proxy", (std::string("127.0.0.1:") + squid).c_str());

  PluginConnection *pc = vlmInitPluginConnection(ctx);
  ASSERT_NE(pc, nullptr);
  ASSERT_EQ(vlmOpenPC(pc, 10), 0);
  vlmWriteToPC(pc, "0123456789", 10);
  int status = 0;
  ASSERT_EQ(vlmGetPCReply(pc, &status), 0);
  EXPECT_EQ(status, 200);
  // The transmitter decodes the body and echoes it.
  char echo[10];
  int got = 0;
  // One read may return fewer bytes than asked for, so reading goes on until all 10 are in; an
  // error or early end leaves got short and the comparison fails.
  while (got < 10) {
    int n = vlmReadFromPC(pc, echo + got, 10 - got);
    if (n <= 0) break;
    got += n;
  }
  EXPECT_EQ(std::string(echo, static_cast<std::size_t>(got)), "0123456789");
  vlmTermPluginConnection(pc);

  std::string record;
  // Without blanks and line breaks the searches below do not depend on the record's layout.
  for (char c : client.get("/record")) {
    if (c != ' ' && c != '\n') record += c;
  }
  EXPECT_NE(record.find("[\"Content-Encoding\",\"true\"]"), std::string::npos) << record;
  // Six bits go into each character: 10 bytes are 80 bits, which need 14 characters.
  EXPECT_NE(record.find("\"body_length\":14"), std::string::npos) << record;
  ctx->propertiesDirty = 0;
  vlmTermUpdate(ctx);
}

}  // namespace
}  // namespace vz
