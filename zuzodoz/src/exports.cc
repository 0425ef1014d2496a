// The 27 entry points that the update library binds by name. Each checks
// its arguments, does its work through the certificate store and the
// backend's table, and lets no exception out.
//
// Sections: export macro; signatures; Base64; certificates; trust; TLS.
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "backend.h"
#include "certificate.h"
#include "entry_points.h"
#include "records.h"
#include "text_forms.h"

// The export list is zuzodoz.def; the names stay undecorated C names.
#define ZUZODOZ_EXPORT extern "C"

using namespace zuzodoz;

namespace {

// Largest input that we take from the caller in one call; a certificate or a
// signature is a few kilobytes.
constexpr int kMaxCertificateBytes = 1 << 20;
constexpr int kMaxSignatureBytes = 4096;

std::atomic<bool> acceptTestCertificates{false};

struct Verifier {
  void *backend;
  bool finished;
};

struct Session {
  ReceiveCallback receive;
  SendCallback send;
  void *handle;  // the read handle given to the handshake
  void *tls;
};

// Runs body; a thrown exception (out of memory) becomes failure.
template <typename Body>
int guarded(Body body) {
  try {
    return body();
  } catch (...) {
    return -1;
  }
}

int copyBytes(const std::string &bytes, void *output, int *length, int capacity) {
  if (output == nullptr || length == nullptr || capacity < 0) return -1;
  if (bytes.size() > static_cast<std::size_t>(capacity)) return -1;
  std::memcpy(output, bytes.data(), bytes.size());
  *length = static_cast<int>(bytes.size());
  return 0;
}

int clampSeconds(std::int64_t seconds) {
  if (seconds > INT_MAX) return INT_MAX;
  if (seconds < INT_MIN) return INT_MIN;
  return static_cast<int>(seconds);
}

int nameFieldCount(CertRecord *record, bool issuer, int *count) {
  if (count == nullptr) return -1;
  CertificateRef certificate = storeFind(record);
  if (certificate == nullptr) return -1;
  *count = static_cast<int>((issuer ? certificate->issuer : certificate->subject).size());
  return 0;
}

// Copies one text with its terminator; the length leaves the terminator out,
// so the text must be shorter than the capacity.
bool copyText(const std::string &text, char *output, int *length, int capacity) {
  if (output == nullptr || length == nullptr || capacity < 1) return false;
  if (text.size() >= static_cast<std::size_t>(capacity)) return false;
  std::memcpy(output, text.data(), text.size());
  output[text.size()] = '\0';
  *length = static_cast<int>(text.size());
  return true;
}

int nameField(CertRecord *record, bool issuer, int index, char *name, int *nameLength,
              int nameCapacity, char *value, int *valueLength, int valueCapacity) {
  CertificateRef certificate = storeFind(record);
  if (certificate == nullptr) return -1;
  const std::vector<NameField> &fields = issuer ? certificate->issuer : certificate->subject;
  if (index < 0 || static_cast<std::size_t>(index) >= fields.size()) return -1;
  const NameField &field = fields[static_cast<std::size_t>(index)];
  if (!field.usable) return -1;
  int nameCount = 0, valueCount = 0;
  if (!copyText(field.name, name, &nameCount, nameCapacity) ||
      !copyText(field.value, value, &valueCount, valueCapacity)) {
    return -1;
  }
  *nameLength = nameCount;
  *valueLength = valueCount;
  return 0;
}

Session *sessionOf(void *session) { return static_cast<Session *>(session); }

}  // namespace

// --- Signatures ------------------------------------------------------------

ZUZODOZ_EXPORT void *vlm_verifyInit(const void *signature, int length, std::uint32_t idLow,
                                    std::uint32_t idHigh) {
  if (signature == nullptr || length < 1 || length > kMaxSignatureBytes) return nullptr;
  try {
    CertificateRef signer =
        storeFindId(static_cast<std::uint64_t>(idLow) | static_cast<std::uint64_t>(idHigh) << 32);
    if (signer == nullptr) return nullptr;
    void *backend = securityBackend().verifierOpen(
        *signer, static_cast<const unsigned char *>(signature), static_cast<std::size_t>(length));
    if (backend == nullptr) return nullptr;
    Verifier *verifier = new (std::nothrow) Verifier{backend, false};
    if (verifier == nullptr) securityBackend().verifierClose(backend);
    return verifier;
  } catch (...) {
    return nullptr;
  }
}

ZUZODOZ_EXPORT int vlm_verifyUpdate(void *signature, const void *bytes, int length) {
  auto *verifier = static_cast<Verifier *>(signature);
  if (verifier == nullptr || verifier->finished || length < 0) return -1;
  if (length == 0) return 0;
  if (bytes == nullptr) return -1;
  return securityBackend().verifierUpdate(verifier->backend, bytes, static_cast<std::size_t>(length))
             ? 0
             : -1;
}

ZUZODOZ_EXPORT int vlm_verifyFinal(void *signature) {
  auto *verifier = static_cast<Verifier *>(signature);
  if (verifier == nullptr || verifier->finished) return -1;
  verifier->finished = true;
  return securityBackend().verifierFinal(verifier->backend) ? 0 : 1;
}

ZUZODOZ_EXPORT void vlm_destroySignature(void *signature) {
  auto *verifier = static_cast<Verifier *>(signature);
  if (verifier == nullptr) return;
  securityBackend().verifierClose(verifier->backend);
  delete verifier;
}

// --- Base64 ------------------------------------------------------------------

ZUZODOZ_EXPORT int vlm_B64Decode(const void *input, int length, void *output, int *outputLength,
                                 int capacity) {
  if (input == nullptr || length < 0) return -1;
  return guarded([&] {
    std::string bytes;
    if (!base64Decode(static_cast<const char *>(input), static_cast<std::size_t>(length), &bytes)) {
      return -1;
    }
    return copyBytes(bytes, output, outputLength, capacity);
  });
}

ZUZODOZ_EXPORT int vlm_B64Encode(const void *input, int length, void *output, int *outputLength,
                                 int capacity) {
  if (input == nullptr || length < 0) return -1;
  return guarded([&] {
    return copyBytes(base64Encode(static_cast<const unsigned char *>(input),
                                  static_cast<std::size_t>(length)),
                     output, outputLength, capacity);
  });
}

// --- Certificates --------------------------------------------------------------

// flag: always 1 from the update library; it carries nothing.
ZUZODOZ_EXPORT int vlm_decodeCertificate(CertRecord *record, const void *bytes, int length,
                                         int format, int flag) {
  (void)flag;
  if (record == nullptr || bytes == nullptr || length < 1 || length > kMaxCertificateBytes) {
    return -1;
  }
  return guarded([&] {
    const auto *input = static_cast<const unsigned char *>(bytes);
    if (format == kFormatDer) return storeDecode(record, input, static_cast<std::size_t>(length));
    if (format != kFormatText) return -1;
    std::string der;
    if (!certificateTextToDer(static_cast<const char *>(bytes), static_cast<std::size_t>(length),
                              &der)) {
      return -1;
    }
    return storeDecode(record, reinterpret_cast<const unsigned char *>(der.data()), der.size());
  });
}

ZUZODOZ_EXPORT int vlm_getVersion(CertRecord *record) {
  return guarded([&] {
    CertificateRef certificate = storeFind(record);
    return certificate == nullptr ? -1 : certificate->version;
  });
}

ZUZODOZ_EXPORT int vlm_getStartDate(CertRecord *record) {
  return guarded([&] {
    CertificateRef certificate = storeFind(record);
    return certificate == nullptr ? 0 : clampSeconds(certificate->notBefore);
  });
}

ZUZODOZ_EXPORT int vlm_getEndDate(CertRecord *record) {
  return guarded([&] {
    CertificateRef certificate = storeFind(record);
    return certificate == nullptr ? 0 : clampSeconds(certificate->notAfter);
  });
}

ZUZODOZ_EXPORT int vlm_getSerialNumber(CertRecord *record, void *output, int *length,
                                       int capacity) {
  return guarded([&] {
    CertificateRef certificate = storeFind(record);
    return certificate == nullptr ? -1 : copyBytes(certificate->serial, output, length, capacity);
  });
}

ZUZODOZ_EXPORT int vlm_getFingerPrint(CertRecord *record, void *output, int *length,
                                      int capacity) {
  return guarded([&] {
    CertificateRef certificate = storeFind(record);
    return certificate == nullptr ? -1
                                  : copyBytes(certificate->fingerprint, output, length, capacity);
  });
}

ZUZODOZ_EXPORT int vlm_getIssuerNameAVACount(CertRecord *record, int *count) {
  return guarded([&] { return nameFieldCount(record, true, count); });
}

ZUZODOZ_EXPORT int vlm_getSubjectNameAVACount(CertRecord *record, int *count) {
  return guarded([&] { return nameFieldCount(record, false, count); });
}

ZUZODOZ_EXPORT int vlm_getIssuerNameAVA(CertRecord *record, int index, char *name,
                                        int *nameLength, int nameCapacity, char *value,
                                        int *valueLength, int valueCapacity) {
  return guarded([&] {
    return nameField(record, true, index, name, nameLength, nameCapacity, value, valueLength,
                     valueCapacity);
  });
}

ZUZODOZ_EXPORT int vlm_getSubjectNameAVA(CertRecord *record, int index, char *name,
                                         int *nameLength, int nameCapacity, char *value,
                                         int *valueLength, int valueCapacity) {
  return guarded([&] {
    return nameField(record, false, index, name, nameLength, nameCapacity, value, valueLength,
                     valueCapacity);
  });
}

// The bytes belong to the certificate store and stay valid while the
// certificate is in it.
ZUZODOZ_EXPORT int vlm_getCertEncoding(CertRecord *record, const unsigned char **bytes,
                                       int *length) {
  if (bytes == nullptr || length == nullptr) return -1;
  return guarded([&] {
    CertificateRef certificate = storeFind(record);
    if (certificate == nullptr) return -1;
    *bytes = reinterpret_cast<const unsigned char *>(certificate->der.data());
    *length = static_cast<int>(certificate->der.size());
    return 0;
  });
}

// --- Trust ---------------------------------------------------------------------

// Offers the chain's certificates as intermediates to this thread's next
// vlm_verifySignature. The infos' name texts are not needed.
ZUZODOZ_EXPORT int vlm_processCertChain(int count, CertChainInfo *chain, CertRecord *records) {
  (void)chain;
  if (count < 0 || (count > 0 && records == nullptr)) return -1;
  return guarded([&] {
    std::vector<CertificateRef> certificates;
    for (int i = 0; i < count; i++) {
      CertificateRef certificate = storeFind(&records[i]);
      if (certificate == nullptr) return -1;
      certificates.push_back(std::move(certificate));
    }
    storeOfferChain(std::move(certificates));
    return 0;
  });
}

// The issuer texts and the two reserved words are not needed: the chain is
// built from the certificates themselves.
ZUZODOZ_EXPORT int vlm_verifySignature(CertRecord *record, const char *commonName,
                                       const char *organization, const char *organizationalUnit,
                                       int reserved1, int reserved2, int purpose) {
  (void)commonName;
  (void)organization;
  (void)organizationalUnit;
  (void)reserved1;
  (void)reserved2;
  return guarded([&] {
    std::vector<CertificateRef> offered = storeTakeChain();
    CertificateRef leaf = storeFind(record);
    if (leaf == nullptr) return -1;
    Purpose checked;
    if (purpose == kPurposeSslServer) {
      checked = Purpose::kSslServer;
    } else if (purpose == kPurposeCodeSigning) {
      checked = Purpose::kCodeSigning;
    } else {
      return -1;
    }
    return securityBackend().verifyCertificate(*leaf, offered, checked,
                                               acceptTestCertificates.load()) == 0
               ? 0
               : -1;
  });
}

// Non-zero: self-signed certificates and roots that are not trusted but
// come with the chain are accepted as trust anchors; every other check
// stays. Zero turns that off again. It holds for the whole process.
ZUZODOZ_EXPORT void vlm_acceptTestCerts(int accept) { acceptTestCertificates.store(accept != 0); }

// --- TLS -------------------------------------------------------------------------

// The port is not needed: the session runs over the caller's connection.
ZUZODOZ_EXPORT int vlm_native_SSLInit(SslInitRecord *record, const char *host, int port) {
  (void)port;
  if (record == nullptr || record->sessionSlot == nullptr || record->receive == nullptr ||
      record->send == nullptr || host == nullptr) {
    return -1;
  }
  return guarded([&] {
    void *tls = securityBackend().tlsOpen(host);
    if (tls == nullptr) return -1;
    Session *session = new (std::nothrow) Session{record->receive, record->send, nullptr, tls};
    if (session == nullptr) {
      securityBackend().tlsClose(tls);
      return -1;
    }
    *record->sessionSlot = session;
    return 0;
  });
}

// Frees the session without a word to the peer: the caller's handles may
// already be gone.
ZUZODOZ_EXPORT void vlm_native_SSLTerm(SslTermRecord *record) {
  if (record == nullptr || record->session == nullptr || *record->session == nullptr) return;
  Session *session = sessionOf(*record->session);
  securityBackend().tlsClose(session->tls);
  delete session;
  *record->session = nullptr;
}

ZUZODOZ_EXPORT void vlm_native_SSLFreeChain(SslHandshakeRecord *record) {
  if (record == nullptr) return;
  std::free(record->chain);
  record->chain = nullptr;
  record->chainCount = 0;
}

namespace {

// The chain as the caller reads it: one block holding the entries and then
// the certificates' bytes, freed with vlm_native_SSLFreeChain.
SslChainEntry *packChain(const std::vector<std::string> &chain) {
  std::size_t size = chain.size() * sizeof(SslChainEntry);
  for (const std::string &der : chain) size += der.size();
  auto *entries = static_cast<SslChainEntry *>(std::malloc(size));
  if (entries == nullptr) return nullptr;
  auto *bytes = reinterpret_cast<unsigned char *>(entries + chain.size());
  for (std::size_t i = 0; i < chain.size(); i++) {
    std::memcpy(bytes, chain[i].data(), chain[i].size());
    entries[i] = SslChainEntry{static_cast<std::uint32_t>(chain[i].size()), bytes};
    bytes += chain[i].size();
  }
  return entries;
}

}  // namespace

// 0 with the server's chain in the record; otherwise the callback's failure
// (kPeerNotTls when the server answered in plain HTTP) or -1, and no chain.
ZUZODOZ_EXPORT int vlm_native_DoSSLHandShake(SslHandshakeRecord *record, void *readHandle) {
  if (record == nullptr || record->session == nullptr || *record->session == nullptr) return -1;
  record->chain = nullptr;
  record->chainCount = 0;
  Session *session = sessionOf(*record->session);
  session->handle = readHandle;
  return guarded([&] {
    RecordChannel io(session->receive, session->send, session->handle);
    std::vector<std::string> chain;
    if (securityBackend().tlsHandshake(session->tls, io, &chain) != 0) {
      return io.lastFailure() != 0 ? io.lastFailure() : -1;
    }
    if (chain.empty()) return -1;
    SslChainEntry *entries = packChain(chain);
    if (entries == nullptr) return -1;
    record->chain = entries;
    record->chainCount = static_cast<int>(chain.size());
    return 0;
  });
}

namespace {

using Transfer = int (*)(void *tls, RecordChannel &io, SslIoRecord *record);

int transferThrough(SslIoRecord *record, Transfer transfer) {
  if (record == nullptr || record->session == nullptr || record->count == nullptr) return -1;
  Session *session = sessionOf(record->session);
  if (*record->count < 0 || (*record->count > 0 && record->buffer == nullptr)) return -1;
  return guarded([&] {
    RecordChannel io(session->receive, session->send, session->handle);
    return transfer(session->tls, io, record);
  });
}

}  // namespace

ZUZODOZ_EXPORT int vlm_native_SSLRead(SslIoRecord *record) {
  return transferThrough(record, [](void *tls, RecordChannel &io, SslIoRecord *r) {
    return securityBackend().tlsRead(tls, io, r->buffer, r->count);
  });
}

ZUZODOZ_EXPORT int vlm_native_SSLWrite(SslIoRecord *record) {
  return transferThrough(record, [](void *tls, RecordChannel &io, SslIoRecord *r) {
    return securityBackend().tlsWrite(tls, io, r->buffer, r->count);
  });
}

// Writes go out at once, so there is nothing to flush.
ZUZODOZ_EXPORT int vlm_native_SSLFlush(SslFlushRecord *record) {
  return record != nullptr && record->session != nullptr ? 0 : -1;
}
