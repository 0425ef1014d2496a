// One crypto and TLS backend: a table of operations that the entry points
// call and that each platform's backend fills once (OpenSSL here; the
// Windows crypto API and Schannel for zuzodoz.dll). Everything above the
// table is shared: the records, Base64, the certificate store, the text
// forms of certificates and the TLS record framing.
#ifndef ZUZODOZ_BACKEND_H
#define ZUZODOZ_BACKEND_H

#include <cstddef>
#include <string>
#include <vector>

#include "certificate.h"
#include "record_channel.h"

namespace zuzodoz {

// What vlm_verifySignature checks a certificate for.
enum class Purpose { kSslServer, kCodeSigning };

struct SecurityBackend {
  const char *name;

  // Starts the crypto library; called once, before anything else.
  void (*initialize)();

  // Certificates. parseCertificate fills every field of out but id and der
  // from exactly length bytes of DER; false when they are not one
  // certificate.
  bool (*parseCertificate)(const unsigned char *der, std::size_t length, Certificate *out);
  void (*freeCertificate)(void *native);

  // 0 when leaf chains up to a trusted root (the system's, or the roots
  // file beside this library; with acceptTestCerts also a self-signed one),
  // every certificate of the chain is valid now and the leaf may be used for
  // purpose. untrusted: intermediates that may complete the chain.
  int (*verifyCertificate)(const Certificate &leaf, const std::vector<CertificateRef> &untrusted,
                           Purpose purpose, bool acceptTestCerts);

  // Signatures with the public key of a certificate over content fed in
  // pieces. verifierOpen gives null for a key or signature it cannot use;
  // verifierFinal is true for a valid signature.
  void *(*verifierOpen)(const Certificate &signer, const unsigned char *signature,
                        std::size_t length);
  bool (*verifierUpdate)(void *verifier, const void *bytes, std::size_t length);
  bool (*verifierFinal)(void *verifier);
  void (*verifierClose)(void *verifier);

  // TLS 1.2 and 1.3 client sessions over a RecordChannel; host is sent as
  // SNI when it is a name. The handshake does not judge the server's
  // certificates: it returns the chain (DER, the server's first) for the
  // caller's own check. Read and write: 0 with count updated (in: the
  // buffer's length), else failure; a read at the end of the stream fails.
  void *(*tlsOpen)(const char *host);
  int (*tlsHandshake)(void *tls, RecordChannel &io, std::vector<std::string> *chain);
  int (*tlsRead)(void *tls, RecordChannel &io, void *buffer, int *count);
  int (*tlsWrite)(void *tls, RecordChannel &io, const void *buffer, int *count);
  void (*tlsClose)(void *tls);
};

// The backend built into this library.
const SecurityBackend &securityBackend();

}  // namespace zuzodoz

#endif
