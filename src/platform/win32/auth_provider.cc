// SSPI: "security.dll" on Windows NT, "secur32.dll" on Windows 95.
#include "platform/auth_provider.h"

#include <windows.h>

#include "platform/function_cast.h"

namespace vz::platform {

namespace {

const char *const kSspiNames[kSspiEntryCount] = {
    "FreeCredentialsHandle",      "AcquireCredentialsHandleA",
    "QuerySecurityPackageInfoA",  "FreeContextBuffer",
    "InitializeSecurityContextA", "CompleteAuthToken",
    "EnumerateSecurityPackagesA", "DeleteSecurityContext",
};
// The order in which the names are asked for.
const int kSspiLookupOrder[kSspiEntryCount] = {
    kFreeCredentialsHandle,      kQuerySecurityPackageInfoA,
    kAcquireCredentialsHandleA,  kFreeContextBuffer,
    kInitializeSecurityContextA, kCompleteAuthToken,
    kEnumerateSecurityPackagesA, kDeleteSecurityContext,
};

}  // namespace

int authProviderLibrary(AuthProviderLibrary *library) {
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;  // 148 bytes
  if (!GetVersionExA(&version)) return -1;
  const char *fileName;
  switch (version.dwPlatformId) {
    case VER_PLATFORM_WIN32_NT: fileName = "security.dll"; break;
    case VER_PLATFORM_WIN32_WINDOWS: fileName = "secur32.dll"; break;
    default: return -1;
  }
  library->interface = AuthInterface::kSspi;
  library->fileName = fileName;
  library->entryNames = kSspiNames;
  library->lookupOrder = kSspiLookupOrder;
  library->entryCount = kSspiEntryCount;
  library->optionalMask = (1u << kCompleteAuthToken) | (1u << kDeleteSecurityContext);
  library->requiredToBind = true;
  return 1;
}

}  // namespace vz::platform

namespace vz::platform {

namespace {

// Both SSPI calls take the address of a two-word handle.
using HandleCall = LONG(WINAPI *)(void *handle);

void callOnHandle(void *entry, std::uintptr_t handle[2]) {
  if (entry != nullptr) pointerToFunction<HandleCall>(entry)(handle);
}

}  // namespace

void authFreeCredentials(AuthInterface, void *const *entries, std::uintptr_t handle[2]) {
  callOnHandle(entries[kFreeCredentialsHandle], handle);
}

void authDeleteContext(AuthInterface, void *const *entries, std::uintptr_t handle[2]) {
  callOnHandle(entries[kDeleteSecurityContext], handle);
}

}  // namespace vz::platform
