// An SSPI package whose every context step asks for CompleteAuthToken.
#include "auth_package.h"

#include <windows.h>
#define SECURITY_WIN32
#include <sspi.h>

#include <cstring>

#include "platform/auth_provider.h"
#include "platform/function_cast.h"

namespace vz::test {

namespace {

int completions = 0;
// Static because query hands out its address; freeBuffer therefore has nothing to release.
SecPkgInfoA packageInfo{};

SECURITY_STATUS WINAPI acquire(SEC_CHAR *, SEC_CHAR *, unsigned long, void *, void *,
                               SEC_GET_KEY_FN, void *, PCredHandle credentials, PTimeStamp) {
  // These values are never read back here; they only differ from the 3 and 4 that initialize puts
  // into a context.
  credentials->dwLower = 1;
  credentials->dwUpper = 2;
  return SEC_E_OK;
}

SECURITY_STATUS WINAPI query(SEC_CHAR *, PSecPkgInfoA *info) {
  // Leaves room for the three-byte token, so a buffer of the announced size passes the check in
  // initialize.
  packageInfo.cbMaxToken = 16;
  *info = &packageInfo;
  return SEC_E_OK;
}

SECURITY_STATUS WINAPI freeBuffer(void *) { return SEC_E_OK; }

// Ignores the incoming context and input, so a first step and a later one answer alike. The token
// goes into the caller's own buffer.
SECURITY_STATUS WINAPI initialize(PCredHandle, PCtxtHandle, SEC_CHAR *, unsigned long,
                                  unsigned long, unsigned long, PSecBufferDesc, unsigned long,
                                  PCtxtHandle context, PSecBufferDesc output, unsigned long *,
                                  PTimeStamp) {
  context->dwLower = 3;
  context->dwUpper = 4;
  SecBuffer &token = output->pBuffers[0];
  // cbBuffer is the capacity on entry and the token's length on return, so it is checked before
  // the copy and set after it.
  if (token.cbBuffer < 3) return SEC_E_INSUFFICIENT_MEMORY;
  std::memcpy(token.pvBuffer, "abc", 3);
  token.cbBuffer = 3;
  return SEC_I_COMPLETE_NEEDED;
}

SECURITY_STATUS WINAPI complete(PCtxtHandle, PSecBufferDesc) {
  ++completions;
  return SEC_E_OK;
}

// Serves for both credentials and contexts, as SSPI declares the two handle pointers as the same
// type.
SECURITY_STATUS WINAPI onHandle(PCredHandle) { return SEC_E_OK; }

}  // namespace

bool completingPackage(void **entries, bool withCompletion) {
  using platform::functionToPointer;
  // Starting again from 0 lets each test count its own completions.
  completions = 0;
  entries[platform::kFreeCredentialsHandle] = functionToPointer(&onHandle);
  entries[platform::kAcquireCredentialsHandleA] = functionToPointer(&acquire);
  entries[platform::kQuerySecurityPackageInfoA] = functionToPointer(&query);
  entries[platform::kFreeContextBuffer] = functionToPointer(&freeBuffer);
  entries[platform::kInitializeSecurityContextA] = functionToPointer(&initialize);
  // Null stands for a package that offers no completion function, although initialize still asks
  // for completion.
  entries[platform::kCompleteAuthToken] = withCompletion ? functionToPointer(&complete) : nullptr;
  entries[platform::kEnumerateSecurityPackagesA] = nullptr;
  entries[platform::kDeleteSecurityContext] = functionToPointer(&onHandle);
  return true;
}

int completionsRun() { return completions; }

}  // namespace vz::test
