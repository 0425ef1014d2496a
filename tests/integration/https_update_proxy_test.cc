// Updates over SSL with the real security library: the test transmitter
// serves TLS (Python's ssl) with a certificate for localhost made at start,
// directly and through squid's CONNECT tunnel; servers that must be refused
// are one-connection TLS peers with certificates made here by the openssl
// command line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "io/io_handle.h"
#include "net/connection.h"
#include "protocol/update_context.h"
#include "security_binding/security_library.h"
#include "security_binding/server_check.h"
#include "store/properties.h"
#include "temp_dir.h"
#include "test_context.h"
#include "test_pki.h"
#include "transmitter_client.h"
#include "util/hash_table.h"

namespace vz {
namespace {

using zuzodoz_test::CertificateRecipe;
using zuzodoz_test::HostProcess;
using zuzodoz_test::Pki;

struct ProxyCredentials;

struct Events {
  std::vector<std::pair<int, std::string>> seen;
  ProxyCredentials *credentials = nullptr;  // for the proxy-credentials callback
  int answer = 0;  // to every event
  static int VEZURU_CALL record(int code, const char *message, void *data) {
    auto *self = static_cast<Events *>(data);
    self->seen.emplace_back(code, message != nullptr ? message : "");
    return self->answer;
  }
  bool saw(int code) const {
    for (const auto &event : seen) {
      if (event.first == code) return true;
    }
    return false;
  }
  int last() const { return seen.empty() ? 0 : seen.back().first; }
};

std::string squidProxy() {
  const char *port = std::getenv("VEZURU_TEST_SQUID_PORT");
  return port != nullptr ? std::string("127.0.0.1:") + port : std::string();
}

class Https : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("VEZURU_TEST_TLS"), nullptr) << "run under run_with_transmitter.py --tls";
    ASSERT_FALSE(squidProxy().empty()) << "run under run_with_peers.py --squid";
    client.reset();
  }
  void TearDown() override {
    if (ctx != nullptr) vlmTermUpdate(ctx);
  }

  std::string httpsUrl(const std::string &channel, int port) const {
    return "https://localhost:" + std::to_string(port) + "/" + channel;
  }
  std::string file(const std::string &directory, const std::string &name) const {
    return directory + test::separator() + name;
  }

  // A prepared, empty channel directory on url. The test roots are accepted
  // unless acceptTestRoots is false, which also takes the acceptance back
  // (it holds for the whole process).
  void open(const std::string &url, const std::string &proxy = "", bool acceptTestRoots = true) {
    local = client.scratchDir("local" + std::to_string(++opened));
    ctx = test::openContext(local, 0, Events::record, &events, url.c_str());
    ASSERT_NE(ctx, nullptr);
    ASSERT_NE(ctx->security, nullptr) << "the security library lies beside the program";
    if (acceptTestRoots) {
      vlmAcceptTestCertificates(ctx);
    } else {
      ctx->security->entry.acceptTestCerts(0);
    }
    if (!proxy.empty()) vlmSetProperty(ctx, "http.proxy", proxy.c_str());
    ASSERT_EQ(vlmPrepareEx(ctx, 1, nullptr, 0), 0);
    events.seen.clear();
  }

  test::TransmitterClient client;
  Events events;
  UpdateContext *ctx = nullptr;
  std::string local;
  int opened = 0;
};

TEST_F(Https, PrepareUpdateDeltaAndUndo) {
  std::string published = client.channelDir("secure");
  std::string big;
  for (int i = 0; i < 4000; i++) big += "line " + std::to_string(i) + " of a large file\n";
  test::writeFile(file(published, "a.txt"), "first");
  test::writeFile(file(published, "big.txt"), big);
  std::string changed = big;
  changed.replace(changed.size() / 2, 4, "LINE");

  for (const std::string &proxy : {std::string(), squidProxy()}) {
    SCOPED_TRACE(proxy.empty() ? "direct" : "through squid");
    test::writeFile(file(published, "big.txt"), big);
    test::writeFile(file(published, "a.txt"), "first");
    open(httpsUrl("secure", client.port()), proxy);
    client.post("/record/clear");

    ASSERT_EQ(vezUruate(ctx, nullptr, 0), 0);
    EXPECT_TRUE(events.saw(505));
    EXPECT_EQ(test::readFile(file(local, "a.txt")), "first");
    EXPECT_EQ(test::readFile(file(local, "big.txt")), big);

    test::writeFile(file(published, "big.txt"), changed);
    test::writeFile(file(published, "a.txt"), "second");
    ASSERT_EQ(vezUruate(ctx, nullptr, 0), 0);
    EXPECT_EQ(test::readFile(file(local, "big.txt")), changed);
    EXPECT_EQ(test::readFile(file(local, "a.txt")), "second");
    std::string record = client.get("/record");
    EXPECT_NE(record.find("\"old_md5\""), std::string::npos) << "big.txt came as a delta";
    std::string lines = client.recordText();
    EXPECT_EQ(lines.find("tls=0"), std::string::npos) << lines;
    EXPECT_NE(lines.find("type=getfiles"), std::string::npos) << lines;
    EXPECT_STREQ(vlmGetProperty(ctx, "ssl", nullptr), "true");

    ASSERT_EQ(vlmUndo(ctx), 0);
    EXPECT_EQ(test::readFile(file(local, "big.txt")), big);
    EXPECT_EQ(test::readFile(file(local, "a.txt")), "first");
    vlmTermUpdate(ctx);
    ctx = nullptr;
  }
}

// A transmitter that wants SSL answers a plain request "500 SSL Enabled
// Host": the client goes over to SSL on the same port and keeps to it.
// The proxy credentials that ntlmCredentials gives; empty: none.
std::string ntlmCredentialsText;

int VEZURU_CALL ntlmCredentials(void *, char *out) {
  if (ntlmCredentialsText.empty()) return 1;
  std::snprintf(out, 128, "%s", ntlmCredentialsText.c_str());
  return 0;
}

std::string proxyAt(const char *variable) {
  const char *port = std::getenv(variable);
  return port != nullptr ? std::string("127.0.0.1:") + port : std::string();
}

// The tunnel through a squid that demands NTLM: every CONNECT of the run
// carries an exchange of its own over one kept connection (natively GSSAPI
// with gss-ntlmssp, under Wine Wine's SSPI with Samba's ntlm_auth); squid's
// helper accepts only the test's user name. The next CONNECT goes on the
// connection of the 407 once that 407's body has been read to its end,
// however large or slow it is.
TEST_F(Https, ThroughASquidThatDemandsNtlm) {
  std::string ntlm = proxyAt("VEZURU_TEST_SQUID_NTLM_PORT");
  const char *user = std::getenv("VEZURU_TEST_SQUID_NTLM_USER");
  ASSERT_FALSE(ntlm.empty()) << "run under run_with_peers.py --squid-ntlm";
  ASSERT_NE(user, nullptr);
  std::string published = client.channelDir("ntlm-secure");
  test::writeFile(file(published, "a.txt"), "through the tunnel");
  std::string accepted = std::string("WORKGROUP\\") + user + ":secret";
  struct Case {
    const char *name;
    std::string proxy;
    std::string credentials;
    int result;
  } cases[] = {
      {"accepted", ntlm, accepted, 0},
      {"refused", ntlm, "WORKGROUP\\stranger:secret", -1},
      {"a large page, Proxy-Connection", proxyAt("VEZURU_TEST_SQUID_KEEPING_NTLM_PORT"),
       accepted, 0},
      {"the page after a pause", proxyAt("VEZURU_TEST_SQUID_NTLM_SLOW_BODY_PORT"), accepted, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.proxy.empty()) << "run under run_with_peers.py --squid-challenge";
    ntlmCredentialsText = c.credentials;
    open(httpsUrl("ntlm-secure", client.port()), c.proxy);
    ctx->proxyAuthCallback = ntlmCredentials;
    client.post("/record/clear");
    EXPECT_EQ(vezUruate(ctx, nullptr, 0), c.result);
    if (c.result == 0) {
      EXPECT_TRUE(events.saw(505));
      EXPECT_EQ(test::readFile(file(local, "a.txt")), "through the tunnel");
    } else {
      EXPECT_FALSE(events.saw(505));
      EXPECT_EQ(client.recordText().find("type="), std::string::npos);
    }
    vlmTermUpdate(ctx);
    ctx = nullptr;
  }
  ntlmCredentialsText.clear();
}

TEST_F(Https, APlainRequestSwitchesToSslWhenAsked) {
  test::writeFile(file(client.channelDir("switch"), "a.txt"), "switched");
  client.post("/config", R"({"listener": "transmitter", "ssl_only": true})");
  open("http://localhost:" + std::to_string(client.port()) + "/switch");
  ASSERT_EQ(vezUruate(ctx, nullptr, 0), 0);
  EXPECT_EQ(test::readFile(file(local, "a.txt")), "switched");
  EXPECT_STREQ(vlmGetProperty(ctx, "ssl", nullptr), "true");
  std::string lines = client.recordText();
  EXPECT_NE(lines.find("tls=0"), std::string::npos) << lines;  // the plain request
  EXPECT_NE(lines.find("tls=1"), std::string::npos) << lines;
}

// A server that is no SSL server says so in plain HTTP: the client does not
// go on without SSL, since the channel asks for it.
TEST_F(Https, APlainServerIsNotUsedForAnSslChannel) {
  test::writeFile(file(client.channelDir("plain"), "a.txt"), "plain");
  const char *plainPort = std::getenv("VEZURU_TEST_REPEATER_PORTS");
  ASSERT_NE(plainPort, nullptr);
  // The repeaters take plain HTTP only.
  open(httpsUrl("plain", std::atoi(plainPort)));
  EXPECT_EQ(vezUruate(ctx, nullptr, 0), -1);
  EXPECT_EQ(events.last(), 1043);
  EXPECT_FALSE(test::exists(file(local, "a.txt")));
}

TEST_F(Https, PluginExchangeOverSsl) {
  client.channelDir("plug");
  client.post("/config", R"({"listener": "transmitter", "plugin": {"status": 200, "body": "pong"}})");
  for (const std::string &proxy : {std::string(), squidProxy()}) {
    SCOPED_TRACE(proxy.empty() ? "direct" : "through squid");
    open(httpsUrl("plug", client.port()), proxy);
    client.post("/record/clear");
    PluginConnection *pc = vlmInitPluginConnection(ctx);
    ASSERT_NE(pc, nullptr);
    ASSERT_EQ(vlmOpenPC(pc, 4), 0);
    vlmWriteToPC(pc, "ping", 4);
    int status = 0;
    ASSERT_EQ(vlmGetPCReply(pc, &status), 0);
    EXPECT_EQ(status, 200);
    char reply[8] = {};
    EXPECT_EQ(vlmReadFromPC(pc, reply, 4), 4);
    EXPECT_STREQ(reply, "pong");
    vlmTermPluginConnection(pc);
    std::string lines = client.recordText();
    EXPECT_NE(lines.find("type=plugin"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("tls=0"), std::string::npos) << lines;
    vlmTermUpdate(ctx);
    ctx = nullptr;
  }
}

struct ProxyCredentials {
  std::string text;  // empty: none to give
  int asked = 0;
  static int VEZURU_CALL give(void *data, char *out) {
    auto *self = static_cast<Events *>(data);
    ProxyCredentials *credentials = self->credentials;
    credentials->asked++;
    if (credentials->text.empty()) return 1;
    std::snprintf(out, 128, "%s", credentials->text.c_str());
    return 0;
  }
};

// CONNECT through a squid that demands Basic credentials: asked for (407),
// sent again with them, and the session runs inside the tunnel.
TEST_F(Https, ThroughAProxyThatWantsCredentials) {
  const char *port = std::getenv("VEZURU_TEST_SQUID_BASIC_PORT");
  const char *accepted = std::getenv("VEZURU_TEST_SQUID_BASIC_CREDENTIALS");
  ASSERT_NE(port, nullptr) << "run under run_with_peers.py --squid-basic";
  ASSERT_NE(accepted, nullptr);
  std::string proxy = std::string("127.0.0.1:") + port;
  test::writeFile(file(client.channelDir("tunnel"), "a.txt"), "through the tunnel");
  std::string url = httpsUrl("tunnel", client.port());
  for (const std::string &given : {std::string(accepted), std::string("vezuru:wrong")}) {
    SCOPED_TRACE(given);
    ProxyCredentials credentials;
    credentials.text = given;
    events.credentials = &credentials;
    local = client.scratchDir("local" + std::to_string(++opened));
    UpdateParams params{};
    params.directory = local.c_str();
    params.callback = Events::record;
    params.proxyAuthCallback = ProxyCredentials::give;
    params.userData = &events;
    params.url = url.c_str();
    ctx = vlmInitUpdate(&params);
    ASSERT_NE(ctx, nullptr);
    vlmAcceptTestCertificates(ctx);
    vlmSetProperty(ctx, "http.proxy", proxy.c_str());
    ASSERT_EQ(vlmPrepareEx(ctx, 1, nullptr, 0), 0);
    events.seen.clear();
    if (given == accepted) {
      EXPECT_EQ(vezUruate(ctx, nullptr, 0), 0);
      EXPECT_GE(credentials.asked, 1);
      EXPECT_TRUE(events.saw(505));
      EXPECT_EQ(test::readFile(file(local, "a.txt")), "through the tunnel");
    } else {
      // A second refusal of the tunnel counts as a failed connection to
      // the proxy.
      EXPECT_EQ(vezUruate(ctx, nullptr, 0), -1);
      EXPECT_EQ(events.seen.back(), (std::pair<int, std::string>{1002, proxy}));
      EXPECT_FALSE(events.saw(505));
      EXPECT_FALSE(test::exists(file(local, "a.txt")));
    }
    vlmTermUpdate(ctx);
    ctx = nullptr;
  }
  events.credentials = nullptr;
}

constexpr char kCa[] = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign";
constexpr char kServer[] = "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth";

// Certificates for the servers that must be refused, made once.
class Refused : public Https {
 protected:
  static void SetUpTestSuite() {
    pki = new Pki;
    const CertificateRecipe recipes[] = {
        {"root", "/CN=Refusal Root", "", "ec", kCa, 30, ""},
        {"good", "/CN=localhost", "root", "ec", kServer, 10, ""},
        {"expired", "/CN=localhost", "root", "ec", kServer, -1, ""},
        {"otherHost", "/CN=other.example.com", "root", "ec", kServer, 10, ""},
        {"wildcard", "/CN=*.example.com", "root", "ec", kServer, 10, ""},
        {"signer", "/CN=localhost", "root", "ec", "extendedKeyUsage=codeSigning", 10, ""},
    };
    for (const CertificateRecipe &recipe : recipes) {
      pki->make(recipe);
      // What the server sends: its certificate and the root above it.
      test::writeFile(pki->file(recipe.name, ".chain"), pki->pem(recipe.name) + pki->pem("root"));
    }
  }
  static void TearDownTestSuite() { delete pki; }

  // A one-connection TLS peer: "tls12", "tls10" or "close".
  static std::string peerCommand(const std::string &mode, const std::string &certificate) {
    return "python3 '" ZUZODOZ_TEST_PEER "' " + mode + " '" + pki->file(certificate, ".chain") +
           "' '" + pki->file(certificate, ".key") + "'";
  }

  static Pki *pki;
};

Pki *Refused::pki = nullptr;

TEST_F(Refused, ServersThatFailTheCheck) {
  const struct {
    const char *what;
    const char *mode;
    const char *certificate;
    bool acceptTestRoots;
  } cases[] = {
      {"an expired certificate", "tls12", "expired", true},
      {"a certificate for another host", "tls12", "otherHost", true},
      {"a certificate of an unknown CA", "tls12", "good", false},
      {"a certificate for code signing", "tls12", "signer", true},
      {"a server of TLS 1.0 only", "tls10", "good", true},
      {"a server that closes in mid-handshake", "close", "good", true},
  };
  test::writeFile(file(client.channelDir("refused"), "a.txt"), "never installed");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    HostProcess peer(peerCommand(c.mode, c.certificate));
    int port = std::atoi(peer.firstLine().c_str());
    ASSERT_GT(port, 0);
    open(httpsUrl("refused", port), "", c.acceptTestRoots);
    EXPECT_EQ(vezUruate(ctx, nullptr, 0), -1);
    EXPECT_EQ(events.last(), 1002);
    EXPECT_FALSE(events.saw(505));
    EXPECT_FALSE(test::exists(file(local, "a.txt")));
    vlmTermUpdate(ctx);
    ctx = nullptr;
  }
}

// The same peer passes with a certificate for localhost: what the cases
// above refuse is the certificate, not the peer.
TEST_F(Refused, TheGoodCertificatePassesTheHandshake) {
  HostProcess peer(peerCommand("tls12", "good"));
  int port = std::atoi(peer.firstLine().c_str());
  ASSERT_GT(port, 0);
  open(httpsUrl("refused", port));
  vezUruate(ctx, nullptr, 0);  // the peer is no transmitter
  EXPECT_TRUE(events.saw(101)) << "the request went out over the session";
}

// Names that cannot be looked up here: the handshake is made on a
// connection to the peer, with the host name that the client would ask for,
// and the channel's properties.
TEST_F(Refused, TheNameCheckAfterARealHandshake) {
  const struct {
    const char *certificate;
    const char *host;
    const char *matchDomainOnly;  // the property, or null
    int result;
  } cases[] = {
      {"wildcard", "a.example.com", nullptr, 0},
      {"wildcard", "a.b.example.com", nullptr, -1},
      {"wildcard", "a.b.example.com", "true", -1},
      {"wildcard", "example.com", nullptr, -1},
      {"otherHost", "OTHER.example.com", nullptr, 0},
      {"otherHost", "update.example.com", nullptr, -1},
      {"otherHost", "update.example.com", "TRUE", 0},
      {"otherHost", "update.example.org", "true", -1},
  };
  open(httpsUrl("refused", client.port()));
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.certificate) + " for " + c.host);
    std::unique_ptr<HashTable, HashTableDeleter> properties(hashCreateText());
    if (c.matchDomainOnly != nullptr) {
      hashPutText(properties.get(), kMatchDomainOnlyProperty, c.matchDomainOnly);
    }
    HostProcess peer(peerCommand("tls12", c.certificate));
    int port = std::atoi(peer.firstLine().c_str());
    ASSERT_GT(port, 0);
    int socket = 0;
    ASSERT_EQ(connectDirect("127.0.0.1", port, &socket, 10000), NetResult::kOk);
    Connection *connection = connNew("127.0.0.1", port, socket, 10000, ctx->security.get());
    ASSERT_NE(connection, nullptr);
    SslInitRecord init{};
    init.sessionSlot = &connection->sslSession;
    init.receiveCallback = sslReceiveCallback;
    init.sendCallback = sslSendCallback;
    ASSERT_EQ(ctx->security->entry.sslInit(&init, c.host, port), 0);
    ASSERT_EQ(ioStartSsl(connection->writeHandle, ctx->security.get(), connection->sslSession), 0);
    ASSERT_EQ(ioStartSsl(connection->readHandle, ctx->security.get(), connection->sslSession), 0);
    EXPECT_EQ(sslHandshake(properties.get(), ctx->security.get(), connection->sslSession,
                           connection->readHandle, c.host),
              c.result);
    connClose(connection);
  }
}

}  // namespace
}  // namespace vz
