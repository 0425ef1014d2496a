// The check run after every SSL handshake: the server's chain must be
// accepted and trusted for SSL servers, and its certificate's common name
// must match the host the client asked for.
#ifndef VEZURU_SECURITY_BINDING_SERVER_CHECK_H
#define VEZURU_SECURITY_BINDING_SERVER_CHECK_H

namespace vz {

struct HashTable;
struct IoHandle;
struct SecurityState;

// The channel property that lets a certificate of a sibling host pass.
constexpr const char kMatchDomainOnlyProperty[] = "velmora.security.ssl.matchdomainonly";

// Whether a server certificate with this common name may serve host.
// "*.y.z" stands for exactly one label in front of ".y.z" (letter case
// matters) and needs at least two dots after the star; any other name must
// equal the host without regard to case, or, with domainOnly, share with it
// everything after the first '.' (both holding two dots or more).
bool certificateNameMatches(const char *commonName, const char *host, bool domainOnly);

// Runs the handshake of session over readHandle (the library moves the
// bytes through the SSL I/O callbacks), then checks the chain the server
// sent: every certificate decoded, the chain accepted, the server's
// certificate trusted for SSL servers, its name matching host (the channel
// property kMatchDomainOnlyProperty "true", any case, relaxes the match).
// 0 when all of it passed, else -1. REQUIRES: security.
int sslHandshake(HashTable *properties, SecurityState *security, void *session,
                 IoHandle *readHandle, const char *host);

}  // namespace vz

#endif
