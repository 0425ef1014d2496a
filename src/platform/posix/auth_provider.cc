// GSSAPI (MIT Kerberos' library) when the system has it; otherwise Basic only.
#include "platform/auth_provider.h"

#include "platform/function_cast.h"

namespace vz::platform {

namespace {

const char *const kGssapiNames[] = {
    "gss_import_name",      "gss_release_name",       "gss_acquire_cred",
    "gss_release_cred",     "gss_init_sec_context",   "gss_delete_sec_context",
    "gss_release_buffer",
};
constexpr int kGssReleaseCred = 3;
constexpr int kGssDeleteSecContext = 5;
constexpr int kGssapiEntryCount = sizeof kGssapiNames / sizeof kGssapiNames[0];
const int kGssapiLookupOrder[kGssapiEntryCount] = {0, 1, 2, 3, 4, 5, 6};

}  // namespace

int authProviderLibrary(AuthProviderLibrary *library) {
  library->interface = AuthInterface::kGssapi;
  library->fileName = "libgssapi_krb5.so.2";
  library->entryNames = kGssapiNames;
  library->lookupOrder = kGssapiLookupOrder;
  library->entryCount = kGssapiEntryCount;
  library->optionalMask = 0;
  library->requiredToBind = false;
  return 1;
}

}  // namespace vz::platform

namespace vz::platform {

namespace {

// gss_release_cred and gss_delete_sec_context: (minor status, handle, ...).
using ReleaseCall = std::uint32_t (*)(std::uint32_t *minor, void **handle);
using DeleteCall = std::uint32_t (*)(std::uint32_t *minor, void **handle, void *token);

}  // namespace

void authFreeCredentials(AuthInterface, void *const *entries, std::uintptr_t handle[2]) {
  if (entries[kGssReleaseCred] == nullptr) return;
  std::uint32_t minor = 0;
  void *credentials = reinterpret_cast<void *>(handle[0]);
  pointerToFunction<ReleaseCall>(entries[kGssReleaseCred])(&minor, &credentials);
  handle[0] = 0;
}

void authDeleteContext(AuthInterface, void *const *entries, std::uintptr_t handle[2]) {
  if (entries[kGssDeleteSecContext] == nullptr) return;
  std::uint32_t minor = 0;
  void *context = reinterpret_cast<void *>(handle[0]);
  pointerToFunction<DeleteCall>(entries[kGssDeleteSecContext])(&minor, &context, nullptr);
  handle[0] = 0;
}

}  // namespace vz::platform
