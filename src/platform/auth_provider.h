// Which library of this system answers proxy authentication schemes other
// than Basic, and the few calls of a token exchange made through it.
// Windows: the security support provider interface (SSPI) from
// "security.dll" (NT) or "secur32.dll" (Windows 95), as the system's version
// says. POSIX: GSSAPI (MIT Kerberos' libgssapi_krb5, with whatever
// mechanisms it has configured, NTLM through gss-ntlmssp); without it only
// Basic is offered.
//
// The exchange: authAcquireCredentials once, then authInitializeContext for
// each token (the first without input, later ones with the peer's token),
// and finally authFreeCredentials and authDeleteContext for the live handles.
// Threads: a binding and its handles belong to the thread that runs them.
#ifndef VEZURU_PLATFORM_AUTH_PROVIDER_H
#define VEZURU_PLATFORM_AUTH_PROVIDER_H

#include <cstdint>
#include <string>
#include <string_view>

namespace vz::platform {

enum class AuthInterface { kSspi, kGssapi };

// The SSPI entry points, in the order a binding keeps them.
constexpr int kSspiEntryCount = 8;
enum SspiEntry {
  kFreeCredentialsHandle,
  kAcquireCredentialsHandleA,
  kQuerySecurityPackageInfoA,
  kFreeContextBuffer,
  kInitializeSecurityContextA,
  kCompleteAuthToken,
  kEnumerateSecurityPackagesA,
  kDeleteSecurityContext,
};

struct AuthProviderLibrary {
  AuthInterface interface;
  const char *fileName;
  // Looked up by name, in the order given by lookupOrder; entry i may be
  // missing when bit i of optionalMask is set.
  const char *const *entryNames;
  const int *lookupOrder;
  int entryCount;
  unsigned optionalMask;
  // False: when the library cannot be bound the system falls back to Basic
  // only, instead of failing the binding.
  bool requiredToBind;
};

// 1: *library names the provider to bind. 0: the system has none and Basic
// alone is offered. -1: the system has none and binding must fail (a
// Windows platform other than NT and 95, or its version cannot be read).
int authProviderLibrary(AuthProviderLibrary *library);

// Who an exchange authenticates as. An empty user means the identity the
// process already has (the logged-on user, a Kerberos ticket).
struct AuthIdentity {
  std::string_view user;
  std::string_view domain;
  std::string_view password;
};

// Acquires outbound credentials of package (the scheme as the proxy named
// it, "NTLM" for instance) for identity into credentials, and the largest
// token the package makes into *maxTokenSize (0 when the provider does not
// say). False when the provider refuses: an unknown package, a mechanism
// the system lacks, or identity not accepted; credentials is then not live.
// entries: the provider's entry points in its entryNames order.
bool authAcquireCredentials(AuthInterface interface, void *const *entries,
                            const char *package, const AuthIdentity &identity,
                            std::uintptr_t credentials[2], std::uint32_t *maxTokenSize);

// One step of the security context of package over live credentials: the
// first token when newConversation (input is then not looked at), else the
// answer to the peer's input token in the same context. The output token
// goes to *output (empty when the step makes none). *contextLive becomes
// true as soon as context holds a handle that authDeleteContext must end,
// also when the step then fails. False when the provider refuses the step
// or cannot complete the token.
bool authInitializeContext(AuthInterface interface, void *const *entries,
                           const char *package, std::uintptr_t credentials[2],
                           std::uintptr_t context[2], bool newConversation,
                           const std::string &input, std::uint32_t maxTokenSize,
                           std::string *output, bool *contextLive);

// Frees a live credentials handle, or ends a live security context, with the
// entry points bound from the provider's library (in its entryNames order).
// A missing entry point leaves the handle as it is.
void authFreeCredentials(AuthInterface interface, void *const *entries,
                         std::uintptr_t handle[2]);
void authDeleteContext(AuthInterface interface, void *const *entries,
                       std::uintptr_t handle[2]);

// This computer's name as the exchange's default domain: at most 15
// characters (the name Windows gives into a 16-byte buffer), fetched once
// per process; empty when the system cannot tell.
const char *authComputerName();

}  // namespace vz::platform

#endif
