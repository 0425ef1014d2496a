// The Windows backend's table, and the roots file it reads once.
#include "windows_backend.h"

#include <cstring>

#include "../text_forms.h"

namespace zuzodoz {

namespace windows {

namespace {

// Trusted besides the system's roots, when it is there: PEM certificates.
constexpr wchar_t kRootsFileName[] = L"zuzodoz-roots.pem";

// There is nothing to set up, but the table needs an entry, and libraryDirectory uses this
// function's address to find its own module.
void initialize() {}

// The directory of this library, with its trailing '\\'; empty when unknown.
std::wstring libraryDirectory() {
  HMODULE self = nullptr;
  // FROM_ADDRESS makes the second argument an address inside the module instead of a name.
  // UNCHANGED_REFCOUNT takes no reference, so self needs no FreeLibrary.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&initialize), &self)) {
    return std::wstring();
  }
  wchar_t path[MAX_PATH + 1];
  DWORD length = GetModuleFileNameW(self, path, MAX_PATH + 1);
  // A path that does not fit is cut and reported as the full buffer size, MAX_PATH + 1, so a
  // length above MAX_PATH means a truncated path.
  if (length == 0 || length > MAX_PATH) return std::wstring();
  std::wstring directory(path, length);
  std::size_t slash = directory.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : directory.substr(0, slash + 1);
}

// A file that cannot be opened gives the same empty string as an empty file, so a missing roots
// file simply adds no certificates.
std::string readWholeFile(const std::wstring &path) {
  std::string bytes;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  char buffer[8192];
  DWORD count = 0;
  // At the end of the file ReadFile succeeds with a count of 0, so both conditions are needed to
  // stop.
  while (ReadFile(file, buffer, sizeof buffer, &count, nullptr) && count > 0) {
    bytes.append(buffer, count);
  }
  CloseHandle(file);
  return bytes;
}

// Every "-----BEGIN CERTIFICATE-----" block of text, into store; a block
// that does not decode is left out.
void addPemCertificates(HCERTSTORE store, const std::string &text) {
  static const char kBegin[] = "-----BEGIN CERTIFICATE-----";
  static const char kEnd[] = "-----END CERTIFICATE-----";
  std::size_t at = 0;
  for (;;) {
    std::size_t begin = text.find(kBegin, at);
    if (begin == std::string::npos) return;
    std::size_t end = text.find(kEnd, begin);
    if (end == std::string::npos) return;
    // Moving past the END marker keeps it inside the span that certificateTextToDer needs, and
    // lets the next search start after this block.
    end += std::strlen(kEnd);
    std::string der;
    if (certificateTextToDer(text.data() + begin, end - begin, &der)) {
      // USE_EXISTING keeps a certificate listed twice from being stored twice. The null last
      // argument asks for no context back, so there is none to free.
      CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                       reinterpret_cast<const BYTE *>(der.data()),
                                       static_cast<DWORD>(der.size()),
                                       CERT_STORE_ADD_USE_EXISTING, nullptr);
    }
    at = end;
  }
}

// Owns the memory store and fills it once, in the constructor. The store stays empty when the
// directory is unknown or the file is absent, and is null only when it could not be opened.
class RootsFile {
 public:
  RootsFile() {
    store_ = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    std::wstring directory = libraryDirectory();
    if (store_ != nullptr && !directory.empty()) {
      addPemCertificates(store_, readWholeFile(directory + kRootsFileName));
    }
  }
  ~RootsFile() {
    if (store_ != nullptr) CertCloseStore(store_, 0);
  }
  // A copy would close the same store handle a second time.
  RootsFile(const RootsFile &) = delete;
  RootsFile &operator=(const RootsFile &) = delete;

  HCERTSTORE store() const { return store_; }

 private:
  HCERTSTORE store_;
};

}  // namespace

HCERTSTORE rootsFileStore() {
  // Built on the first call, and C++ makes concurrent first callers wait for it. Callers borrow
  // the handle and must not close it; later edits to the file have no effect in this process.
  static RootsFile instance;
  return instance.store();
}

bool isP256(const CRYPT_ALGORITHM_IDENTIFIER &algorithm) {
  // The parameters are the curve's OID in DER: 1.2.840.10045.3.1.7.
  static const BYTE kP256[] = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
  // The size is compared before the bytes, so memcmp reads just the ten that are there. Parameters
  // that spell out a curve instead of naming it do not match.
  return algorithm.pszObjId != nullptr && std::strcmp(algorithm.pszObjId, szOID_ECC_PUBLIC_KEY) == 0 &&
         algorithm.Parameters.cbData == sizeof kP256 &&
         std::memcmp(algorithm.Parameters.pbData, kP256, sizeof kP256) == 0;
}

}  // namespace windows

const SecurityBackend &securityBackend() {
  // The entries are matched to the fields of SecurityBackend by position; the name comments are
  // not checked by the compiler, so a new or moved field needs the same change here.
  static const SecurityBackend kWindows = {
      /* name */ "windows",
      /* initialize */ windows::initialize,
      /* parseCertificate */ windows::parseCertificate,
      /* freeCertificate */ windows::freeCertificate,
      /* verifyCertificate */ windows::verifyCertificate,
      /* verifierOpen */ windows::verifierOpen,
      /* verifierUpdate */ windows::verifierUpdate,
      /* verifierFinal */ windows::verifierFinal,
      /* verifierClose */ windows::verifierClose,
      /* tlsOpen */ windows::tlsOpen,
      /* tlsHandshake */ windows::tlsHandshake,
      /* tlsRead */ windows::tlsRead,
      /* tlsWrite */ windows::tlsWrite,
      /* tlsClose */ windows::tlsClose,
  };
  return kWindows;
}

}  // namespace zuzodoz
