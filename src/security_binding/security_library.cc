/*
 * Loads the security library that sits beside the program's own module and binds its functions
 * into a table of typed pointers. securityLoadFrom asks for the addresses by name, fillEntryPoints
 * casts them into the table, and the resulting SecurityState owns the open library and two name
 * tables until securityUnload. certDecode and channelVerify call the library through that state.
 */
#include "security_binding/security_library.h"

#include <type_traits>

#include "platform/files.h"
#include "platform/function_cast.h"
#include "platform/module.h"

namespace vz {

// Position links this list to fillEntryPoints: the fifth name, vlm_B64Decode, must match the fifth
// fill, b64Decode. A new entry point needs its name and its fill at the same place, and a higher
// kSecurityEntryPointCount.
const char *const kSecurityEntryPointNames[27] = {
    "vlm_verifyInit",
    "vlm_verifyUpdate",
    "vlm_verifyFinal",
    "vlm_destroySignature",
    "vlm_B64Decode",
    "vlm_B64Encode",
    "vlm_decodeCertificate",
    "vlm_processCertChain",
    "vlm_verifySignature",
    "vlm_getVersion",
    "vlm_getStartDate",
    "vlm_getEndDate",
    "vlm_getSerialNumber",
    "vlm_getFingerPrint",
    "vlm_getIssuerNameAVACount",
    "vlm_getIssuerNameAVA",
    "vlm_getSubjectNameAVACount",
    "vlm_getSubjectNameAVA",
    "vlm_getCertEncoding",
    "vlm_acceptTestCerts",
    "vlm_native_SSLInit",
    "vlm_native_SSLTerm",
    "vlm_native_SSLFreeChain",
    "vlm_native_DoSSLHandShake",
    "vlm_native_SSLRead",
    "vlm_native_SSLWrite",
    "vlm_native_SSLFlush",
};

namespace {

constexpr int kSecurityEntryPointCount = 27;

// Fills the table, field by field in the order of the names, from the
// addresses bound for them.
void fillEntryPoints(void *const *addresses, SecurityEntryPoints *entry) {
  int next = 0;
  // The slot's own type picks the function type of the cast, and each call takes the next address.
  // Swapped fill lines would still compile and bind the wrong function.
  auto fill = [&](auto *slot) {
    *slot = platform::pointerToFunction<std::remove_pointer_t<decltype(slot)>>(
        addresses[next++]);
  };
  fill(&entry->verifyInit);
  fill(&entry->verifyUpdate);
  fill(&entry->verifyFinal);
  fill(&entry->destroySignature);
  fill(&entry->b64Decode);
  fill(&entry->b64Encode);
  fill(&entry->decodeCertificate);
  fill(&entry->processCertChain);
  fill(&entry->verifySignature);
  fill(&entry->getVersion);
  fill(&entry->getStartDate);
  fill(&entry->getEndDate);
  fill(&entry->getSerialNumber);
  fill(&entry->getFingerPrint);
  fill(&entry->getIssuerNameAVACount);
  fill(&entry->getIssuerNameAVA);
  fill(&entry->getSubjectNameAVACount);
  fill(&entry->getSubjectNameAVA);
  fill(&entry->getCertEncoding);
  fill(&entry->acceptTestCerts);
  fill(&entry->sslInit);
  fill(&entry->sslTerm);
  fill(&entry->sslFreeChain);
  fill(&entry->doSslHandshake);
  fill(&entry->sslRead);
  fill(&entry->sslWrite);
  fill(&entry->sslFlush);
}

}  // namespace

std::string securityLibraryPath() {
  std::string module = platform::thisModulePath();
  // Cuts after the last separator and keeps it: with "/" as separator, "/opt/app/main" gives
  // "/opt/app/". A path without a separator leaves just the file name.
  std::size_t end = module.find_last_of(platform::pathSeparator());
  std::string directory =
      end == std::string::npos ? std::string() : module.substr(0, end + 1);
  return directory + platform::sharedLibraryFileName("zuzodoz");
}

SecurityState *securityLoad() {
  return securityLoadFrom(securityLibraryPath().c_str(), nullptr);
}

SecurityState *securityLoadFrom(const char *path, std::string *missing) {
  // Every entry point is required.
  platform::SymbolRequest requests[kSecurityEntryPointCount];
  for (int i = 0; i < kSecurityEntryPointCount; ++i) {
    requests[i] = platform::SymbolRequest{kSecurityEntryPointNames[i], false};
  }
  void *addresses[kSecurityEntryPointCount] = {};
  platform::Library *library = platform::bindLibrary(
      path, requests, kSecurityEntryPointCount, addresses, missing);
  // No state or tables have been created yet, so there are none to release. signatureGate takes a
  // null state as running without a security library.
  if (library == nullptr) return nullptr;
  SecurityEntryPoints entry{};
  fillEntryPoints(addresses, &entry);
  auto *state = new SecurityState{};
  state->library = library;
  state->subjectFields = hashCreateText();
  state->issuerFields = hashCreateText();
  state->entry = entry;
  return state;
}

// The pointers in entry lead into the library, so no copy of them may be called after this.
void securityUnload(SecurityState *state) {
  if (state == nullptr) return;
  hashDestroy(state->subjectFields);
  hashDestroy(state->issuerFields);
  platform::libraryClose(state->library);
  delete state;
}

// Does nothing for a null state, so it can follow a failed load.
void securityAcceptTestCertificates(SecurityState *state) {
  if (state != nullptr) state->entry.acceptTestCerts(1);
}

}  // namespace vz
