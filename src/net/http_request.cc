// Requests: creation, request headers, opening (with CONNECT tunnels), the
// request head and the keep-alive decision at the end.
#include "net/http_request.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "io/io_handle.h"
#include "io/read_buffer.h"
#include "io/write_buffer.h"
#include "net/connection.h"
#include "net/transport.h"
#include "security_binding/security_library.h"
#include "security_binding/server_check.h"
#include "util/hash_table.h"
#include "util/text.h"

namespace vz {

namespace {

std::string lowerCase(const char *text) {
  std::string lower(text);
  for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Asks the application for proxy credentials and writes the
// Proxy-Authorization line: 1 go on, 0 the head cannot be authenticated.
int writeProxyCredentials(WriteBuffer *head, Transport *transport) {
  char credentials[kProxyCredentialsSize] = {};
  int result = transport->proxyAuth.scheme.empty() ? 1 : 0;
  if (transport->proxyAuthCallback != nullptr &&
      transport->proxyAuthCallback(transport->userData, credentials) == 0) {
    credentials[kProxyCredentialsSize - 1] = '\0';
    result = proxyAuthWriteHeader(head, &transport->proxyAuth, credentials);
  }
  proxyAuthWipe(credentials, sizeof credentials);
  return result;
}

// Whether the proxy keeps the connection after its 407 to a CONNECT: it
// says so with a Proxy-Connection header (any value) or, as squid does,
// with "Connection: keep-alive" and a body of known length.
bool proxyKeepsConnection(HttpRequest *request) {
  if (httpGetHeader(request, "Proxy-Connection") != nullptr) return true;
  const char *keep = httpGetHeader(request, "Connection");
  return keep != nullptr && textEqualsNoCase(keep, "Keep-Alive") &&
         httpGetHeader(request, "Content-Length") != nullptr;
}

// Makes the SSL session over the attached connection and checks the
// server's certificate. On failure the connection is dropped:
// kConnectFailed, or kNotSslServer when the server answered in plain HTTP
// that it is no SSL server (the receive callback then turned the read
// handle back into a plain socket).
NetResult startSsl(HashTable *properties, HttpRequest *request, SecurityState *security) {
  Connection *connection = request->connection;
  SslInitRecord init{};
  init.sessionSlot = &connection->sslSession;
  init.receiveCallback = sslReceiveCallback;
  init.sendCallback = sslSendCallback;
  if (security->entry.sslInit(&init, request->host.c_str(), request->port) != 0 ||
      ioStartSsl(connection->writeHandle, security, connection->sslSession) != 0 ||
      ioStartSsl(connection->readHandle, security, connection->sslSession) != 0) {
    httpDropConnection(request);
    return NetResult::kConnectFailed;
  }
  if (sslHandshake(properties, security, connection->sslSession, connection->readHandle,
                   request->host.c_str()) == 0) {
    return NetResult::kOk;
  }
  bool stillSsl = ioIsSsl(connection->readHandle) == 1;
  httpDropConnection(request);
  return stillSsl ? NetResult::kConnectFailed : NetResult::kNotSslServer;
}

// Whether the proxy's authentication scheme binds its exchange to the
// connection (NTLM, Negotiate) and the exchange is over: a later request
// on the kept connection would start a new exchange that the proxy, having
// authenticated the connection, never answers with a challenge, so that it
// stayed open. The exchange's own steps (its 407s) stay on the connection.
bool proxyAuthBoundToConnection(const HttpRequest *request) {
  if (!request->viaProxy || request->status == kHttpStatusProxyAuthRequired) return false;
  std::string_view scheme = request->transport->proxyAuth.scheme;
  return !scheme.empty() && !textEqualsNoCase(scheme.substr(0, 5), "Basic");
}

}  // namespace

HttpRequest *httpCreateRequest(Transport *transport, const char *host, int port,
                               const char *path) {
  // No transport, no request: callers report that the request cannot be made.
  if (transport == nullptr || host == nullptr || path == nullptr) return nullptr;
  HttpRequest *request = new (std::nothrow) HttpRequest{};
  if (request == nullptr) return nullptr;
  while (*path == '/') ++path;
  request->transport = transport;
  request->host = host;
  request->port = port;
  request->path = path;
  request->connHost = host;
  request->connPort = port;
  if (transport->httpProxy) {
    request->viaProxy = 1;
    const std::string &proxy = *transport->httpProxy;
    std::size_t colon = proxy.find(':');
    request->connHost = proxy.substr(0, colon);
    if (colon != std::string::npos) request->connPort = std::atoi(proxy.c_str() + colon + 1);
  }
  request->headers.reset(hashCreateText());
  if (request->headers == nullptr) {
    httpEndRequest(request);
    return nullptr;
  }
  return request;
}

void httpEndRequest(HttpRequest *request) {
  if (request == nullptr) return;
  Connection *connection = request->connection;
  if (connection != nullptr) {
    request->connection = nullptr;
    const char *keep = hashGetText(request->headers.get(), "connection");
    bool keepAlive = keep != nullptr && hashGetText(request->headers.get(), "content-length") &&
                     textEqualsNoCase(keep, "Keep-Alive") &&
                     connection->sslSecurity == nullptr && !request->headAbandoned &&
                     !proxyAuthBoundToConnection(request);
    if (keepAlive) connDrain(connection);
    // A body not read to its end (abandoned, cut short, of no known length)
    // or bytes behind it would be read as the next status line.
    if (keepAlive && connBodyComplete(connection)) {
      connSetRemaining(connection, -1);
      transportReturnConnection(request->transport, connection);
    } else {
      connClose(connection);
    }
  }
  delete request;
}

void httpSetHeader(HttpRequest *request, const char *name, const char *value) {
  request->headerNames.emplace_back(name);
  hashPutText(request->headers.get(), lowerCase(name).c_str(), value);
}

const char *httpGetHeader(HttpRequest *request, const char *name) {
  return hashGetText(request->headers.get(), lowerCase(name).c_str());
}

void httpClearHeaders(HttpRequest *request) {
  request->headerNames.clear();
  hashClear(request->headers.get());
}

NetResult httpOpen(HashTable *properties, HttpRequest *request, SecurityState *security,
                   std::atomic<std::int32_t> *bytesReceived) {
  httpDropConnection(request);
  Transport *transport = request->transport;
  int attempts = 0;
  for (;;) {
    NetResult error = NetResult::kOk;
    Connection *connection = transportGetConnection(transport, request->connHost.c_str(),
                                                    request->connPort, security, &error);
    if (connection == nullptr) {
      return error != NetResult::kOk ? error : NetResult::kConnectFailed;
    }
    request->connection = connection;
    rdCountInto(connection->reader, bytesReceived);
    request->headAbandoned = 0;
    if (security == nullptr) return NetResult::kOk;
    if (!request->viaProxy) return startSsl(properties, request, security);

    NetResult result = httpConnectOnConnection(request, &attempts);
    if (result == NetResult::kOk) return startSsl(properties, request, security);
    httpDropConnection(request);
    if (result == NetResult::kProxyAuthFailed && attempts < kHttpMaxConnectAttempts) continue;
    return result == NetResult::kNoCredentials ? NetResult::kProxyAuthFailed : result;
  }
}

NetResult httpConnectOnConnection(HttpRequest *request, int *attempts) {
  for (;;) {
    NetResult result = httpSendConnect(request);
    if (result != NetResult::kProxyAuthFailed || ++*attempts >= kHttpMaxConnectAttempts) {
      return result;
    }
    // The response reader has read the 407's body to its end, or dropped
    // the connection when it could not.
    if (request->connection == nullptr || !proxyKeepsConnection(request)) return result;
  }
}

NetResult httpSendConnect(HttpRequest *request) {
  Transport *transport = request->transport;
  WriteBuffer *head = bufNewOnHandle(request->connection->writeHandle);
  if (head == nullptr) return NetResult::kConnectWriteFailed;
  std::string target = resolveHostText(request->host.c_str());
  char line[64];
  std::snprintf(line, sizeof line, ":%d HTTP/1.0\r\n", request->port);
  int written = 0;
  written |= bufWriteText(head, "CONNECT ");
  written |= bufWriteText(head, target.c_str());
  written |= bufWriteText(head, line);
  if (written < 0) {
    bufFree(head);
    return NetResult::kConnectWriteFailed;
  }
  if (!writeProxyCredentials(head, transport)) {
    bufFree(head);
    return NetResult::kNoCredentials;
  }
  if (transport->userAgent) {
    written |= bufWriteText(head, "User-Agent: ");
    written |= bufWriteText(head, transport->userAgent->c_str());
    written |= bufWriteText(head, "\r\n");
  }
  written |= bufWriteText(head, "Proxy-Connection: Keep-Alive\r\n\r\n");
  if (written < 0 || bufFlush(head) < 0) {
    bufFree(head);
    return NetResult::kConnectWriteFailed;
  }
  bufFree(head);
  int status = 0;
  if (httpReadResponse(request, &status) != NetResult::kOk) return NetResult::kConnectFailed;
  if (status == kHttpStatusOk) return NetResult::kOk;
  return status == kHttpStatusProxyAuthRequired ? NetResult::kProxyAuthFailed
                                                : NetResult::kConnectFailed;
}

NetResult httpSendHead(HttpRequest *request, std::int32_t contentLength,
                       SecurityState *security) {
  if (request->connection == nullptr) return NetResult::kHeadWriteFailed;
  Transport *transport = request->transport;
  IoHandle *sink = request->connection->writeHandle;
  WriteBuffer *head = bufNewOnHandle(sink);
  if (head == nullptr) return NetResult::kHeadWriteFailed;
  int written = bufWriteText(head, "POST ");
  if (request->viaProxy) {
    std::string target = resolveHostText(request->host.c_str());
    char port[16];
    std::snprintf(port, sizeof port, ":%d/", request->port);
    written |= bufWriteText(head, "http://");
    written |= bufWriteText(head, target.c_str());
    written |= bufWriteText(head, port);
  } else {
    written |= bufWriteText(head, "/");
  }
  written |= bufWriteText(head, request->path.c_str());
  written |= bufWriteText(head, " HTTP/1.0\r\n");
  if (httpGetHeader(request, "User-Agent") == nullptr) {
    written |= bufWriteText(head, "User-Agent: ");
    // "null" when none
    written |= bufWriteText(head, transport->userAgent ? transport->userAgent->c_str() : nullptr);
    written |= bufWriteText(head, "\r\n");
  }
  if (security == nullptr) {
    written |= bufWriteText(head, request->viaProxy ? "Proxy-Connection: Keep-Alive\r\n"
                                                    : "Connection: Keep-Alive\r\n");
  }
  if (contentLength >= 0) {
    char line[40];
    std::snprintf(line, sizeof line, "Content-length: %ld\r\n", static_cast<long>(contentLength));
    written |= bufWriteText(head, line);
  }
  NetResult result = NetResult::kOk;
  if (written >= 0 && request->viaProxy && security == nullptr &&
      !writeProxyCredentials(head, transport)) {
    result = NetResult::kProxyAuthFailed;
  }
  if (result == NetResult::kOk && written >= 0) {
    for (const std::string &name : request->headerNames) {
      const char *value = httpGetHeader(request, name.c_str());
      written |= bufWriteText(head, name.c_str());
      written |= bufWriteText(head, ": ");
      written |= bufWriteText(head, value != nullptr ? value : "");
      written |= bufWriteText(head, "\r\n");
      if (written < 0) break;
    }
    if (written >= 0) written |= bufWriteText(head, "\r\n");
    if (written >= 0 && bufFlush(head) < 0) written = -1;
  }
  if (result == NetResult::kOk && written < 0) {
    result = ioWasInterrupted(sink) == 1 ? NetResult::kCancelled : NetResult::kHeadWriteFailed;
  }
  // An abandoned head is not completed; what the buffer held still goes out.
  if (result != NetResult::kOk) request->headAbandoned = 1;
  bufFree(head);
  return result;
}

IoHandle *httpWriteHandle(HttpRequest *request) {
  return request->connection != nullptr ? request->connection->writeHandle : nullptr;
}

ReadBuffer *httpReader(HttpRequest *request) {
  return request->connection != nullptr ? request->connection->reader : nullptr;
}

int httpStatus(const HttpRequest *request) { return request->status; }
const char *httpReason(const HttpRequest *request) {
  return request->reason ? request->reason->c_str() : nullptr;
}
int httpViaProxy(const HttpRequest *request) { return request->viaProxy; }

std::string httpTargetText(const HttpRequest *request) {
  return request->connHost + ":" + std::to_string(request->connPort);
}

bool httpConnectionWasPooled(const HttpRequest *request) {
  return request->connection != nullptr && request->connection->pooledAt != 0;
}

void httpDropConnection(HttpRequest *request) {
  connClose(request->connection);
  request->connection = nullptr;
}

}  // namespace vz
