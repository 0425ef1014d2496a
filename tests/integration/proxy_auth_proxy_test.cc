// An update through a squid that demands Basic proxy authentication: the
// application's proxy credentials go with the request once squid asks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_context.h"
#include "transmitter_client.h"

namespace vz {
namespace {

struct Proxy {
  std::string credentials;  // what the callback gives; empty: none
  int asked = 0;
  std::vector<int> codes;
  static int VEZURU_CALL credentialsFor(void *data, char *out) {
    auto *self = static_cast<Proxy *>(data);
    self->asked++;
    if (self->credentials.empty()) return 1;
    std::snprintf(out, 128, "%s", self->credentials.c_str());
    return 0;
  }
  static int VEZURU_CALL event(int code, const char *, void *data) {
    static_cast<Proxy *>(data)->codes.push_back(code);
    return 0;
  }
};

TEST(ProxyAuthentication, BasicCredentialsReachSquid) {
  test::TransmitterClient client;
  client.channelDir("chan");  // empty: the client is up to date
  const char *port = std::getenv("VEZURU_TEST_SQUID_BASIC_PORT");
  const char *accepted = std::getenv("VEZURU_TEST_SQUID_BASIC_CREDENTIALS");
  ASSERT_NE(port, nullptr) << "run under run_with_peers.py --squid-basic";
  ASSERT_NE(accepted, nullptr);
  std::string proxy = std::string("127.0.0.1:") + port;
  std::string url = client.url("chan");

  struct Case {
    std::string credentials;
    int result;
  } cases[] = {
      {accepted, 0},
      {"vezuru:wrong", -1},
      {"", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.credentials);
    Proxy calls;
    calls.credentials = c.credentials;
    std::string local = client.scratchDir("local");
    UpdateParams params{};
    params.directory = local.c_str();
    params.callback = Proxy::event;
    params.proxyAuthCallback = Proxy::credentialsFor;
    params.userData = &calls;
    params.url = url.c_str();
    params.timeoutMs = 10000;
    UpdateContext *ctx = vlmInitUpdate(&params);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(vlmPrepareEx(ctx, 1, nullptr, 0), 0);
    vlmSetProperty(ctx, "http.proxy", proxy.c_str());
    EXPECT_EQ(vezUruate(ctx, nullptr, 0), c.result);
    ASSERT_FALSE(calls.codes.empty());
    if (c.result == 0) {
      // Squid asks (407) and the request goes again with the credentials.
      EXPECT_EQ(calls.asked, 2);
      EXPECT_EQ(calls.codes.back(), 110);
      EXPECT_NE(client.recordText().find("type=update "), std::string::npos);
    } else {
      EXPECT_EQ(calls.codes.back(), 1027);  // refused, or none to give
    }
    vlmTermUpdate(ctx);
  }
}

}  // namespace
}  // namespace vz
