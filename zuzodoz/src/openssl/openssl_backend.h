// The OpenSSL backend's pieces, gathered into one table in
// openssl_backend.cc.
#ifndef ZUZODOZ_OPENSSL_BACKEND_H
#define ZUZODOZ_OPENSSL_BACKEND_H

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "../backend.h"

namespace zuzodoz {
namespace openssl {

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

// The process-wide objects, made on first use: the client context of every
// session, and the trust store (the system's roots and the roots file
// beside this library).
SSL_CTX *clientContext();
X509_STORE *trustStore();

}  // namespace openssl
}  // namespace zuzodoz

#endif
