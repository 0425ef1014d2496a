// The update transaction through a real HTTP proxy (squid): the body goes
// six-bit encoded and says so.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "net/transport.h"
#include "protocol/transmitter.h"
#include "protocol/update_context.h"
#include "protocol/update_transaction.h"
#include "store/index_tree.h"
#include "store/properties.h"
#include "transmitter_client.h"

namespace vz {
namespace {

// Sends one update to an empty channel through the proxy, then looks for the encoding twice in
// what the transmitter recorded: as a flag in the record's text and as a header in the full
// record. The context is put together in order: vlmInitUpdate, a transport that carries the proxy
// address, an empty index with fresh checksums, then resolveTransmitter before runUpdate. The
// event callback answers 0 to everything, so it has no say in the result.
int VEZURU_CALL ignore(int, const char *, void *) { return 0; }

TEST(TransactionThroughProxy, TheBodyIsSixBitEncoded) {
  test::TransmitterClient client;
  client.channelDir("chan");  // published and empty: the client is up to date
  const char *squid = std::getenv("VEZURU_TEST_SQUID_PORT");
  // ASSERT_NE leaves the test on a missing variable, so the string below is not built from a null
  // pointer.
  ASSERT_NE(squid, nullptr) << "run under run_with_peers.py --squid";
  std::string proxy = std::string("127.0.0.1:") + squid;

  std::string local = client.scratchDir("local");
  std::string url = client.url("chan");
  UpdateParams params{};
  params.directory = local.c_str();
  params.callback = ignore;
  params.url = url.c_str();
  UpdateContext *ctx = vlmInitUpdate(&params);
  ASSERT_NE(ctx, nullptr);
  ctx->transport.reset(
      transportCreate("vezuru-test", proxy.c_str(), nullptr, nullptr, 10000, nullptr));
  ctx->index.reset(treeNewDirectory(nullptr, 0));
  treeRefreshChecksums(ctx->index.get());
  ASSERT_EQ(resolveTransmitter(ctx), 0);

  EXPECT_EQ(runUpdate(ctx), 0);
  std::string record = client.recordText();
  EXPECT_NE(record.find("type=update "), std::string::npos) << record;
  EXPECT_NE(record.find("six_bit=1"), std::string::npos) << record;
  std::string full = client.get("/record");
  EXPECT_NE(full.find("\"Content-Encoding\""), std::string::npos);

  ctx->transport.reset();
  ctx->propertiesDirty = 0;
  vlmTermUpdate(ctx);
}

}  // namespace
}  // namespace vz
