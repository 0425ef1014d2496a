// The Windows backend's pieces (CryptoAPI, CNG where CryptoAPI lacks an
// algorithm, Schannel), gathered into one table in windows_backend.cc.
#ifndef ZUZODOZ_WINDOWS_BACKEND_H
#define ZUZODOZ_WINDOWS_BACKEND_H

// CNG and CryptImportPublicKeyInfoEx2 are declared for Vista and later;
// zuzodoz.dll imports them (bcrypt.dll), so it needs Vista or later, while
// the update library still runs without it.
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600

#include <windows.h>
#include <wincrypt.h>

#include <string>

#include "../backend.h"

namespace zuzodoz {
namespace windows {

// Certificates.
bool parseCertificate(const unsigned char *der, std::size_t length, Certificate *out);
void freeCertificate(void *native);

// Trust.
int verifyCertificate(const Certificate &leaf, const std::vector<CertificateRef> &untrusted,
                      Purpose purpose, bool acceptTestCerts);

// Signatures.
void *verifierOpen(const Certificate &signer, const unsigned char *signature, std::size_t length);
bool verifierUpdate(void *verifier, const void *bytes, std::size_t length);
bool verifierFinal(void *verifier);
void verifierClose(void *verifier);

// TLS.
void *tlsOpen(const char *host);
int tlsHandshake(void *tls, RecordChannel &io, std::vector<std::string> *chain);
int tlsRead(void *tls, RecordChannel &io, void *buffer, int *count);
int tlsWrite(void *tls, RecordChannel &io, const void *buffer, int *count);
void tlsClose(void *tls);

// The certificates of the roots file beside this library, read once per
// process; a memory store, empty when there is no such file.
HCERTSTORE rootsFileStore();

// True when the encoded parameters of an EC public key name P-256.
bool isP256(const CRYPT_ALGORITHM_IDENTIFIER &algorithm);

}  // namespace windows
}  // namespace zuzodoz

#endif
