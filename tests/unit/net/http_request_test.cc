#include "net/http_request.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "io/io_handle.h"
#include "io/read_buffer.h"
#include "io/write_buffer.h"
#include "loopback_server.h"
#include "net/connection.h"
#include "net/transport.h"

namespace vz {
namespace {

using test::LoopbackServer;

struct TransportDeleter {
  void operator()(Transport *transport) const { transportDestroy(transport); }
};
using UniqueTransport = std::unique_ptr<Transport, TransportDeleter>;

UniqueTransport makeTransport(const char *userAgent, const char *httpProxy = nullptr,
                              VlmProxyAuthCallback callback = nullptr, int timeoutMs = 0) {
  return UniqueTransport(
      transportCreate(userAgent, httpProxy, callback, nullptr, timeoutMs, nullptr));
}

int VEZURU_CALL giveCredentials(void *, char *out) {
  std::strcpy(out, "user:pass");
  return 0;
}

// A transport whose HTTP proxy is the loopback server, with the
// credentials "user:pass" for its challenges.
UniqueTransport credentialedProxy(const LoopbackServer &server) {
  std::string proxy = "127.0.0.1:" + std::to_string(server.port());
  return makeTransport("ua", proxy.c_str(), giveCredentials, 3000);
}

// Opens a request for "p" to the loopback server on port, sends its head
// and reads the answer's status line and headers. The request is the
// caller's to end.
void askLoopback(Transport *transport, int port, HttpRequest **request, int *status) {
  *request = httpCreateRequest(transport, "127.0.0.1", port, "p");
  ASSERT_EQ(httpOpen(nullptr, *request, nullptr, nullptr), NetResult::kOk);
  ASSERT_EQ(httpSendHead(*request, -1, nullptr), NetResult::kOk);
  ASSERT_EQ(httpReadResponse(*request, status), NetResult::kOk);
}

// A server that answers every request on a connection with the next of
// replies (and closes after the last), recording "index:request".
LoopbackServer::Handler answering(LoopbackServer **self, std::vector<std::string> replies) {
  return [self, replies](int socket, int index) {
    for (const std::string &reply : replies) {
      std::string request = test::readRequest(socket);
      if (request.empty()) return;
      (*self)->record(std::to_string(index) + ":" + request);
      test::sendText(socket, reply);
    }
  };
}

TEST(HttpRequestSetup, PathAndProxySplit) {
  UniqueTransport direct = makeTransport("ua");
  HttpRequest *request = httpCreateRequest(direct.get(), "host", 8080, "//a/b");
  EXPECT_EQ(request->path, "a/b");
  EXPECT_EQ(request->connHost, "host");
  EXPECT_EQ(request->connPort, 8080);
  EXPECT_EQ(httpViaProxy(request), 0);
  httpEndRequest(request);

  struct Case {
    const char *proxy;
    const char *connHost;
    int connPort;
  } cases[] = {{"proxy.example:3128", "proxy.example", 3128}, {"proxy.example", "proxy.example", 8080}};
  for (const Case &c : cases) {
    UniqueTransport transport = makeTransport("ua", c.proxy);
    request = httpCreateRequest(transport.get(), "host", 8080, "x");
    EXPECT_EQ(httpViaProxy(request), 1);
    EXPECT_EQ(request->connHost, c.connHost);
    EXPECT_EQ(request->connPort, c.connPort);
    EXPECT_EQ(httpTargetText(request), std::string(c.connHost) + ":" + std::to_string(c.connPort));
    httpEndRequest(request);
  }
}

TEST(HttpRequestSetup, HeadersKeepOrderAndLatestValue) {
  UniqueTransport transport = makeTransport("ua");
  HttpRequest *request = httpCreateRequest(transport.get(), "h", 80, "p");
  httpSetHeader(request, "Content-type", "a");
  httpSetHeader(request, "content-TYPE", "b");
  EXPECT_STREQ(httpGetHeader(request, "CONTENT-type"), "b");
  httpClearHeaders(request);
  EXPECT_EQ(httpGetHeader(request, "content-type"), nullptr);
  httpEndRequest(request);
}

// The exact head the server sees.
struct HeadCase {
  const char *name;
  const char *userAgent;
  bool viaProxy;
  bool ssl;
  bool credentials;
  int contentLength;
  std::vector<std::pair<const char *, const char *>> headers;
  const char *expected;  // "%PORT%" stands for the server's port
};

class HttpHead : public ::testing::TestWithParam<HeadCase> {};

TEST_P(HttpHead, IsWrittenExactly) {
  const HeadCase &c = GetParam();
  LoopbackServer *self = nullptr;
  LoopbackServer server(answering(&self, {"HTTP/1.0 200 OK\r\n\r\n"}));
  self = &server;
  std::string proxy = "127.0.0.1:" + std::to_string(server.port());
  UniqueTransport transport = makeTransport(c.userAgent, c.viaProxy ? proxy.c_str() : nullptr,
                                            c.credentials ? giveCredentials : nullptr);
  if (c.credentials) transport->proxyAuth.scheme = "Basic";
  HttpRequest *request =
      httpCreateRequest(transport.get(), "localhost", c.viaProxy ? 80 : server.port(), "//chan/x");
  ASSERT_EQ(httpOpen(nullptr, request, nullptr, nullptr), NetResult::kOk);
  for (auto &header : c.headers) httpSetHeader(request, header.first, header.second);
  // The keep-alive lines depend only on whether the exchange is SSL.
  SecurityState *security = c.ssl ? reinterpret_cast<SecurityState *>(&proxy) : nullptr;
  ASSERT_EQ(httpSendHead(request, c.contentLength, security), NetResult::kOk);
  if (c.contentLength > 0) {
    ASSERT_EQ(ioWrite(httpWriteHandle(request), "body!", c.contentLength), c.contentLength);
  }
  int status = 0;
  ASSERT_EQ(httpReadResponse(request, &status), NetResult::kOk);
  EXPECT_EQ(status, 200);
  httpEndRequest(request);
  std::string expected = c.expected;
  std::size_t at = expected.find("%PORT%");
  if (at != std::string::npos) expected.replace(at, 6, std::to_string(server.port()));
  ASSERT_EQ(server.received().size(), 1u);
  EXPECT_EQ(server.received()[0], "0:" + expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpHead,
    ::testing::Values(
        HeadCase{"direct", "vlm/4.6", false, false, false, 5,
                 {{"Content-type", "application/velmora"}, {"Request-type", "update/3"},
                  {"content-type", "x"}},
                 "POST /chan/x HTTP/1.0\r\nUser-Agent: vlm/4.6\r\nConnection: Keep-Alive\r\n"
                 "Content-length: 5\r\nContent-type: x\r\nRequest-type: update/3\r\n"
                 "content-type: x\r\n\r\nbody!"},
        HeadCase{"proxy", "vlm/4.6", true, false, false, 0, {},
                 "POST http://127.0.0.1:80/chan/x HTTP/1.0\r\nUser-Agent: vlm/4.6\r\n"
                 "Proxy-Connection: Keep-Alive\r\nContent-length: 0\r\n\r\n"},
        HeadCase{"proxy_basic", "ua", true, false, true, -1, {{"X", "1"}},
                 "POST http://127.0.0.1:80/chan/x HTTP/1.0\r\nUser-Agent: ua\r\n"
                 "Proxy-Connection: Keep-Alive\r\n"
                 "Proxy-Authorization: Basic dXNlcjpwYXNz\r\nX: 1\r\n\r\n"},
        HeadCase{"own_user_agent", nullptr, false, false, false, -1, {{"user-agent", "app/1"}},
                 "POST /chan/x HTTP/1.0\r\nConnection: Keep-Alive\r\nuser-agent: app/1\r\n\r\n"},
        HeadCase{"no_user_agent_ssl", nullptr, false, true, false, -1, {},
                 "POST /chan/x HTTP/1.0\r\nUser-Agent: null\r\n\r\n"}),
    [](const ::testing::TestParamInfo<HeadCase> &info) { return std::string(info.param.name); });

TEST(HttpHeadCredentials, ARecordedSchemeWithoutCredentialsAbandonsTheHead) {
  LoopbackServer *self = nullptr;
  LoopbackServer server(answering(&self, {}));
  self = &server;
  std::string proxy = "127.0.0.1:" + std::to_string(server.port());
  UniqueTransport transport = makeTransport("ua", proxy.c_str());
  transport->proxyAuth.scheme = "Basic";
  HttpRequest *request = httpCreateRequest(transport.get(), "127.0.0.1", 80, "x");
  ASSERT_EQ(httpOpen(nullptr, request, nullptr, nullptr), NetResult::kOk);
  EXPECT_EQ(httpSendHead(request, 0, nullptr), NetResult::kProxyAuthFailed);
  // Credentials, but a scheme the system has no package for.
  transport->proxyAuth.scheme = "Bogus";
  transport->proxyAuthCallback = giveCredentials;
  EXPECT_EQ(httpSendHead(request, 0, nullptr), NetResult::kProxyAuthFailed);
  httpEndRequest(request);
}

// One canned response and what the reader makes of it.
struct ResponseCase {
  const char *name;
  std::string reply;
  bool viaProxy;
  NetResult result;
  int status;
  const char *reason;  // null: none
  int remaining;
};

class HttpResponse : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(HttpResponse, IsRead) {
  const ResponseCase &c = GetParam();
  LoopbackServer server([&c](int socket, int) {
    test::readRequest(socket);
    test::sendText(socket, c.reply);
  });
  std::string proxy = "127.0.0.1:" + std::to_string(server.port());
  UniqueTransport transport = makeTransport("ua", c.viaProxy ? proxy.c_str() : nullptr, nullptr, 3000);
  HttpRequest *request = httpCreateRequest(transport.get(), "127.0.0.1", server.port(), "p");
  ASSERT_EQ(httpOpen(nullptr, request, nullptr, nullptr), NetResult::kOk);
  ASSERT_EQ(httpSendHead(request, -1, nullptr), NetResult::kOk);
  int status = 0;
  EXPECT_EQ(httpReadResponse(request, &status), c.result);
  if (c.result == NetResult::kOk) {
    EXPECT_EQ(status, c.status);
    if (c.reason == nullptr) {
      EXPECT_EQ(httpReason(request), nullptr);
    } else {
      EXPECT_STREQ(httpReason(request), c.reason);
    }
    EXPECT_EQ(request->connection->remaining, c.remaining);
  }
  httpEndRequest(request);
}

std::string manyHeaderLines() {
  std::string reply = "HTTP/1.0 200 OK\r\n";
  for (int i = 0; i < 600; ++i) reply += "X-Filler: " + std::to_string(i) + "\r\n";
  return reply + "\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpResponse,
    ::testing::Values(
        ResponseCase{"plain", "HTTP/1.0 200 OK\r\nContent-length: 0012\r\n\r\n", false, NetResult::kOk, 200, "OK", 12},
        ResponseCase{"no_reason", "HTTP/1.0 200\r\n\r\n", false, NetResult::kOk, 200, nullptr, -1},
        ResponseCase{"blanks", "HTTP/1.1 \t 404   Not Found \r\n\r\n", false, NetResult::kOk, 404, "Not Found", -1},
        ResponseCase{"high_bytes_trimmed", "HTTP/1.0 200 \xA0OK\xFF\r\nContent-length:\x85 7\x90\r\n\r\n",
                     false, NetResult::kOk, 200, "OK", 7},
        ResponseCase{"length_with_letter", "HTTP/1.0 200 OK\r\nContent-length: 12a\r\n\r\n", false, NetResult::kOk, 200, "OK", -1},
        ResponseCase{"length_too_large", "HTTP/1.0 200 OK\r\nContent-length: 99999999999\r\n\r\n", false, NetResult::kOk, 200, "OK", -1},
        ResponseCase{"no_blank", "HTTP/1.0\r\n\r\n", false, NetResult::kBadStatusLine, 0, nullptr, 0},
        ResponseCase{"not_a_number", "HTTP/1.0 abc OK\r\n\r\n", false, NetResult::kBadStatusLine, 0, nullptr, 0},
        ResponseCase{"negative", "HTTP/1.0 -1 OK\r\n\r\n", false, NetResult::kBadStatusLine, 0, nullptr, 0},
        ResponseCase{"long_token", "HTTP/1.0 " + std::string(40, '2') + " OK\r\n\r\n", false, NetResult::kBadStatusLine, 0, nullptr, 0},
        ResponseCase{"closed_at_once", "", false, NetResult::kNoStatusLine, 0, nullptr, 0},
        ResponseCase{"ok_cut_in_headers", "HTTP/1.0 200 OK\r\nA: b\r\n", false, NetResult::kNoStatusLine, 0, nullptr, 0},
        ResponseCase{"error_cut_in_headers", "HTTP/1.0 404 No\r\nA: b\r\n", false, NetResult::kOk, 404, "No", -1},
        ResponseCase{"endless_headers", manyHeaderLines(), false, NetResult::kBadStatusLine, 0, nullptr, 0},
        ResponseCase{"proxy_407_without_challenge", "HTTP/1.0 407 Auth\r\nContent-length: 0\r\n\r\n",
                     true, NetResult::kProxyNoChallenge, 0, nullptr, 0},
        ResponseCase{"proxy_407_challenge", "HTTP/1.0 407 Auth\r\nProxy-Authenticate: Basic realm=x\r\n"
                     "Content-length: 4\r\n\r\nbody", true, NetResult::kOk, 407, "Auth", 0}),
    [](const ::testing::TestParamInfo<ResponseCase> &info) { return std::string(info.param.name); });

TEST(HttpResponseLimits, ALongReasonIsCutAnEndlessLineRefused) {
  // The status line reader keeps 1023 bytes; the reason is what is left. A
  // line that goes on for a megabyte without its end is not read to its end.
  struct Case {
    std::size_t reason;
    NetResult result;
  };
  for (Case c : {Case{5000, NetResult::kOk}, Case{1 << 20, NetResult::kBadStatusLine}}) {
    SCOPED_TRACE(c.reason);
    LoopbackServer server([&](int socket, int) {
      test::readRequest(socket);
      test::sendText(socket, "HTTP/1.0 200 " + std::string(c.reason, 'x') + "\r\n\r\n");
    });
    UniqueTransport transport = makeTransport("ua");
    HttpRequest *request = httpCreateRequest(transport.get(), "127.0.0.1", server.port(), "p");
    ASSERT_EQ(httpOpen(nullptr, request, nullptr, nullptr), NetResult::kOk);
    ASSERT_EQ(httpSendHead(request, -1, nullptr), NetResult::kOk);
    int status = 0;
    ASSERT_EQ(httpReadResponse(request, &status), c.result);
    if (c.result == NetResult::kOk) {
      EXPECT_EQ(std::string(httpReason(request)), std::string(1023 - 13, 'x'));
    }
    httpEndRequest(request);
  }
}

TEST(HttpResponseLimits, AServerThatNeverAnswersTimesOut) {
  LoopbackServer server([](int socket, int) { test::readBytes(socket, 1 << 20); });
  UniqueTransport transport = makeTransport("ua", nullptr, nullptr, 300);
  HttpRequest *request = httpCreateRequest(transport.get(), "127.0.0.1", server.port(), "p");
  ASSERT_EQ(httpOpen(nullptr, request, nullptr, nullptr), NetResult::kOk);
  ASSERT_EQ(httpSendHead(request, -1, nullptr), NetResult::kOk);
  int status = 0;
  EXPECT_EQ(httpReadResponse(request, &status), NetResult::kNoStatusLine);
  httpEndRequest(request);
}

// Two exchanges in a row; which connection each request went on. The
// caller reads readFirst body bytes of the first reply through the reader,
// as the protocol does, before it ends the request.
struct KeepCase {
  const char *name;
  std::string firstReply;
  bool secondOnSameConnection;
  int readFirst = 0;
};

class HttpKeepAlive : public ::testing::TestWithParam<KeepCase> {};

TEST_P(HttpKeepAlive, DecidesAtTheEnd) {
  const KeepCase &c = GetParam();
  LoopbackServer *self = nullptr;
  LoopbackServer server(answering(&self, {c.firstReply, "HTTP/1.0 200 OK\r\n\r\n"}));
  self = &server;
  UniqueTransport transport = makeTransport("ua");
  for (int round = 0; round < 2; ++round) {
    HttpRequest *request = nullptr;
    int status = 0;
    ASSERT_NO_FATAL_FAILURE(askLoopback(transport.get(), server.port(), &request, &status));
    EXPECT_EQ(status, 200);
    if (round == 0 && c.readFirst > 0) {
      std::string body(static_cast<std::size_t>(c.readFirst), '\0');
      ASSERT_EQ(rdRead(httpReader(request), body.data(), c.readFirst), c.readFirst);
    }
    httpEndRequest(request);
  }
  transport.reset();
  std::vector<std::string> received = server.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1][0], c.secondOnSameConnection ? '0' : '1');
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpKeepAlive,
    ::testing::Values(
        KeepCase{"kept", "HTTP/1.0 200 OK\r\nconnection: keep-alive\r\ncontent-length: 3\r\n\r\nabc", true},
        KeepCase{"no_length", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\n\r\n", false},
        KeepCase{"close", "HTTP/1.0 200 OK\r\nConnection: close\r\nContent-length: 0\r\n\r\n", false},
        // A body that has not fully come must not be read as the next response.
        KeepCase{"body_short", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-length: 9\r\n\r\nabc", false},
        KeepCase{"body_short_partly_read", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-length: 9\r\n\r\nabc", false, 2},
        // The reader's bytes are the body's: read to its end, it is kept.
        KeepCase{"read_through_the_reader", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-length: 3\r\n\r\nabc", true, 3},
        KeepCase{"partly_read_rest_waiting", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-length: 3\r\n\r\nabc", true, 1},
        // Bytes behind the body would be taken for the next status line.
        KeepCase{"bytes_behind_the_body", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-length: 3\r\n\r\nabcXYZ", false, 3},
        // With no length known, where the body ends is not known either.
        KeepCase{"length_not_a_number", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-length: 3x\r\n\r\nabc", false}),
    [](const ::testing::TestParamInfo<KeepCase> &info) { return std::string(info.param.name); });

// The server closes short of its Content-length on a kept-alive response:
// the read ends at the close, not at a time-out (the transport has none,
// so a read that missed the close would never end), and the connection is
// not kept.
TEST(HttpKeepAlive, ABodyCutShortByTheServersCloseEndsAtTheClose) {
  LoopbackServer *self = nullptr;
  LoopbackServer server(answering(
      &self, {"HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-length: 9\r\n\r\nabc"}));
  self = &server;
  UniqueTransport transport = makeTransport("ua");
  HttpRequest *request = nullptr;
  int status = 0;
  ASSERT_NO_FATAL_FAILURE(askLoopback(transport.get(), server.port(), &request, &status));
  char body[9];
  ASSERT_EQ(rdRead(httpReader(request), body, sizeof body), 3);
  EXPECT_EQ(rdRead(httpReader(request), body, sizeof body), -1);
  httpEndRequest(request);
  EXPECT_EQ(transport->idle, nullptr);
}

TEST(HttpKeepAlive, AKeptConnectionThatTheServerClosedIsRetried) {
  LoopbackServer *self = nullptr;
  LoopbackServer server(answering(
      &self, {"HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-length: 0\r\n\r\n"}));
  self = &server;
  UniqueTransport transport = makeTransport("ua");
  HttpRequest *request = nullptr;
  int status = 0;
  ASSERT_NO_FATAL_FAILURE(askLoopback(transport.get(), server.port(), &request, &status));
  httpEndRequest(request);  // kept; the server closes its end

  request = httpCreateRequest(transport.get(), "127.0.0.1", server.port(), "p");
  ASSERT_EQ(httpOpen(nullptr, request, nullptr, nullptr), NetResult::kOk);
  ASSERT_NE(request->connection->pooledAt, 0);
  httpSendHead(request, -1, nullptr);  // may or may not fail on the closed socket
  ASSERT_EQ(httpReadResponse(request, &status), NetResult::kOk);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(request->connection, nullptr);
  ASSERT_EQ(httpOpen(nullptr, request, nullptr, nullptr), NetResult::kOk);
  EXPECT_EQ(request->connection->pooledAt, 0);
  ASSERT_EQ(httpSendHead(request, -1, nullptr), NetResult::kOk);
  ASSERT_EQ(httpReadResponse(request, &status), NetResult::kOk);
  EXPECT_EQ(status, 200);
  httpEndRequest(request);
}

// The proxy's 407 with a body, then the request again on the same
// connection with the credentials (as the protocol does when the proxy keeps
// it): the body is read to its end first, or the connection is dropped when
// it cannot be (no length, too long, cut short by the proxy's close).
TEST(HttpProxyChallenge, TheBodyIsReadToItsEndBeforeTheConnectionIsReused) {
  const std::string challenge =
      "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=x\r\n"
      "Proxy-Connection: keep-alive\r\n";
  auto withBody = [&](std::size_t length, std::size_t sent) {
    return challenge + "Content-Length: " + std::to_string(length) + "\r\n\r\n" +
           std::string(sent, 'e');
  };
  struct Case {
    const char *name;
    std::string reply;
    bool kept;
  } cases[] = {
      {"empty", withBody(0, 0), true},
      {"a page of several KB", withBody(20000, 20000), true},
      {"at the limit", withBody(64 * 1024, 64 * 1024), true},
      {"above the limit", withBody(64 * 1024 + 1, 64 * 1024 + 1), false},
      {"no length", challenge + "\r\n" + std::string(300, 'e'), false},
      {"cut short by the close", withBody(3000, 1500), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer *self = nullptr;
    // Cut short: the proxy closes after its 407.
    std::vector<std::string> replies{c.reply};
    if (c.kept) replies.push_back("HTTP/1.0 200 OK\r\nContent-length: 2\r\n\r\nok");
    LoopbackServer server(answering(&self, replies));
    self = &server;
    UniqueTransport transport = credentialedProxy(server);
    HttpRequest *request = nullptr;
    int status = 0;
    ASSERT_NO_FATAL_FAILURE(askLoopback(transport.get(), 80, &request, &status));
    EXPECT_EQ(status, 407);
    if (!c.kept) {
      EXPECT_EQ(request->connection, nullptr);
      httpEndRequest(request);
      continue;
    }
    ASSERT_NE(request->connection, nullptr);
    httpClearHeaders(request);
    ASSERT_EQ(httpSendHead(request, -1, nullptr), NetResult::kOk);
    ASSERT_EQ(httpReadResponse(request, &status), NetResult::kOk);
    EXPECT_EQ(status, 200);
    httpEndRequest(request);
    std::vector<std::string> seen = server.received();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].rfind("0:POST http://127.0.0.1:80/p HTTP/1.0\r\n", 0), 0u) << seen[1];
    EXPECT_NE(seen[1].find("Proxy-Authorization: Basic dXNlcjpwYXNz\r\n"), std::string::npos);
  }
}

// A proxy may send Proxy-Authenticate with a response that is not a
// challenge (Negotiate's last token comes with the 200): its body is the
// reply, and every byte of it reaches the reader.
TEST(HttpProxyChallenge, AChallengeHeaderOnAnotherStatusLeavesTheBodyWhole) {
  const std::string body = "the reply " + std::string(2000, 'r');
  for (int code : {200, 403}) {
    SCOPED_TRACE(code);
    LoopbackServer *self = nullptr;
    LoopbackServer server(answering(
        &self, {"HTTP/1.1 " + std::to_string(code) + " X\r\nProxy-Authenticate: Negotiate YWJj\r\n"
                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body}));
    self = &server;
    UniqueTransport transport = credentialedProxy(server);
    HttpRequest *request = nullptr;
    int status = 0;
    ASSERT_NO_FATAL_FAILURE(askLoopback(transport.get(), 80, &request, &status));
    EXPECT_EQ(status, code);
    std::string read;
    char piece[512];
    for (int n; (n = connReadBody(request->connection, piece, sizeof piece)) > 0;) {
      read.append(piece, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(read.size(), body.size());
    EXPECT_TRUE(read == body);
    httpEndRequest(request);
  }
}

TEST(HttpConnect, TunnelLineAndProxyAnswers) {
  struct Case {
    const char *reply;
    NetResult result;
  } cases[] = {{"HTTP/1.0 200 Connection established\r\n\r\n", NetResult::kOk},
               {"HTTP/1.0 403 Forbidden\r\n\r\n", NetResult::kConnectFailed},
               {"HTTP/1.0 407 Auth\r\nProxy-Authenticate: Basic realm=x\r\n\r\n", NetResult::kProxyAuthFailed},
               {"garbage\r\n\r\n", NetResult::kConnectFailed}};
  for (const Case &c : cases) {
    std::string seen;
    LoopbackServer server([&](int socket, int) {
      seen = test::readRequest(socket);
      test::sendText(socket, c.reply);
    });
    std::string proxy = "127.0.0.1:" + std::to_string(server.port());
    UniqueTransport transport = makeTransport("ua", proxy.c_str());
    HttpRequest *request = httpCreateRequest(transport.get(), "localhost", 443, "p");
    ASSERT_EQ(httpOpen(nullptr, request, nullptr, nullptr), NetResult::kOk);  // the plain connection
    EXPECT_EQ(httpSendConnect(request), c.result) << c.reply;
    httpEndRequest(request);
    EXPECT_EQ(seen, "CONNECT 127.0.0.1:443 HTTP/1.0\r\nUser-Agent: ua\r\n"
                    "Proxy-Connection: Keep-Alive\r\n\r\n");
  }
}

// After a 407 to CONNECT the next CONNECT goes on the same connection only
// when the proxy keeps it; an exchange bound to the connection (NTLM) needs
// that, and squid says so with "Connection: keep-alive".
TEST(HttpConnect, TheNextConnectStaysOnAConnectionTheProxyKeeps) {
  const std::string challenge =
      "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=x\r\n";
  struct Case {
    const char *name;
    std::string reply;
    NetResult result;
    int connects;  // CONNECTs the proxy saw on the connection
  } cases[] = {
      {"Proxy-Connection", challenge + "Proxy-Connection: close\r\nContent-Length: 0\r\n\r\n",
       NetResult::kOk, 2},
      {"keep-alive with a length",
       challenge + "Connection: keep-alive\r\nContent-Length: 4\r\n\r\nbody", NetResult::kOk,
       2},
      {"keep-alive without a length", challenge + "Connection: keep-alive\r\n\r\n",
       NetResult::kProxyAuthFailed, 1},
      // Where a body of no length ends is not known: the next CONNECT would
      // be answered by the rest of it.
      {"Proxy-Connection without a length", challenge + "Proxy-Connection: keep-alive\r\n\r\n",
       NetResult::kProxyAuthFailed, 1},
      {"close", challenge + "Connection: close\r\nContent-Length: 4\r\n\r\nbody",
       NetResult::kProxyAuthFailed, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer *self = nullptr;
    // A proxy that does not keep the connection closes it after its 407.
    std::vector<std::string> replies{c.reply};
    if (c.connects == 2) replies.push_back("HTTP/1.0 200 Connection established\r\n\r\n");
    LoopbackServer server(answering(&self, replies));
    self = &server;
    UniqueTransport transport = credentialedProxy(server);
    HttpRequest *request = httpCreateRequest(transport.get(), "127.0.0.1", 443, "p");
    ASSERT_EQ(httpOpen(nullptr, request, nullptr, nullptr), NetResult::kOk);
    int attempts = 0;
    EXPECT_EQ(httpConnectOnConnection(request, &attempts), c.result);
    EXPECT_EQ(attempts, 1);
    httpEndRequest(request);
    std::vector<std::string> seen = server.received();
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(c.connects));
    if (c.connects == 2) {
      EXPECT_EQ(seen[1].rfind("0:CONNECT 127.0.0.1:443 HTTP/1.0\r\n", 0), 0u) << seen[1];
      EXPECT_NE(seen[1].find("Proxy-Authorization: Basic dXNlcjpwYXNz\r\n"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace vz
