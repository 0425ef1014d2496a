// Updates through squids that demand proxy authentication: Basic, answered
// from the application's proxy credentials once squid asks, and NTLM,
// answered by a token exchange over several requests on one kept
// connection. The NTLM squids run squid's ntlm_fake_auth behind a check of
// the user name (tests/peers/ntlm_user_helper.py): the handshake is real,
// the password is not checked. Natively the client's side is GSSAPI with
// gss-ntlmssp; under Wine it is Wine's SSPI, whose NTLM package runs
// Samba's ntlm_auth (from winbind) as the Windows NTLM implementation.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../unit/net/loopback_server.h"
#include "platform/auth_provider.h"
#include "test_context.h"
#include "transmitter_client.h"

namespace vz {
namespace {

struct Proxy {
  std::string credentials;  // what the callback gives; empty: none
  int asked = 0;
  std::vector<int> codes;
  std::vector<std::string> messages;
  static int VEZURU_CALL credentialsFor(void *data, char *out) {
    auto *self = static_cast<Proxy *>(data);
    self->asked++;
    if (self->credentials.empty()) return 1;
    std::snprintf(out, 128, "%s", self->credentials.c_str());
    return 0;
  }
  static int VEZURU_CALL event(int code, const char *message, void *data) {
    auto *self = static_cast<Proxy *>(data);
    self->codes.push_back(code);
    self->messages.push_back(message != nullptr ? message : "");
    return 0;
  }
};

// A prepared channel in local for url that goes through proxy, with calls
// answering the credential requests and recording the events.
UpdateContext *prepareThroughProxy(Proxy *calls, const std::string &local, const std::string &url,
                                   const std::string &proxy) {
  UpdateParams params{};
  params.directory = local.c_str();
  params.callback = Proxy::event;
  params.proxyAuthCallback = Proxy::credentialsFor;
  params.userData = calls;
  params.url = url.c_str();
  params.timeoutMs = 10000;
  UpdateContext *ctx = vlmInitUpdate(&params);
  if (ctx == nullptr) return nullptr;
  if (vlmPrepareEx(ctx, 1, nullptr, 0) != 0) {
    vlmTermUpdate(ctx);
    return nullptr;
  }
  vlmSetProperty(ctx, "http.proxy", proxy.c_str());
  return ctx;
}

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
    UpdateContext *ctx = prepareThroughProxy(&calls, client.scratchDir("local"), url, proxy);
    ASSERT_NE(ctx, nullptr);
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

std::string proxyAt(const char *variable) {
  const char *port = std::getenv(variable);
  return port != nullptr ? std::string("127.0.0.1:") + port : std::string();
}

void writeFile(const std::string &path, const std::string &bytes) {
  std::FILE *file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

std::string readFile(const std::string &path) {
  std::string bytes;
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  char piece[4096];
  for (std::size_t n; (n = std::fread(piece, 1, sizeof piece, file)) > 0;) bytes.append(piece, n);
  std::fclose(file);
  return bytes;
}

TEST(ProxyAuthentication, NtlmThroughSquid) {
  test::TransmitterClient client;
  std::string published = client.channelDir("ntlm");
  // Two files: the update's request and its file transfer each go through
  // the proxy, each with an exchange of its own.
  writeFile(published + "/a.txt", "through the proxy\n");
  writeFile(published + "/b.bin", std::string(3000, 'b'));
  std::string ntlm = proxyAt("VEZURU_TEST_SQUID_NTLM_PORT");
  std::string both = proxyAt("VEZURU_TEST_SQUID_NTLM_BASIC_PORT");
  std::string dropping = proxyAt("VEZURU_TEST_SQUID_NTLM_DROP_PORT");
  std::string negotiate = proxyAt("VEZURU_TEST_SQUID_NEGOTIATE_PORT");
  const char *user = std::getenv("VEZURU_TEST_SQUID_NTLM_USER");
  ASSERT_FALSE(ntlm.empty()) << "run under run_with_peers.py --squid-ntlm";
  ASSERT_NE(user, nullptr);
  std::string url = client.url("ntlm");
  platform::AuthProviderLibrary provider{};
  platform::authProviderLibrary(&provider);
  bool sspi = provider.interface == platform::AuthInterface::kSspi;

  struct Case {
    const char *name;
    std::string proxy;
    std::string credentials;
    int result;
    const char *lastMessage;  // of event 1027 when the run fails
  } cases[] = {
      {"domain and user", ntlm, std::string("WORKGROUP\\") + user + ":secret", 0, nullptr},
      {"domain with a slash", ntlm, std::string("WORKGROUP/") + user + ":secret", 0, nullptr},
      {"computer name as domain", ntlm, std::string(user) + ":secret", 0, nullptr},
      // Negotiate carrying NTLM tokens, as SSPI's Negotiate package sends
      // them where Kerberos is not to be had. GSSAPI's Negotiate is SPNEGO,
      // which wraps the NTLM token; squid passes that to its Kerberos
      // helper, which refuses it, and asks again without a challenge: the
      // exchange cannot go on and the next head is not sent.
      {"Negotiate", negotiate, std::string("WORKGROUP\\") + user + ":secret",
       sspi ? 0 : -1, sspi ? nullptr : "POST header"},
      {"NTLM offered before Basic", both, std::string("WORKGROUP\\") + user + ":secret", 0,
       nullptr},
      // squid's helper refuses the final message: the 407 that follows
      // carries a challenge while the answered one is still held.
      {"refused user", ntlm, "WORKGROUP\\stranger:secret", -1, "Name/Password"},
      {"no credentials", ntlm, "", -1, "POST header"},
      {"user part ends with the separator", ntlm, "WORKGROUP\\:secret", -1, "POST header"},
      // The proxy closes the connection right after its challenge: the
      // answer cannot reach it; the request goes again on a new connection,
      // where the challenge of the new exchange finds the old one held.
      {"connection dropped in mid-exchange", dropping,
       std::string("WORKGROUP\\") + user + ":secret", -1, "Name/Password"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Proxy calls;
    calls.credentials = c.credentials;
    std::string local = client.scratchDir("ntlm-local");
    UpdateContext *ctx = prepareThroughProxy(&calls, local, url, c.proxy);
    ASSERT_NE(ctx, nullptr);
    client.reset();
    EXPECT_EQ(vezUruate(ctx, nullptr, 0), c.result);
    ASSERT_FALSE(calls.codes.empty());
    if (c.result == 0) {
      EXPECT_EQ(calls.codes.back(), 110);
      EXPECT_EQ(readFile(local + "/a.txt"), "through the proxy\n");
      EXPECT_TRUE(readFile(local + "/b.bin") == std::string(3000, 'b'));
      std::string record = client.recordText();
      EXPECT_NE(record.find("type=update "), std::string::npos) << record;
      EXPECT_NE(record.find("type=getfiles "), std::string::npos) << record;
    } else {
      EXPECT_EQ(calls.codes.back(), 1027);
      EXPECT_EQ(calls.messages.back(), c.lastMessage);
      // Nothing reached the transmitter.
      EXPECT_EQ(client.recordText().find("type="), std::string::npos);
    }
    vlmTermUpdate(ctx);
  }
}

// The answer to a challenge goes on the connection of the 407 (NTLM's
// exchange is bound to it) only once the 407's body has been read to its
// end: a body of several KB, or one still on its way, would otherwise be
// read as the next status line, or make the connection unusable.
TEST(ProxyAuthentication, TheChallengesBodyIsReadBeforeTheAnswer) {
  test::TransmitterClient client;
  std::string published = client.channelDir("challenge");
  writeFile(published + "/a.txt", "past the challenge\n");
  const char *basic = std::getenv("VEZURU_TEST_SQUID_BASIC_CREDENTIALS");
  const char *user = std::getenv("VEZURU_TEST_SQUID_NTLM_USER");
  std::string keepingBasic = proxyAt("VEZURU_TEST_SQUID_KEEPING_BASIC_PORT");
  ASSERT_FALSE(keepingBasic.empty()) << "run under run_with_peers.py --squid-challenge";
  ASSERT_NE(basic, nullptr);
  ASSERT_NE(user, nullptr);
  std::string ntlmCredentials = std::string("WORKGROUP\\") + user + ":secret";
  std::string url = client.url("challenge");

  struct Case {
    const char *name;
    std::string proxy;
    std::string credentials;
  } cases[] = {
      // "Proxy-Connection: keep-alive" and a 20 KB page: the answer goes on
      // the same connection at once.
      {"Basic, a large page, Proxy-Connection", keepingBasic, basic},
      {"NTLM, a large page, Proxy-Connection", proxyAt("VEZURU_TEST_SQUID_KEEPING_NTLM_PORT"),
       ntlmCredentials},
      // "Connection: keep-alive": the connection goes through the idle pool
      // to the next attempt, which must find the page read.
      {"NTLM, the page after a pause", proxyAt("VEZURU_TEST_SQUID_NTLM_SLOW_BODY_PORT"),
       ntlmCredentials},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Proxy calls;
    calls.credentials = c.credentials;
    std::string local = client.scratchDir("challenge-local");
    UpdateContext *ctx = prepareThroughProxy(&calls, local, url, c.proxy);
    ASSERT_NE(ctx, nullptr);
    client.reset();
    EXPECT_EQ(vezUruate(ctx, nullptr, 0), 0);
    ASSERT_FALSE(calls.codes.empty());
    EXPECT_EQ(calls.codes.back(), 110) << calls.messages.back();
    EXPECT_EQ(readFile(local + "/a.txt"), "past the challenge\n");
    vlmTermUpdate(ctx);
  }
}

// A proxy that keeps its connection ("Proxy-Connection") but sends a 407
// whose body has no length: the response reader cannot tell where it ends
// and drops the connection, so the answer goes on a new one instead of
// failing on the connection that is gone.
TEST(ProxyAuthentication, AChallengeWhoseBodyCannotBeReadIsAnsweredOnANewConnection) {
  test::TransmitterClient client;
  client.channelDir("unread");
  test::LoopbackServer *self = nullptr;
  test::LoopbackServer proxy([&self](int socket, int index) {
    std::string request = test::readRequest(socket);
    if (request.empty()) return;
    self->record(std::to_string(index) + ":" + request);
    test::sendText(socket, index == 0 ? "HTTP/1.0 407 Proxy Authentication Required\r\n"
                                        "Proxy-Authenticate: Basic realm=x\r\n"
                                        "Proxy-Connection: keep-alive\r\n\r\n"
                                        "<html>a page of no stated length</html>"
                                      : "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  });
  self = &proxy;
  ASSERT_TRUE(proxy.listening());
  Proxy calls;
  calls.credentials = "user:pass";
  UpdateContext *ctx = prepareThroughProxy(&calls, client.scratchDir("unread-local"),
                                           client.url("unread"),
                                           "127.0.0.1:" + std::to_string(proxy.port()));
  ASSERT_NE(ctx, nullptr);
  vezUruate(ctx, nullptr, 0);
  vlmTermUpdate(ctx);
  std::vector<std::string> seen = proxy.received();
  ASSERT_GE(seen.size(), 2u) << (calls.messages.empty() ? "" : calls.messages.back());
  EXPECT_EQ(seen[1].rfind("1:POST http://", 0), 0u) << seen[1];
  EXPECT_NE(seen[1].find("Proxy-Authorization: Basic dXNlcjpwYXNz\r\n"), std::string::npos)
      << seen[1];
}

}  // namespace
}  // namespace vz
