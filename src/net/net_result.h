// What opening a connection or one step of an HTTP exchange came to. The
// connect results pass unchanged through the HTTP calls, so one type
// serves both.
#ifndef VEZURU_NET_NET_RESULT_H
#define VEZURU_NET_NET_RESULT_H

namespace vz {

enum class NetResult {
  kOk,
  // Connecting (directly or through a SOCKS server).
  kNameNotFound,   // lookup failed with 11001 to 11004
  kConnectFailed,  // socket, lookup, connect or SOCKS
  kTimedOut,       // connect timed out (10060)
  kCancelled,      // a blocking call was cancelled (10004)
  // The HTTP exchange.
  kConnectWriteFailed,  // writing CONNECT failed
  kNoStatusLine,        // a fresh connection closed or failed before it
  kBadStatusLine,       // status line or header block missing or malformed
  kHeadWriteFailed,
  kNotSslServer,      // "500 Non-SSL Enabled Host": retry plain
  kNoCredentials,     // inside CONNECT only; reported as kProxyAuthFailed
  kProxyAuthFailed,   // the proxy refused the credentials (407)
  kProxyNoChallenge,  // a 407 without Proxy-Authenticate
};

}  // namespace vz

#endif
