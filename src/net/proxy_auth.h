// Proxy authentication state of one transport: the scheme and challenge that
// the proxy named in its last 407, the Proxy-Authorization line for the next
// head, and the run-time binding of the system's authentication library for
// schemes other than Basic.
#ifndef VEZURU_NET_PROXY_AUTH_H
#define VEZURU_NET_PROXY_AUTH_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/auth_provider.h"

namespace vz {

namespace platform {
struct Library;
}
struct WriteBuffer;

constexpr std::size_t kProxyAuthSchemeLimit = 63;  // characters kept of a scheme word
constexpr int kProxyAuthEntryLimit = 8;
// The credentials callback writes "user:password" into a buffer of this size.
constexpr int kProxyCredentialsSize = 128;

// Embedded in the transport; value-initialised (all zero) at creation.
struct ProxyAuth {
  // First word of the first Proxy-Authenticate value seen; empty until then,
  // then kept for the transport's life.
  std::string scheme;
  // That value from its first blank on (blank included); none when the
  // value had no blank or the challenge was consumed.
  std::optional<std::string> challenge;
  int inProgress;
  int newConversation;
  std::uintptr_t credentials[2];
  int haveCredentials;
  std::uint32_t maxTokenSize;
  int haveContext;
  std::uintptr_t context[2];
  int base64Tokens;
  // The bound library; null when not bound or when only Basic is offered.
  platform::Library *library;
  platform::AuthInterface interface;
  // In the platform's order (platform::SspiEntry for SSPI); null for a
  // missing optional entry point.
  void *entries[kProxyAuthEntryLimit];
};

// Binds the system's authentication library into auth: 1 on success, 0 on
// failure (the transport is then not made). Where the system offers Basic
// only, 1 with no library.
int proxyAuthBind(ProxyAuth *auth);
// Frees the library (when loaded) and clears the binding.
void proxyAuthUnbind(ProxyAuth *auth);
// Frees the live credentials and context handles of an exchange.
void proxyAuthRelease(ProxyAuth *auth);

// Outcome of proxyAuthRecordChallenge.
enum class ChallengeOutcome { kRecorded, kAlreadyHeld };

// Takes the value of a proxy's Proxy-Authenticate header. When a challenge
// of an earlier response is still held it is discarded and the answer is
// kAlreadyHeld (authentication failed). Otherwise the value's first word is
// stored as scheme (cut to kProxyAuthSchemeLimit characters) and the text from its first blank
// on as challenge (none without a blank).
ChallengeOutcome proxyAuthRecordChallenge(ProxyAuth *auth, const char *value);
// Discards a held challenge (a 200 through the proxy).
void proxyAuthDropChallenge(ProxyAuth *auth);

// Appends the Proxy-Authorization line (or nothing, while no scheme is
// known) for credentials ("user:password", NUL-terminated) to the head in
// writer. 1: go on with the head; 0: authentication cannot be provided.
// A failed append does not change the result; the head's flush reports it.
int proxyAuthWriteHeader(WriteBuffer *writer, ProxyAuth *auth,
                         const char *credentials);

// The next token of the exchange in progress for the recorded scheme, as
// Base64 text into *token: the first one when newConversation is set (it
// acquires credentials for the identity that credentials names: user or
// domain\user or domain/user, a ':', the password), otherwise the answer to
// the held challenge. False when no token can be made: the credentials text
// is malformed, the system refuses, or it answers Basic only. Handles made
// on the way are marked live for proxyAuthRelease, also on failure.
bool proxyAuthMakeToken(ProxyAuth *auth, const char *credentials, std::string *token);

// Overwrites size bytes at bytes with zeros in a way the compiler keeps:
// credentials do not outlive their use in memory.
void proxyAuthWipe(void *bytes, std::size_t size);

}  // namespace vz

#endif
