// The per-run network object: what every request of one update run shares
// (user agent, HTTP proxy, SOCKS server, receive time-out, the proxy
// credentials callback and the proxy authentication state) and the pool of
// idle keep-alive connections.
#ifndef VEZURU_NET_TRANSPORT_H
#define VEZURU_NET_TRANSPORT_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/net_result.h"
#include "net/proxy_auth.h"
#include "vezuru.h"

namespace vz {

struct Connection;
struct SecurityState;

// Owned by the update context (its transport field) or the plugin connection.
struct Transport {
  std::optional<std::string> userAgent;  // none when not given
  std::optional<std::string> httpProxy;  // "host" or "host:port"; split per request
  VlmProxyAuthCallback proxyAuthCallback;  // may be null
  std::optional<std::string> socksHost;  // none: no SOCKS server
  int socksPort;    // 1080 unless the setting names a port
  std::int32_t timeoutMs;
  void *userData;   // first argument of proxyAuthCallback
  Connection *idle;  // most recently returned first
  ProxyAuth proxyAuth;
};

// Starts the socket library (version 1.1 exactly) and binds the proxy
// authentication library. Null when either fails (nothing stays started).
// socksProxy is "host" or "host:port". Any text may be null.
Transport *transportCreate(const char *userAgent, const char *httpProxy,
                           VlmProxyAuthCallback proxyAuthCallback,
                           const char *socksProxy, std::int32_t timeoutMs,
                           void *userData);
// Unbinds, closes every idle connection, stops the socket library once and
// frees the transport. Null is allowed.
void transportDestroy(Transport *transport);
struct TransportDeleter {
  void operator()(Transport *transport) const { transportDestroy(transport); }
};
using UniqueTransport = std::unique_ptr<Transport, TransportDeleter>;

// A connection to (host, port): for plain connections (sslSecurity null) a
// live idle one with the same host (letter case ignored) and port when there
// is one, else a new one, through the SOCKS server when one is set. Null
// with *error set to the connect result on failure; *error is left alone
// when a connection is returned.
Connection *transportGetConnection(Transport *transport, const char *host, int port,
                                   SecurityState *sslSecurity, NetResult *error);
// Takes a kept connection into the idle list; an SSL connection is closed.
void transportReturnConnection(Transport *transport, Connection *connection);

// host when it is a dotted IPv4 address; else the dotted text of its first
// address; else host unchanged.
std::string resolveHostText(const char *host);

}  // namespace vz

#endif
