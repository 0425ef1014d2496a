// Transports, their idle pool, and where a new connection goes.
#include "net/transport.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "io/io_handle.h"
#include "net/connection.h"
#include "net/socks.h"
#include "platform/net_resolve.h"
#include "platform/sockets.h"
#include "util/text.h"

namespace vz {

namespace {

// Creates and destroys transports, picks the route of a new connection, and keeps finished plain
// connections for reuse. The idle list is linked through Connection::next and owns what is in it;
// taking a connection out passes it to the caller. Returned connections go to the front, so the
// search finds the most recently used match first. Each transport holds one ioStartSockets, given
// back by transportDestroy or by a failed creation.
constexpr int kDefaultSocksPort = 1080;

// Takes the first idle connection to (host, port) out of the list, or null.
Connection *takeIdle(Transport *transport, const char *host, int port) {
  // link is the address of the pointer that leads to the candidate, so the head and a middle
  // element are unlinked the same way.
  for (Connection **link = &transport->idle; *link != nullptr; link = &(*link)->next) {
    Connection *candidate = *link;
    if (candidate->port == port && textEqualsNoCase(candidate->host, host)) {
      *link = candidate->next;
      candidate->next = nullptr;
      return candidate;
    }
  }
  return nullptr;
}

}  // namespace

Transport *transportCreate(const char *userAgent, const char *httpProxy,
                           VlmProxyAuthCallback proxyAuthCallback,
                           const char *socksProxy, std::int32_t timeoutMs,
                           void *userData) {
  if (ioStartSockets() != 0) return nullptr;
  Transport *transport = new (std::nothrow) Transport{};
  if (transport == nullptr) {
    ioStopSockets();
    return nullptr;
  }
  if (userAgent != nullptr) transport->userAgent = userAgent;
  if (httpProxy != nullptr) transport->httpProxy = httpProxy;
  transport->proxyAuthCallback = proxyAuthCallback;
  transport->socksPort = kDefaultSocksPort;
  transport->timeoutMs = timeoutMs;
  transport->userData = userData;
  // Without a binding the transport is undone: the object is deleted and the socket start is given
  // back.
  if (!proxyAuthBind(&transport->proxyAuth)) {
    delete transport;
    ioStopSockets();
    return nullptr;
  }
  if (socksProxy != nullptr) {
    // "gate:1081" gives host "gate" and port 1081, while "gate" alone keeps port 1080.
    const char *colon = std::strchr(socksProxy, ':');
    if (colon == nullptr) {
      transport->socksHost = socksProxy;
    } else {
      transport->socksHost = std::string(socksProxy, static_cast<std::size_t>(colon - socksProxy));
      transport->socksPort = std::atoi(colon + 1);
    }
  }
  return transport;
}

void transportDestroy(Transport *transport) {
  if (transport == nullptr) return;
  proxyAuthUnbind(&transport->proxyAuth);
  proxyAuthDropChallenge(&transport->proxyAuth);
  while (transport->idle != nullptr) {
    Connection *connection = transport->idle;
    // The next link is read before the connection is closed, and all idle sockets are closed
    // before ioStopSockets.
    transport->idle = connection->next;
    connClose(connection);
  }
  ioStopSockets();
  delete transport;
}

Connection *transportGetConnection(Transport *transport, const char *host, int port,
                                   SecurityState *sslSecurity, NetResult *error) {
  // A request with security skips the pool, which holds plain connections only.
  if (sslSecurity == nullptr) {
    // The liveness test is one FIONREAD call: a socket that cannot answer it
    // is dropped and the search starts again.
    while (Connection *pooled = takeIdle(transport, host, port)) {
      // A pooled connection goes out with pooledAt still set. httpReadResponse relies on that to
      // report a failure before the status line as stale instead of as an error.
      if (platform::socketBytesWaiting(pooled->socket) >= 0) return pooled;
      connClose(pooled);
    }
  }
  int socket = platform::kNoSocket;
  NetResult result = transport->socksHost
                         ? socksConnect(transport->socksHost->c_str(), transport->socksPort, host,
                                        port, transport->timeoutMs, &socket)
                         : connectDirect(host, port, &socket, transport->timeoutMs);
  if (result != NetResult::kOk) {
    *error = result;
    return nullptr;
  }
  Connection *connection = connNew(host, port, socket, transport->timeoutMs, sslSecurity);
  if (connection == nullptr) *error = NetResult::kConnectFailed;
  return connection;
}

void transportReturnConnection(Transport *transport, Connection *connection) {
  // takeIdle compares only host and port, so an SSL connection in the list could be handed to a
  // plain request.
  if (connection->sslSecurity != nullptr) {
    connClose(connection);
    return;
  }
  connection->pooledAt = nowMillis();
  connection->next = transport->idle;
  transport->idle = connection;
}

std::string resolveHostText(const char *host) {
  if (platform::parseIpv4Address(host, nullptr)) return host;
  std::string dotted;
  // When the lookup fails too, the name itself is returned, so the caller gets a text in every
  // case.
  if (platform::lookupIpv4Address(host, &dotted) == 0) return dotted;
  return host;
}

}  // namespace vz
