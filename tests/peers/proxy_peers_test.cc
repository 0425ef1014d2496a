// The transport and the HTTP client against real proxies: squid as the HTTP
// proxy and danted as the SOCKS 4 server, started by run_with_peers.py on
// loopback ports that it passes in the environment.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "../unit/net/loopback_server.h"
#include "io/io_handle.h"
#include "net/connection.h"
#include "net/http_request.h"
#include "net/transport.h"

namespace vz {
namespace {

using test::LoopbackServer;

// Lets the unique_ptr end a transport through transportDestroy, also when a failed ASSERT leaves
// the test early.
struct TransportDeleter {
  void operator()(Transport *transport) const { transportDestroy(transport); }
};
using UniqueTransport = std::unique_ptr<Transport, TransportDeleter>;

// Gives 0 when the variable is unset or does not start with a number. The tests take 0 as "this
// proxy is not running" and skip.
int peerPort(const char *name) {
  const char *value = std::getenv(name);
  return value != nullptr ? std::atoi(value) : 0;
}

TEST(Squid, CarriesAPostWithTheAbsoluteUrl) {
  int squid = peerPort("VEZURU_TEST_SQUID_PORT");
  if (squid == 0) GTEST_SKIP() << "run through run_with_peers.py --squid";
  // Declared before the server so that it is destroyed after it: the handler writes to this string
  // by reference.
  std::string seen;
  LoopbackServer transmitter([&seen](int socket, int) {
    seen = test::readRequest(socket);
    test::sendText(socket, "HTTP/1.0 200 OK\r\nContent-length: 5\r\n\r\nreply");
  });
  std::string proxy = "127.0.0.1:" + std::to_string(squid);
  // The HTTP proxy goes in the second argument. The SOCKS tests leave that null and give their
  // server in the fourth.
  UniqueTransport transport(transportCreate("vlm-test/1", proxy.c_str(), nullptr, nullptr, 10000, nullptr));
  ASSERT_NE(transport, nullptr);
  // Host and port name the origin server, not squid; the transport already knows the proxy.
  HttpRequest *request = httpCreateRequest(transport.get(), "localhost", transmitter.port(), "/chan");
  ASSERT_EQ(httpOpen(nullptr, request, nullptr, nullptr), NetResult::kOk);
  httpSetHeader(request, "Content-type", "application/velmora");
  // The head announces a body of 4 bytes, so exactly "ping" must follow before the response is
  // read.
  ASSERT_EQ(httpSendHead(request, 4, nullptr), NetResult::kOk);
  ASSERT_EQ(ioWrite(httpWriteHandle(request), "ping", 4), 4);
  int status = 0;
  ASSERT_EQ(httpReadResponse(request, &status), NetResult::kOk);
  EXPECT_EQ(status, 200);  // squid answers HTTP/1.1
  char body[8];
  // The buffer has room for 8 bytes, yet 5 come back: the read ends with the body's announced
  // length.
  ASSERT_EQ(connReadBody(request->connection, body, sizeof body), 5);
  EXPECT_EQ(std::string(body, 5), "reply");
  httpEndRequest(request);
  // squid forwards the origin-form path, our headers (names in its own
  // letter case) and the body.
  EXPECT_EQ(seen.rfind("POST /chan HTTP/1.1\r\n", 0), 0u) << seen;
  EXPECT_NE(seen.find(": application/velmora\r\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("User-Agent: vlm-test/1\r\n"), std::string::npos) << seen;
  EXPECT_EQ(seen.substr(seen.size() - 4), "ping");
}

// Opening the request reaches squid, the CONNECT then asks it for a tunnel, and after its 200 the
// same handles carry raw bytes to the target, which echoes them.
TEST(Squid, OpensAConnectTunnel) {
  int squid = peerPort("VEZURU_TEST_SQUID_PORT");
  if (squid == 0) GTEST_SKIP() << "run through run_with_peers.py --squid";
  // The TLS port's first bytes, as a server that speaks first would send.
  LoopbackServer tlsPort([](int socket, int) {
    test::sendText(socket, test::readBytes(socket, 5));
  });
  std::string proxy = "127.0.0.1:" + std::to_string(squid);
  UniqueTransport transport(transportCreate("vlm-test/1", proxy.c_str(), nullptr, nullptr, 10000, nullptr));
  HttpRequest *request = httpCreateRequest(transport.get(), "localhost", tlsPort.port(), "chan");
  ASSERT_EQ(httpOpen(nullptr, request, nullptr, nullptr), NetResult::kOk);
  ASSERT_EQ(httpSendConnect(request), NetResult::kOk);
  EXPECT_EQ(httpStatus(request), 200);
  // The length is given because the data holds zero bytes: measured as a C string it would end
  // after three. The expected string below needs its explicit 5 for the same reason.
  ASSERT_EQ(ioWrite(httpWriteHandle(request), "\x16\x03\x01\x00\x00", 5), 5);
  char echo[5];
  ASSERT_EQ(connReadBody(request->connection, echo, 5), 5);
  EXPECT_EQ(std::string(echo, 5), std::string("\x16\x03\x01\x00\x00", 5));
  // After the CONNECT this connection leads to tlsPort and can carry no further request to squid,
  // so it is dropped before the request ends.
  httpDropConnection(request);
  httpEndRequest(request);
}

TEST(Squid, RefusedTunnelGivesMinus3) {
  int squid = peerPort("VEZURU_TEST_SQUID_PORT");
  if (squid == 0) GTEST_SKIP() << "run through run_with_peers.py --squid";
  int closed = 0;
  // Listening picks a free port and stores it in closed; closing the socket at once leaves a port
  // number where a connection should be refused.
  platform::socketClose(platform::socketListenLoopback(&closed));
  std::string proxy = "127.0.0.1:" + std::to_string(squid);
  UniqueTransport transport(transportCreate("ua", proxy.c_str(), nullptr, nullptr, 10000, nullptr));
  HttpRequest *request = httpCreateRequest(transport.get(), "127.0.0.1", closed, "chan");
  // This succeeds although the target is unreachable, because it is squid that is connected to.
  // The failure shows at the CONNECT.
  ASSERT_EQ(httpOpen(nullptr, request, nullptr, nullptr), NetResult::kOk);
  EXPECT_EQ(httpSendConnect(request), NetResult::kConnectFailed);  // squid: 503
  httpEndRequest(request);
}

// The data pointer is the string given as the last argument of transportCreate. An empty string
// makes the callback return 1, which the test below expects to end in kNoCredentials; otherwise it
// returns 0 with the text in out.
int VEZURU_CALL credentialsFor(void *data, char *out) {
  const std::string *credentials = static_cast<const std::string *>(data);
  if (credentials->empty()) return 1;
  // Writes at most 128 bytes with the terminator, so longer credentials are cut.
  std::snprintf(out, 128, "%s", credentials->c_str());
  return 0;
}

// A CONNECT tunnel through a squid that demands NTLM: the exchange runs over
// the CONNECTs on one kept connection (squid says "Connection: keep-alive"),
// natively through GSSAPI with gss-ntlmssp, under Wine through Wine's SSPI
// with Samba's ntlm_auth; squid's helper accepts only the test's user name.
TEST(Squid, OpensAConnectTunnelWithNtlm) {
  int squid = peerPort("VEZURU_TEST_SQUID_NTLM_PORT");
  const char *user = std::getenv("VEZURU_TEST_SQUID_NTLM_USER");
  if (squid == 0 || user == nullptr) GTEST_SKIP() << "run through run_with_peers.py --squid-ntlm";
  LoopbackServer tlsPort([](int socket, int) {
    test::sendText(socket, test::readBytes(socket, 5));
  });
  std::string proxy = "127.0.0.1:" + std::to_string(squid);
  struct Case {
    std::string credentials;
    NetResult result;
  } cases[] = {
      {std::string("WORKGROUP\\") + user + ":secret", NetResult::kOk},
      // The helper refuses the answer: squid challenges again while the
      // answered challenge is held.
      {"WORKGROUP\\stranger:secret", NetResult::kConnectFailed},
      {"", NetResult::kNoCredentials},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.credentials);
    // A copy that is not const, since the transport takes a plain void pointer. Declared before
    // the transport, it outlives it.
    std::string credentials = c.credentials;
    UniqueTransport transport(transportCreate("vlm-test/1", proxy.c_str(), credentialsFor,
                                              nullptr, 10000, &credentials));
    ASSERT_NE(transport, nullptr);
    HttpRequest *request = httpCreateRequest(transport.get(), "localhost", tlsPort.port(), "chan");
    ASSERT_EQ(httpOpen(nullptr, request, nullptr, nullptr), NetResult::kOk);
    int attempts = 0;
    EXPECT_EQ(httpConnectOnConnection(request, &attempts), c.result);
    // Only a granted tunnel reaches the echo server; after a refusal there is nothing to write to.
    if (c.result == NetResult::kOk) {
      EXPECT_EQ(attempts, 2);  // the scheme named, then the challenge
      ASSERT_EQ(ioWrite(httpWriteHandle(request), "\x16\x03\x01\x00\x00", 5), 5);
      char echo[5];
      ASSERT_EQ(connReadBody(request->connection, echo, 5), 5);
      EXPECT_EQ(std::string(echo, 5), std::string("\x16\x03\x01\x00\x00", 5));
    }
    httpDropConnection(request);
    httpEndRequest(request);
  }
}

// One target for the SOCKS test: its name becomes part of the test name, and blocked chooses a
// port that the SOCKS server is set up to refuse.
struct SocksTarget {
  const char *name;
  bool blocked;
  NetResult result;
};

class Dante : public ::testing::TestWithParam<SocksTarget> {};

TEST_P(Dante, ConnectsThroughSocks4) {
  int socks = peerPort("VEZURU_TEST_SOCKS_PORT");
  if (socks == 0) GTEST_SKIP() << "run through run_with_peers.py --dante";
  LoopbackServer target([](int socket, int) { test::sendText(socket, test::readBytes(socket, 4)); });
  // The blocked port comes from the environment, because the refusal is a matter of the SOCKS
  // server's own rules; the echo server is then left unused.
  int port = GetParam().blocked ? peerPort("VEZURU_TEST_SOCKS_BLOCKED_PORT") : target.port();
  std::string setting = "127.0.0.1:" + std::to_string(socks);
  UniqueTransport transport(transportCreate("ua", nullptr, nullptr, setting.c_str(), 10000, nullptr));
  NetResult error = NetResult::kOk;
  // A failure gives null and puts its reason in error, so both are checked.
  Connection *connection = transportGetConnection(transport.get(), "localhost", port, nullptr, &error);
  if (GetParam().result != NetResult::kOk) {
    EXPECT_EQ(connection, nullptr);
    EXPECT_EQ(error, GetParam().result);
    return;
  }
  ASSERT_NE(connection, nullptr) << static_cast<int>(error);
  // The connection is handed over with the SOCKS exchange already done, so the first bytes written
  // go straight to the target.
  ASSERT_EQ(ioWrite(connection->writeHandle, "ping", 4), 4);
  char echo[4];
  ASSERT_EQ(connReadBody(connection, echo, 4), 4);
  EXPECT_EQ(std::string(echo, 4), "ping");
  // No HttpRequest owns this connection, so the test closes it itself, while the transport still
  // exists.
  connClose(connection);
}

INSTANTIATE_TEST_SUITE_P(Targets, Dante,
                         ::testing::Values(SocksTarget{"granted", false, NetResult::kOk},
                                           SocksTarget{"refused", true, NetResult::kConnectFailed}),
                         [](const ::testing::TestParamInfo<SocksTarget> &info) {
                           // Makes readable test names, such as
                           // Targets/Dante.ConnectsThroughSocks4/granted, in place of an index.
                           return std::string(info.param.name);
                         });

TEST(Dante, AnHttpExchangeGoesThroughSocks) {
  int socks = peerPort("VEZURU_TEST_SOCKS_PORT");
  if (socks == 0) GTEST_SKIP() << "run through run_with_peers.py --dante";
  std::string seen;
  LoopbackServer transmitter([&seen](int socket, int) {
    seen = test::readRequest(socket);
    test::sendText(socket, "HTTP/1.0 200 OK\r\n\r\n");
  });
  std::string setting = "127.0.0.1:" + std::to_string(socks);
  UniqueTransport transport(transportCreate("ua", nullptr, nullptr, setting.c_str(), 10000, nullptr));
  HttpRequest *request = httpCreateRequest(transport.get(), "127.0.0.1", transmitter.port(), "x");
  ASSERT_EQ(httpOpen(nullptr, request, nullptr, nullptr), NetResult::kOk);
  // With -1 the head announces no body length: the request expected below has no Content-length
  // line.
  ASSERT_EQ(httpSendHead(request, -1, nullptr), NetResult::kOk);
  int status = 0;
  ASSERT_EQ(httpReadResponse(request, &status), NetResult::kOk);
  EXPECT_EQ(status, 200);
  httpEndRequest(request);
  // A SOCKS server passes the bytes on unchanged, so the whole request can be compared, where the
  // squid test can match only parts. The path given as "x" goes out as "/x".
  EXPECT_EQ(seen, "POST /x HTTP/1.0\r\nUser-Agent: ua\r\nConnection: Keep-Alive\r\n\r\n");
}

}  // namespace
}  // namespace vz
