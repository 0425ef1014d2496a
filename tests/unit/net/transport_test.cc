/*
 * Exercises connecting, connection reuse, counted body reads and SOCKS 4 negotiation against
 * loopback servers and listeners opened by the tests themselves. Transports come from
 * makeTransport and are destroyed at the end of their scope. A connection the test gets is its own
 * until it is handed back with transportReturnConnection or ended with connClose. Failed connects
 * give a null pointer and write the reason through the error argument, so tests preset that
 * variable to see what the call does to it. Several server handlers wait for a byte the client
 * never sends, which holds their end of the socket open.
 */
#include "net/transport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "io/io_handle.h"
#include "loopback_server.h"
#include "net/connection.h"
#include "net/socks.h"
#include "platform/net_resolve.h"
#include "platform/system.h"

namespace vz {
namespace {

using test::LoopbackServer;

// Lets a failing ASSERT, which returns from the test at once, still destroy the transport.
struct TransportDeleter {
  void operator()(Transport *transport) const { transportDestroy(transport); }
};
using UniqueTransport = std::unique_ptr<Transport, TransportDeleter>;

// Without a socksProxy the transport connects directly.
UniqueTransport makeTransport(const char *socksProxy = nullptr, int timeoutMs = 0) {
  return UniqueTransport(
      transportCreate("vlm-test", nullptr, nullptr, socksProxy, timeoutMs, nullptr));
}

// A port where nothing listens (one that was just freed).
int closedPort() {
  // The system picks the port and reports it through the pointer. Closing the listener frees the
  // number again, so use it at once, before something else binds it.
  int port = 0;
  int listener = platform::socketListenLoopback(&port);
  platform::socketClose(listener);
  return port;
}

// The port falls back to 1080 when the setting has none, and also when there is no setting at all.
TEST(Transport, SocksSettingNamesHostAndPort) {
  struct Case {
    const char *setting;
    const char *host;
    int port;
  } cases[] = {{"socks.example", "socks.example", 1080},
               {"socks.example:1090", "socks.example", 1090},
               {nullptr, nullptr, 1080}};
  for (const Case &c : cases) {
    UniqueTransport transport = makeTransport(c.setting);
    ASSERT_NE(transport, nullptr);
    // A null host stands for "no proxy" and cannot be compared as text, so the emptiness of
    // socksHost is tested instead.
    if (c.host == nullptr) {
      EXPECT_FALSE(transport->socksHost);
    } else {
      EXPECT_EQ(transport->socksHost, c.host);
    }
    EXPECT_EQ(transport->socksPort, c.port);
    EXPECT_EQ(transport->userAgent, "vlm-test");
  }
}

// Codes 11001 to 11004 all mean that the name was not found, while 11005, just past them, falls to
// kConnectFailed as 10022 does. Only 10004 in this table counts as cancelled.
TEST(Transport, LookupFailuresMapToResultCodes) {
  struct Case {
    int code;
    NetResult result;
  } cases[] = {{10004, NetResult::kCancelled},     {11001, NetResult::kNameNotFound},
               {11002, NetResult::kNameNotFound},  {11003, NetResult::kNameNotFound},
               {11004, NetResult::kNameNotFound},  {10022, NetResult::kConnectFailed},
               {11005, NetResult::kConnectFailed}};
  for (const Case &c : cases) EXPECT_EQ(lookupFailureCode(c.code), c.result) << c.code;
}

TEST(Transport, DirectConnectFailures) {
  UniqueTransport transport = makeTransport();
  NetResult error = NetResult::kOk;
  // An address needs no name lookup, so the failure here can only come from the connect itself.
  EXPECT_EQ(transportGetConnection(transport.get(), "127.0.0.1", closedPort(), nullptr, &error),
            nullptr);
  EXPECT_EQ(error, NetResult::kConnectFailed);
  error = NetResult::kOk;
  // Names under .invalid are reserved never to resolve, so this fails in the lookup, before there
  // is an address to connect to.
  EXPECT_EQ(transportGetConnection(transport.get(), "no-such-host.invalid", 80, nullptr, &error),
            nullptr);
  EXPECT_EQ(error, NetResult::kNameNotFound);
}

// A name that cannot be looked up comes back unchanged instead of as an empty text.
TEST(Transport, ResolvesHostTexts) {
  struct Case {
    const char *host;
    const char *text;
  } cases[] = {{"127.0.0.1", "127.0.0.1"},
               {"localhost", "127.0.0.1"},
               {"no-such-host.invalid", "no-such-host.invalid"}};
  for (const Case &c : cases) {
    EXPECT_EQ(resolveHostText(c.host), c.text);
  }
}

TEST(TransportPool, AKeptConnectionIsReusedForTheSameHostInAnyCase) {
  LoopbackServer server([](int socket, int) { test::readBytes(socket, 1); });
  UniqueTransport transport = makeTransport();
  NetResult error = NetResult::kOk;
  Connection *first =
      transportGetConnection(transport.get(), "localhost", server.port(), nullptr, &error);
  ASSERT_NE(first, nullptr);
  // A connection in use has pooledAt 0, and returning it sets the field. A remaining of -1 means
  // that no body length limits the reads.
  EXPECT_EQ(first->pooledAt, 0);
  EXPECT_EQ(first->remaining, -1);
  transportReturnConnection(transport.get(), first);
  // Reading first after handing it back works because the pool keeps the same object, as the reuse
  // below confirms.
  EXPECT_NE(first->pooledAt, 0);

  error = NetResult::kTimedOut;
  Connection *again =
      transportGetConnection(transport.get(), "LocalHost", server.port(), nullptr, &error);
  EXPECT_EQ(again, first);
  EXPECT_EQ(error, NetResult::kTimedOut);  // untouched on reuse
  // Taking a connection out of the pool unlinks it, so it cannot be given out twice.
  EXPECT_EQ(transport->idle, nullptr);
  transportReturnConnection(transport.get(), again);

  // Another port is another key.
  LoopbackServer other([](int socket, int) { test::readBytes(socket, 1); });
  Connection *elsewhere =
      transportGetConnection(transport.get(), "localhost", other.port(), nullptr, &error);
  ASSERT_NE(elsewhere, nullptr);
  EXPECT_NE(elsewhere, first);
  // Closed rather than pooled: this ends the read in the second server's handler before that
  // server, declared last, is destroyed ahead of the transport.
  connClose(elsewhere);
}

TEST(TransportPool, SslConnectionsAreNeverTakenFromNorPutIntoThePool) {
  LoopbackServer server([](int socket, int) { test::readBytes(socket, 1); });
  UniqueTransport transport = makeTransport();
  NetResult error = NetResult::kOk;
  // Pooled first under the same host and port, so a lookup by that key alone would wrongly hand it
  // to the SSL request below.
  Connection *plain =
      transportGetConnection(transport.get(), "127.0.0.1", server.port(), nullptr, &error);
  ASSERT_NE(plain, nullptr);
  transportReturnConnection(transport.get(), plain);

  // Only the pointer's presence matters here: no SSL session is made.
  SecurityState *security = reinterpret_cast<SecurityState *>(&error);
  Connection *ssl =
      transportGetConnection(transport.get(), "127.0.0.1", server.port(), security, &error);
  ASSERT_NE(ssl, nullptr);
  EXPECT_NE(ssl, plain);
  EXPECT_EQ(ssl->sslSecurity, security);
  transportReturnConnection(transport.get(), ssl);  // closed, not pooled
  // The plain connection is still the only entry: it heads the list and nothing follows it. The
  // ssl pointer must not be used after its return.
  EXPECT_EQ(transport->idle, plain);
  EXPECT_EQ(plain->next, nullptr);
}

TEST(Connection, BodyReadsStopAtTheRemainingCount) {
  // The server sends 14 bytes, a body of 10 and then 4 that belong to whatever follows. Its read
  // keeps the socket open, so the body reads are ended by the count and not by the end of the
  // stream.
  LoopbackServer server([](int socket, int) {
    test::sendText(socket, "0123456789NEXT");
    test::readBytes(socket, 1);
  });
  UniqueTransport transport = makeTransport();
  NetResult error = NetResult::kOk;
  Connection *connection =
      transportGetConnection(transport.get(), "127.0.0.1", server.port(), nullptr, &error);
  ASSERT_NE(connection, nullptr);
  char buffer[32];
  connSetRemaining(connection, 10);
  ASSERT_EQ(connReadBody(connection, buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  EXPECT_EQ(connection->remaining, 6);
  // The rest of the body is in the reader already: it counts as waiting.
  EXPECT_EQ(connBodyAvailable(connection), 6);
  // Draining skips the 6 bytes left and stops there, so "NEXT" is still unread.
  EXPECT_EQ(connDrain(connection), 0);
  EXPECT_EQ(connection->remaining, 0);
  // With the count at 0 a read gives -1, although more bytes are waiting.
  EXPECT_EQ(connReadBody(connection, buffer, 4), -1);
  // Setting -1 lifts the limit, and the read returns the 4 bytes there are without waiting to fill
  // the 32-byte buffer.
  connSetRemaining(connection, -1);
  ASSERT_EQ(connReadBody(connection, buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "NEXT");
  connClose(connection);
}

// A listener whose queue of connections is full: the system drops further
// attempts, so a connect to it waits until the connect time-out.
TEST(Transport, AConnectThatGetsNoAnswerTimesOut) {
  UniqueTransport transport = makeTransport(nullptr, 300);
  int port = 0;
  int listener = platform::socketListenLoopback(&port);
  ASSERT_NE(listener, platform::kNoSocket);
  std::vector<int> queued;
  // Nobody accepts, so each connect takes a place in the queue until one gets no answer within 300
  // ms. If all 64 succeed, the condition under test was never reached and the ASSERT below says
  // so.
  for (int i = 0; i < 64; i++) {
    int s = platform::socketConnect("127.0.0.1", port, 300);
    if (s == platform::kNoSocket) break;
    queued.push_back(s);
  }
  ASSERT_LT(queued.size(), 64u) << "the listener's queue never filled";
  NetResult error = NetResult::kOk;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(transportGetConnection(transport.get(), "127.0.0.1", port, nullptr, &error), nullptr);
  EXPECT_EQ(error, NetResult::kTimedOut);
  // Not a measure of speed: without a bound the system's own connect
  // time-out, minutes long, would end this wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  // The queued sockets are held open through the measured connect.
  for (int s : queued) platform::socketClose(s);
  platform::socketClose(listener);
}

// A SOCKS 4 server of the test's own: records the request, answers with
// reply, then echoes one line.
struct SocksCase {
  // Sent as it stands, except that the text "silent" makes the server send nothing. An 8-byte
  // reply is a whole one, and the server echoes only after such a reply.
  std::string reply;
  int timeoutMs;
  NetResult result;
};

// The handler stores the request before it replies, and the test reads it only after the echo has
// come back, so it is complete by then.
std::string socks_request;

class SocksTest : public ::testing::TestWithParam<SocksCase> {};

TEST_P(SocksTest, Negotiates) {
  const SocksCase &c = GetParam();
  LoopbackServer server([&c](int socket, int) {
    // Eight fixed bytes, then the user id up to its zero byte, which is consumed but not kept.
    std::string request = test::readBytes(socket, 8);
    char byte;
    while (platform::socketReceive(socket, &byte, 1, false) == 1 && byte != '\0') request += byte;
    socks_request = request;
    // Waiting here keeps the socket open, so the client runs into its own time-out instead of
    // seeing the connection close.
    if (c.reply == "silent") {
      test::readBytes(socket, 1);
      return;
    }
    test::sendText(socket, c.reply);
    if (c.reply.size() == 8) test::sendText(socket, test::readBytes(socket, 5));
  });
  std::string setting = "127.0.0.1:" + std::to_string(server.port());
  UniqueTransport transport = makeTransport(setting.c_str(), c.timeoutMs);
  NetResult error = NetResult::kOk;
  // 0x1F90 is port 8080; its two bytes differ, so a wrong byte order would show in the recorded
  // request.
  Connection *connection = transportGetConnection(transport.get(), "127.0.0.1", 0x1F90,
                                                  nullptr, &error);
  if (c.result != NetResult::kOk) {
    EXPECT_EQ(connection, nullptr);
    EXPECT_EQ(error, c.result);
    transport.reset();
    return;
  }
  ASSERT_NE(connection, nullptr);
  // Through the tunnel to the "target".
  EXPECT_EQ(ioWrite(connection->writeHandle, "hello", 5), 5);
  char echo[5];
  EXPECT_EQ(connReadBody(connection, echo, 5), 5);
  EXPECT_EQ(std::string(echo, 5), "hello");
  connClose(connection);
  transport.reset();
  std::string user = socksUserId();
  // The length 8 is given because the zero bytes in the address would otherwise end the text
  // early.
  EXPECT_EQ(socks_request, std::string("\x04\x01\x1F\x90\x7F\x00\x00\x01", 8) + user);
}

// The second byte decides: 5A opens the tunnel and 5B refuses it. Four bytes starting with a
// granting 5A still fail, as the reply is incomplete. Silence ends as kConnectFailed too, not as
// kTimedOut.
INSTANTIATE_TEST_SUITE_P(
    Replies, SocksTest,
    ::testing::Values(SocksCase{std::string("\x00\x5A\x00\x00\x00\x00\x00\x00", 8), 0, NetResult::kOk},
                      SocksCase{std::string("\x00\x5B\x00\x00\x00\x00\x00\x00", 8), 0, NetResult::kConnectFailed},
                      SocksCase{std::string("\x00\x5A\x00\x00", 4), 0, NetResult::kConnectFailed},
                      SocksCase{"silent", 300, NetResult::kConnectFailed}));

TEST(Socks, RequestCarriesPortAddressAndUserId) {
  // Port 80 is 00 50, and 8 bytes, "ann" and its zero byte make 12. The literal is split before
  // "ann" because the 'a' would otherwise be read as another digit of \x03.
  EXPECT_EQ(socksRequest("10.1.2.3", 80, "ann"), std::string("\x04\x01\x00\x50\x0A\x01\x02\x03" "ann\0", 12));
  EXPECT_EQ(socksRequest("not an address", 80, "ann"), "");
  std::string user = platform::userName();
  // A user name of 64 characters or more is left out entirely, not cut.
  EXPECT_EQ(socksUserId(), user.size() < 64 ? user : std::string());
}

TEST(Socks, UnknownTargetNameGivesMinus2) {
  UniqueTransport transport = makeTransport("127.0.0.1:1");
  NetResult error = NetResult::kOk;
  // The request carries an address, so the target name is looked up on this side before the proxy
  // matters. Contacting the proxy at port 1 first would give kConnectFailed instead.
  EXPECT_EQ(transportGetConnection(transport.get(), "no-such-host.invalid", 80, nullptr, &error),
            nullptr);
  EXPECT_EQ(error, NetResult::kNameNotFound);
}

}  // namespace
}  // namespace vz
