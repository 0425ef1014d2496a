// The HTTP/1.0 client between the protocol and the connections: one
// HttpRequest per logical exchange (POST), opened directly, through a SOCKS
// server or an HTTP proxy (for SSL through a CONNECT tunnel), with the
// request head written exactly as transmitters and proxies expect it and
// the response's status line and headers read back.
//
// Calling order: httpCreateRequest; then, possibly repeated, httpClearHeaders,
// httpOpen (may be skipped when re-sending on a kept connection),
// httpSetHeader..., httpSendHead, the body written to httpWriteHandle and
// flushed, httpReadResponse, the body read from httpReader; finally
// httpEndRequest.
//
// Results: NetResult (the connect results pass through httpOpen). Threads:
// the thread that runs the exchange only.
#ifndef VEZURU_NET_HTTP_REQUEST_H
#define VEZURU_NET_HTTP_REQUEST_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/net_result.h"
#include "util/hash_table.h"

namespace vz {

struct Connection;
struct IoHandle;
struct ReadBuffer;
struct SecurityState;
struct Transport;

// The statuses the client acts on.
constexpr int kHttpStatusOk = 200;
constexpr int kHttpStatusUnauthorized = 401;
// The status a proxy answers when it wants (other) credentials.
constexpr int kHttpStatusProxyAuthRequired = 407;
constexpr int kHttpStatusServerError = 500;
constexpr int kHttpStatusBadGateway = 502;
constexpr int kHttpStatusUnavailable = 503;
constexpr int kHttpStatusGatewayTimeout = 504;
// Not a server's status: a pooled connection died before the status line,
// and the request goes again on a new one.
constexpr int kHttpStatusStaleConnection = -1;

// Bounds on what a server may send before the body.
constexpr int kHttpMaxHeaderLines = 512;
constexpr int kHttpMaxStatusToken = 31;
// A CONNECT that the proxy keeps answering with 407 is given up after this
// many attempts (as refused credentials).
constexpr int kHttpMaxConnectAttempts = 10;

struct HttpRequest {
  Transport *transport;  // borrowed
  std::string host;      // the target (transmitter or repeater)
  int port;
  std::string path;      // without leading '/'
  std::string connHost;  // host, or the HTTP proxy's host
  int connPort;
  int viaProxy;          // the transport has an HTTP proxy
  Connection *connection;  // owned while attached
  int status;
  std::optional<std::string> reason;     // trimmed; none when the status line has none
  std::vector<std::string> headerNames;  // in the order added, repeats included
  UniqueHashTable headers;               // lower-cased name -> value
  // A head was abandoned half written: the connection must not be kept.
  int headAbandoned;
};

// Null when transport, host or path is missing (or memory runs out).
HttpRequest *httpCreateRequest(Transport *transport, const char *host, int port,
                               const char *path);
// Frees the request after the keep-alive decision: the connection goes to
// the transport's idle pool only when the response said "Connection:
// Keep-Alive" (any case), gave a Content-length of digits, all its body
// bytes have been read (through httpReader or connReadBody) or were waiting
// to be drained, nothing waits behind them, and it is not SSL. Null is
// allowed.
void httpEndRequest(HttpRequest *request);
struct HttpRequestEnder {
  void operator()(HttpRequest *request) const { httpEndRequest(request); }
};
using UniqueHttpRequest = std::unique_ptr<HttpRequest, HttpRequestEnder>;

// Appends a copy of name to headerNames and stores a copy of value under the
// lower-cased name (replacing an earlier value).
void httpSetHeader(HttpRequest *request, const char *name, const char *value);
// The value under the lower-cased name, or null. Borrowed.
const char *httpGetHeader(HttpRequest *request, const char *name);
void httpClearHeaders(HttpRequest *request);

// Closes a previous connection and attaches a new one (a pooled one for
// plain HTTP), counting received bytes into bytesReceived (may be null).
// With security given the connection is SSL: through the proxy a CONNECT
// tunnel is made first. properties: the channel's, for the certificate
// check.
NetResult httpOpen(HashTable *properties, HttpRequest *request, SecurityState *security,
                   std::atomic<std::int32_t> *bytesReceived);
// Writes the head; contentLength -1 writes no Content-length line.
NetResult httpSendHead(HttpRequest *request, std::int32_t contentLength,
                       SecurityState *security);
// Reads the status line and headers. kOk with *status set; on a connection
// that came from the idle pool and failed before the status line, kOk with
// *status kHttpStatusStaleConnection (the connection is dropped: send again
// after httpOpen). A proxy's 407 with a challenge has its body read to its
// end, so that the answer may go on the same connection; a body of no
// known length, above 64 KiB, cut short or timed out drops the connection.
NetResult httpReadResponse(HttpRequest *request, int *status);

// Sends CONNECT for the target on the attached connection and reads the
// answer: kOk when the tunnel stands (200), kProxyAuthFailed (407),
// kNoCredentials (none for a recorded scheme), kConnectWriteFailed or
// kConnectFailed.
NetResult httpSendConnect(HttpRequest *request);

// Sends CONNECT on the attached connection again while the proxy answers
// 407 and keeps the connection (an exchange such as NTLM is bound to it),
// counting each CONNECT in *attempts up to kHttpMaxConnectAttempts. The
// last answer as httpSendConnect gives it; after a 407 the connection may
// be closed by the proxy and the caller starts over on a new one.
NetResult httpConnectOnConnection(HttpRequest *request, int *attempts);

// Null when no connection is attached.
IoHandle *httpWriteHandle(HttpRequest *request);
ReadBuffer *httpReader(HttpRequest *request);
int httpStatus(const HttpRequest *request);
const char *httpReason(const HttpRequest *request);
int httpViaProxy(const HttpRequest *request);
// "connHost:connPort".
std::string httpTargetText(const HttpRequest *request);
// Closes the attached connection, if any, and forgets it.
void httpDropConnection(HttpRequest *request);
// Whether the attached connection came from the idle pool: the server may
// have closed it while it waited there.
bool httpConnectionWasPooled(const HttpRequest *request);

}  // namespace vz

#endif
