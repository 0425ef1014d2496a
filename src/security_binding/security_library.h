// The binding of the security support library (zuzodoz), loaded at run time
// from the directory of this library. Without it a context has no security
// state: no SSL and no signature checks.
#ifndef VEZURU_SECURITY_BINDING_SECURITY_LIBRARY_H
#define VEZURU_SECURITY_BINDING_SECURITY_LIBRARY_H

#include <cstdint>
#include <memory>
#include <string>

#include "util/hash_table.h"
#include "util/text.h"

namespace vz {

namespace platform {
struct Library;
}

struct IoHandle;

// A decoded certificate: the library fills and reads it; the program reads
// only the two words it hands to vlm_verifyInit.
struct CertRecord {
  std::uint32_t words[19];
};
static_assert(sizeof(CertRecord) == 76, "CertRecord is 76 bytes");

// One certificate of a chain given to vlm_processCertChain.
struct CertChainInfo {
  std::uintptr_t reserved0;
  const char *commonName;
  const char *organization;
  const char *organizationalUnit;
  std::uintptr_t reserved4;
  unsigned char libraryPart[1044 - 5 * sizeof(std::uintptr_t)];
};

// The records of the SSL calls, passed by address; unnamed words are the
// library's.
struct SslInitRecord {
  void **sessionSlot;
  // Called with (length, buffer, address of the count, the handle given to
  // vlm_native_DoSSLHandShake); see sslReceiveCallback and sslSendCallback.
  int (*receiveCallback)(int length, void *buffer, int *count, IoHandle *handle);
  int (*sendCallback)(int length, const void *buffer, int *count, IoHandle *handle);
  std::uintptr_t unused[2];
};
struct SslTermRecord {
  void **session;
};
struct SslChainEntry {
  std::uint32_t length;
  const unsigned char *bytes;
};
struct SslHandshakeRecord {
  void **session;
  std::uintptr_t unused[2];
  SslChainEntry *chain;
  int chainCount;
};
struct SslIoRecord {
  void *session;
  void *buffer;
  int *count;
};
struct SslFlushRecord {
  void *session;
};

// The 27 entry points, in the library's order.
struct SecurityEntryPoints {
  void *(*verifyInit)(const void *signature, int length, std::uint32_t word36,
                      std::uint32_t word40);
  int (*verifyUpdate)(void *signature, const void *bytes, int length);
  int (*verifyFinal)(void *signature);
  void (*destroySignature)(void *signature);
  int (*b64Decode)(const void *input, int length, void *output,
                   int *outputLength, int capacity);
  int (*b64Encode)(const void *input, int length, void *output,
                   int *outputLength, int capacity);
  int (*decodeCertificate)(CertRecord *record, const void *bytes, int length,
                           int format, int flag);
  int (*processCertChain)(int count, CertChainInfo *chain,
                          CertRecord *records);
  int (*verifySignature)(CertRecord *record, const char *commonName,
                         const char *organization,
                         const char *organizationalUnit, int reserved1,
                         int reserved2, int purpose);
  int (*getVersion)(CertRecord *record);
  int (*getStartDate)(CertRecord *record);
  int (*getEndDate)(CertRecord *record);
  int (*getSerialNumber)(CertRecord *record, void *output, int *length,
                         int capacity);
  int (*getFingerPrint)(CertRecord *record, void *output, int *length,
                        int capacity);
  int (*getIssuerNameAVACount)(CertRecord *record, int *count);
  int (*getIssuerNameAVA)(CertRecord *record, int index, char *name,
                          int *nameLength, int nameCapacity, char *value,
                          int *valueLength, int valueCapacity);
  int (*getSubjectNameAVACount)(CertRecord *record, int *count);
  int (*getSubjectNameAVA)(CertRecord *record, int index, char *name,
                           int *nameLength, int nameCapacity, char *value,
                           int *valueLength, int valueCapacity);
  int (*getCertEncoding)(CertRecord *record, const unsigned char **bytes,
                         int *length);
  void (*acceptTestCerts)(int accept);
  int (*sslInit)(SslInitRecord *record, const char *host, int port);
  void (*sslTerm)(SslTermRecord *record);
  void (*sslFreeChain)(SslHandshakeRecord *record);
  int (*doSslHandshake)(SslHandshakeRecord *record, IoHandle *readHandle);
  int (*sslRead)(SslIoRecord *record);
  int (*sslWrite)(SslIoRecord *record);
  int (*sslFlush)(SslFlushRecord *record);
};

// The entry point names, in the order of SecurityEntryPoints.
extern const char *const kSecurityEntryPointNames[27];

// One update context's binding. Owned by the context; see securityUnload.
struct SecurityState {
  platform::Library *library;
  CertRecord signer;
  HashTable *subjectFields;
  HashTable *issuerFields;
  std::string scope = "/";  // of the last signature checked: "/" or "signed/"
  SecurityEntryPoints entry;
};

// Where the security library is looked for: the directory of the module
// that holds this library, and the platform's file name of "zuzodoz".
std::string securityLibraryPath();

// Binds the library at securityLibraryPath(). Null when it is missing or
// lacks an entry point; nothing is reported.
SecurityState *securityLoad();

// Binds the library at path. On failure returns null and, when missing is
// given, stores the name of the first entry point not found (empty when the
// library itself did not load).
SecurityState *securityLoadFrom(const char *path, std::string *missing);

// Frees the library, both field tables and the record. Null is allowed.
void securityUnload(SecurityState *state);
struct SecurityStateUnloader {
  void operator()(SecurityState *state) const { securityUnload(state); }
};
using UniqueSecurityState = std::unique_ptr<SecurityState, SecurityStateUnloader>;

void securityAcceptTestCertificates(SecurityState *state);

}  // namespace vz

#endif
