// Which library of this system answers proxy authentication schemes other
// than Basic, and by which entry points. Windows: the security support
// provider interface (SSPI) from "security.dll" (NT) or "secur32.dll"
// (Windows 95), as the system's version says. POSIX: GSSAPI when the system
// has it; without it only Basic is offered.
#ifndef VEZURU_PLATFORM_AUTH_PROVIDER_H
#define VEZURU_PLATFORM_AUTH_PROVIDER_H

#include <cstdint>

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

// Frees a live credentials handle, or ends a live security context, with the
// entry points bound from the provider's library (in its entryNames order).
// A missing entry point leaves the handle as it is.
void authFreeCredentials(AuthInterface interface, void *const *entries,
                         std::uintptr_t handle[2]);
void authDeleteContext(AuthInterface interface, void *const *entries,
                       std::uintptr_t handle[2]);

}  // namespace vz::platform

#endif
