// TLS sessions over the update library's own socket handles and I/O
// callbacks, against Python's ssl on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/io_handle.h"
#include "platform/sockets.h"
#include "links.h"
#include "test_pki.h"

namespace zuzodoz_test {
namespace {

using vz::IoHandle;

// One peer process serving one connection.
class Peer {
 public:
  Peer(const std::string &mode, const std::string &chain, const std::string &key)
      : process_(std::string("python3 '") + ZUZODOZ_TEST_PEER + "' " + mode + " '" + chain +
                 "' '" + key + "'"),
        port_(std::atoi(process_.firstLine().c_str())) {}

  int port() const { return port_; }

 private:
  HostProcess process_;
  int port_;
};

// A client session as the update library makes one: a socket handle, the
// session with both callbacks, the handle switched to SSL, the handshake.
class Session {
 public:
  Session(vz::SecurityState *security, int port, const char *host) : security_(security) {
    int socket = vz::platform::socketConnect("127.0.0.1", port);
    EXPECT_NE(socket, vz::platform::kNoSocket);
    handle_ = vz::ioOpenSocket(socket, 0);
    vz::SslInitRecord init{&session_, vz::sslReceiveCallback, vz::sslSendCallback, {}};
    EXPECT_EQ(security_->entry.sslInit(&init, host, port), 0);
    EXPECT_NE(session_, nullptr);
    EXPECT_EQ(vz::ioStartSsl(handle_, security_, session_), 0);
  }
  ~Session() {
    vz::ioClose(handle_);
    vz::SslTermRecord term{&session_};
    security_->entry.sslTerm(&term);
    EXPECT_EQ(session_, nullptr);
  }
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  int handshake(vz::SslHandshakeRecord *record) {
    *record = vz::SslHandshakeRecord{&session_, {}, nullptr, 0};
    return security_->entry.doSslHandshake(record, handle_);
  }

  IoHandle *handle() const { return handle_; }

  // Reads up to and with the next '\n'; what came before a failure
  // otherwise.
  std::string readLine() {
    std::string line;
    char c;
    while (line.empty() || line.back() != '\n') {
      if (vz::ioRead(handle_, &c, 1) != 1) break;
      line += c;
    }
    return line;
  }

 private:
  vz::SecurityState *security_;
  void *session_ = nullptr;
  IoHandle *handle_ = nullptr;
};

class Tls : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki = new Pki;
    pki->make({"root", "/CN=Test Root", "", "rsa",
               "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign", 30, ""});
    pki->make({"server", "/O=Vezuru Tests/CN=localhost", "root", "ec",
               "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth", 10, ""});
    // The server sends its certificate and the root above it.
    vz::test::writeFile(pki->file("chain", ".pem"), pki->pem("server") + pki->pem("root"));
    library = new RealLibrary(pki->pem("root"));
  }
  static void TearDownTestSuite() {
    delete library;
    delete pki;
  }

  static Pki *pki;
  static RealLibrary *library;
};

Pki *Tls::pki = nullptr;
RealLibrary *Tls::library = nullptr;

TEST_F(Tls, HandshakeChainAndData) {
  const struct {
    const char *mode;
    const char *host;
    const char *sni;
  } cases[] = {
      {"tls12", "localhost", "localhost"},
      {"tls13", "localhost", "localhost"},
      // The server's name is the caller's to check: another host still
      // gets the session, with that host as SNI.
      {"tls13", "other.example", "other.example"},
      {"tls13", "127.0.0.1", "none"},
  };
  const vz::SecurityEntryPoints &entry = library->entry();
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.host);
    // Wine's Schannel (8.0, on GnuTLS) offers no TLS 1.3: there the cases
    // run over TLS 1.2, which still shows the chain, SNI and data.
    std::string mode = c.mode;
    if (mode == "tls13" && vz::test::runningUnderWine()) mode = "tls12";
    Peer peer(mode, pki->file("chain", ".pem"), pki->file("server", ".key"));
    ASSERT_NE(peer.port(), 0);
    Session session(library->state(), peer.port(), c.host);
    vz::SslHandshakeRecord record;
    ASSERT_EQ(session.handshake(&record), 0);
    ASSERT_EQ(record.chainCount, 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(record.chain[0].bytes),
                          record.chain[0].length),
              pki->der("server"));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(record.chain[1].bytes),
                          record.chain[1].length),
              pki->der("root"));

    // The check that the update library makes of the chain.
    vz::CertRecord records[2] = {};
    vz::CertChainInfo infos[2] = {};
    for (int i = 0; i < 2; i++) {
      ASSERT_EQ(entry.decodeCertificate(&records[i], record.chain[i].bytes,
                                        static_cast<int>(record.chain[i].length), 1, 1),
                0);
    }
    EXPECT_NE(entry.processCertChain(2, infos, records), -1);
    EXPECT_EQ(entry.verifySignature(&records[0], nullptr, nullptr, nullptr, 0, 0, 0x800), 0);
    entry.sslFreeChain(&record);
    EXPECT_EQ(record.chain, nullptr);
    EXPECT_EQ(record.chainCount, 0);

    EXPECT_EQ(session.readLine(), std::string("sni=") + c.sni + "\n");
    EXPECT_EQ(vz::ioWrite(session.handle(), "ping\n", 5), 5);
    EXPECT_EQ(vz::ioCommit(session.handle()), 0);
    EXPECT_EQ(session.readLine(), "echo:ping\n");
    // The server has closed the session: the end of the stream.
    char byte;
    EXPECT_EQ(vz::ioRead(session.handle(), &byte, 1), -1);
  }
}

TEST_F(Tls, ServersThatDoNotCompleteAHandshakeAreRefused) {
  const struct {
    const char *mode;
    int result;  // 0: any failure
    int stillSsl;
  } cases[] = {
      {"tls10", 0, 1},
      {"close", 0, 1},
      // The update library retries such a server without SSL.
      {"plain", -6995, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mode);
    Peer peer(c.mode, pki->file("chain", ".pem"), pki->file("server", ".key"));
    ASSERT_NE(peer.port(), 0);
    Session session(library->state(), peer.port(), "localhost");
    vz::SslHandshakeRecord record;
    int result = session.handshake(&record);
    if (c.result == 0) {
      EXPECT_NE(result, 0);
    } else {
      EXPECT_EQ(result, c.result);
    }
    EXPECT_EQ(record.chain, nullptr);
    EXPECT_EQ(record.chainCount, 0);
    EXPECT_EQ(vz::ioIsSsl(session.handle()), c.stillSsl);
  }
}

}  // namespace
}  // namespace zuzodoz_test
