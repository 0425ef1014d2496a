// SSPI: "security.dll" on Windows NT, "secur32.dll" on Windows 95, bound at
// run time; the types and call shapes come from the system's <sspi.h>.
#include "platform/auth_provider.h"

#include <windows.h>
#define SECURITY_WIN32
#include <sspi.h>

#include <cstring>

#include "platform/function_cast.h"

namespace vz::platform {

namespace {

// The names ending in A are the ANSI forms, matching the char texts and the _A types used below.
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

// The service name the context is made for; NTLM does not look at it.
char kTargetName[] = "InetSvcs";

// Call must be the type of the function bound at which, since nothing here can check it. A null
// entry is not caught either, so optional entries are tested before use.
template <typename Call>
Call entry(void *const *entries, SspiEntry which) {
  return pointerToFunction<Call>(entries[which]);
}

// Our two-word handles and SSPI's have the same layout.
static_assert(sizeof(CredHandle) == 2 * sizeof(std::uintptr_t), "handle size");

// Copying the bytes avoids reading the words through a pointer of another type; the size check
// above keeps the copy within bounds.
SecHandle toHandle(const std::uintptr_t words[2]) {
  SecHandle handle;
  std::memcpy(&handle, words, sizeof handle);
  return handle;
}

void fromHandle(const SecHandle &handle, std::uintptr_t words[2]) {
  std::memcpy(words, &handle, sizeof handle);
}

// SSPI takes the identity's texts as writable pointers but only reads them.
unsigned char *identityText(std::string_view text) {
  // The text need not end in a zero, because its length is passed beside it. The view must outlive
  // the call that reads the pointer.
  return text.empty() ? nullptr
                      : reinterpret_cast<unsigned char *>(const_cast<char *>(text.data()));
}

}  // namespace

// Returns 1 with library filled in, or -1 with it untouched when the version call fails or the
// platform is neither of the two known here.
int authProviderLibrary(AuthProviderLibrary *library) {
  OSVERSIONINFOA version{};
  // GetVersionExA fails unless the size is set beforehand.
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
  // One bit for each entry that may be missing, at the entry's own index. The code below copes
  // with both being null: authInitializeContext fails only if completion is needed, and
  // callOnHandle does nothing.
  library->optionalMask = (1u << kCompleteAuthToken) | (1u << kDeleteSecurityContext);
  library->requiredToBind = true;
  return 1;
}

// Gets an outbound credentials handle, then asks the package for its largest token, which sizes
// the buffer in authInitializeContext. On false the caller has nothing to free, even though
// credentials may have been written.
bool authAcquireCredentials(AuthInterface, void *const *entries, const char *package,
                            const AuthIdentity &identity, std::uintptr_t credentials[2],
                            std::uint32_t *maxTokenSize) {
  SEC_WINNT_AUTH_IDENTITY_A auth{};
  auth.User = identityText(identity.user);
  auth.UserLength = static_cast<unsigned long>(identity.user.size());
  auth.Domain = identityText(identity.domain);
  auth.DomainLength = static_cast<unsigned long>(identity.domain.size());
  auth.Password = identityText(identity.password);
  auth.PasswordLength = static_cast<unsigned long>(identity.password.size());
  // Tells SSPI that the three texts are char strings, with lengths counted in bytes.
  auth.Flags = SEC_WINNT_AUTH_IDENTITY_ANSI;
  CredHandle handle{};
  TimeStamp expiry{};
  char *name = const_cast<char *>(package);
  SECURITY_STATUS status = entry<ACQUIRE_CREDENTIALS_HANDLE_FN_A>(
      entries, kAcquireCredentialsHandleA)(nullptr, name, SECPKG_CRED_OUTBOUND, nullptr,
                                           &auth, nullptr, nullptr, &handle, &expiry);
  // A plain memset could be dropped by the compiler, as auth is not read again.
  SecureZeroMemory(&auth, sizeof auth);
  if (status != 0) return false;
  fromHandle(handle, credentials);
  PSecPkgInfoA info = nullptr;
  status = entry<QUERY_SECURITY_PACKAGE_INFO_FN_A>(entries, kQuerySecurityPackageInfoA)(
      name, &info);
  if (status != 0) {
    // The handle was already acquired, so it is released here before the failure is reported.
    entry<FREE_CREDENTIALS_HANDLE_FN>(entries, kFreeCredentialsHandle)(&handle);
    return false;
  }
  *maxTokenSize = info->cbMaxToken;
  // SSPI allocated info, so it goes back through SSPI's own function, after the token size has
  // been read from it.
  entry<FREE_CONTEXT_BUFFER_FN>(entries, kFreeContextBuffer)(info);
  return true;
}

// Runs one step of the handshake. The first step passes neither a context nor input, so input is
// ignored then; later steps pass the peer's token and the context from the step before.
bool authInitializeContext(AuthInterface, void *const *entries, const char *,
                           std::uintptr_t credentials[2], std::uintptr_t context[2],
                           bool newConversation, const std::string &input,
                           std::uint32_t maxTokenSize, std::string *output,
                           bool *contextLive) {
  output->clear();
  // The buffer has room for the largest token, and SSPI sets cbBuffer to the length it wrote. With
  // room for 2000 bytes and a token of 40, output gets 40.
  std::string token(maxTokenSize, '\0');
  SecBuffer outBuffer{static_cast<unsigned long>(token.size()), SECBUFFER_TOKEN, token.data()};
  SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &outBuffer};
  std::string peer = input;  // SSPI wants a writable input buffer
  SecBuffer inBuffer{static_cast<unsigned long>(peer.size()), SECBUFFER_TOKEN, peer.data()};
  SecBufferDesc inDesc{SECBUFFER_VERSION, 1, &inBuffer};
  CredHandle cred = toHandle(credentials);
  // A later step passes the context it continues as both in and out.
  CtxtHandle handle = newConversation ? CtxtHandle{} : toHandle(context);
  unsigned long attributes = 0;
  TimeStamp expiry{};
  SECURITY_STATUS status = entry<INITIALIZE_SECURITY_CONTEXT_FN_A>(
      entries, kInitializeSecurityContextA)(
      &cred, newConversation ? nullptr : &handle, kTargetName, 0, 0, SECURITY_NATIVE_DREP,
      newConversation ? nullptr : &inDesc, 0, &handle, &outDesc, &attributes, &expiry);
  // Only negative statuses are errors; the positive ones ask for another step or for completion.
  if (status < 0) return false;
  // The context is handed over before completion is tried, so that the caller knows to delete it
  // even if this returns false below.
  fromHandle(handle, context);
  *contextLive = true;
  if (status == SEC_I_COMPLETE_NEEDED || status == SEC_I_COMPLETE_AND_CONTINUE) {
    if (entries[kCompleteAuthToken] == nullptr) return false;
    if (entry<COMPLETE_AUTH_TOKEN_FN>(entries, kCompleteAuthToken)(&handle, &outDesc) < 0) {
      return false;
    }
  }
  // Taken last, because CompleteAuthToken may still change the token in the buffer.
  output->assign(static_cast<const char *>(outBuffer.pvBuffer), outBuffer.cbBuffer);
  return true;
}

// The name is read once, on the first call, and the pointer stays good afterwards. A failed read
// gives an empty text, which is kept as well.
const char *authComputerName() {
  static const std::string name = [] {
    char buffer[MAX_COMPUTERNAME_LENGTH + 1] = {};  // 16 bytes
    DWORD size = sizeof buffer;
    return GetComputerNameA(buffer, &size) ? std::string(buffer) : std::string();
  }();
  return name.c_str();
}

}  // namespace vz::platform

namespace vz::platform {

namespace {

// Both SSPI calls take the address of a two-word handle.
using HandleCall = LONG(WINAPI *)(void *handle);

// The null test matters for DeleteSecurityContext, which is optional. The words are passed in
// place, relying on the layout shared with SSPI's handles.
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
