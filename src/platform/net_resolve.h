// Host name resolution for outgoing connections: gethostbyname on Windows
// Sockets 1.1, getaddrinfo on POSIX. Failures carry Winsock-style codes, so
// the transport maps them the same way on both systems.
#ifndef VEZURU_PLATFORM_NET_RESOLVE_H
#define VEZURU_PLATFORM_NET_RESOLVE_H

#include <string>

namespace vz::platform {

// Lookup failures (WSAHOST_NOT_FOUND, WSATRY_AGAIN, WSANO_RECOVERY,
// WSANO_DATA). Other failures come as other codes: 10004 when the blocking
// lookup was cancelled, anything else for the rest.
constexpr int kLookupHostNotFound = 11001;
constexpr int kLookupNoData = 11004;

// True when text is an IPv4 address in a form that inet_addr takes ("a.b.c.d",
// also "a.b" and the like); *dotted then gets its "a.b.c.d" form (may be
// null).
bool parseIpv4Address(const char *text, std::string *dotted);

// The first IPv4 address of host as "a.b.c.d" in *dotted: 0, or the code of
// the failed lookup (also left as this thread's last socket error). A host
// that is itself an address is taken as it is, without a lookup.
int lookupIpv4Address(const char *host, std::string *dotted);

}  // namespace vz::platform

#endif
