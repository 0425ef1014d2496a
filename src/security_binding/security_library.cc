#include "security_binding/security_library.h"

#include "platform/files.h"
#include "platform/function_cast.h"
#include "platform/module.h"

namespace vz {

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

// Binds the entry points one by one, in order; the first one missing stops
// the binding and is remembered.
class EntryPointBinder {
 public:
  explicit EntryPointBinder(platform::Library *library) : library_(library) {}

  template <typename Function>
  void bind(Function *slot) {
    if (!missing_.empty()) return;
    const char *name = kSecurityEntryPointNames[next_++];
    void *address = platform::librarySymbol(library_, name);
    if (address == nullptr) {
      missing_ = name;
      return;
    }
    *slot = platform::pointerToFunction<Function>(address);
  }

  const std::string &missing() const { return missing_; }

 private:
  platform::Library *library_;
  int next_ = 0;
  std::string missing_;
};

bool bindAll(platform::Library *library, SecurityEntryPoints *entry,
             std::string *missing) {
  EntryPointBinder binder(library);
  binder.bind(&entry->verifyInit);
  binder.bind(&entry->verifyUpdate);
  binder.bind(&entry->verifyFinal);
  binder.bind(&entry->destroySignature);
  binder.bind(&entry->b64Decode);
  binder.bind(&entry->b64Encode);
  binder.bind(&entry->decodeCertificate);
  binder.bind(&entry->processCertChain);
  binder.bind(&entry->verifySignature);
  binder.bind(&entry->getVersion);
  binder.bind(&entry->getStartDate);
  binder.bind(&entry->getEndDate);
  binder.bind(&entry->getSerialNumber);
  binder.bind(&entry->getFingerPrint);
  binder.bind(&entry->getIssuerNameAVACount);
  binder.bind(&entry->getIssuerNameAVA);
  binder.bind(&entry->getSubjectNameAVACount);
  binder.bind(&entry->getSubjectNameAVA);
  binder.bind(&entry->getCertEncoding);
  binder.bind(&entry->acceptTestCerts);
  binder.bind(&entry->sslInit);
  binder.bind(&entry->sslTerm);
  binder.bind(&entry->sslFreeChain);
  binder.bind(&entry->doSslHandshake);
  binder.bind(&entry->sslRead);
  binder.bind(&entry->sslWrite);
  binder.bind(&entry->sslFlush);
  if (missing != nullptr) *missing = binder.missing();
  return binder.missing().empty();
}

}  // namespace

std::string securityLibraryPath() {
  std::string module = platform::thisModulePath();
  std::size_t end = module.find_last_of(platform::pathSeparator());
  std::string directory =
      end == std::string::npos ? std::string() : module.substr(0, end + 1);
  return directory + platform::sharedLibraryFileName("zuzodoz");
}

SecurityState *securityLoad() {
  return securityLoadFrom(securityLibraryPath().c_str(), nullptr);
}

SecurityState *securityLoadFrom(const char *path, std::string *missing) {
  if (missing != nullptr) missing->clear();
  platform::Library *library = platform::libraryOpen(path);
  if (library == nullptr) return nullptr;
  SecurityEntryPoints entry{};
  if (!bindAll(library, &entry, missing)) {
    platform::libraryClose(library);
    return nullptr;
  }
  auto *state = new SecurityState{};
  state->library = library;
  state->subjectFields = hashCreateText();
  state->issuerFields = hashCreateText();
  state->entry = entry;
  return state;
}

void securityUnload(SecurityState *state) {
  if (state == nullptr) return;
  hashDestroy(state->subjectFields);
  hashDestroy(state->issuerFields);
  platform::libraryClose(state->library);
  delete state;
}

void securityAcceptTestCertificates(SecurityState *state) {
  if (state != nullptr) state->entry.acceptTestCerts(1);
}

}  // namespace vz
