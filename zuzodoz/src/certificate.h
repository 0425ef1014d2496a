// Decoded certificates. The update library keeps only a 76-byte record per
// certificate and never says when it is done with one, so the certificates
// themselves live here, in one store shared by every caller of the library:
// a record names its certificate by id, the same bytes always decode to the
// same entry, and the least recently used entry goes when the store is full.
// A record whose entry has gone reads as not decoded.
#ifndef ZUZODOZ_CERTIFICATE_H
#define ZUZODOZ_CERTIFICATE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "records.h"

namespace zuzodoz {

// One attribute of a distinguished name: the lower-case short name ("cn",
// "o", "ou", "c", ...; the dotted OID when it has none) and the value in
// UTF-8. usable is false when the value cannot be handed out as a text (it
// holds a NUL byte or could not be converted).
struct NameField {
  std::string name;
  std::string value;
  bool usable;
};

struct Certificate {
  std::uint64_t id = 0;
  std::string der;
  std::vector<NameField> issuer;
  std::vector<NameField> subject;
  std::int64_t notBefore = 0;  // seconds since 1970
  std::int64_t notAfter = 0;
  std::string serial;       // big-endian magnitude, as `openssl x509 -serial` prints it
  std::string fingerprint;  // SHA-1 of der
  int version = 0;          // 1, 2 or 3
  void *native = nullptr;   // the backend's parsed certificate

  Certificate() = default;
  Certificate(const Certificate &) = delete;
  Certificate &operator=(const Certificate &) = delete;
  ~Certificate();
};

using CertificateRef = std::shared_ptr<const Certificate>;

// Decodes one DER certificate (all of the bytes) and binds record to it.
// 0, or -1 with record untouched.
int storeDecode(CertRecord *record, const unsigned char *der, std::size_t length);

// The certificate a record names, or null (never decoded, or gone).
CertificateRef storeFind(const CertRecord *record);
CertificateRef storeFindId(std::uint64_t id);

// The intermediates that the calling thread offered last with
// vlm_processCertChain; taking them clears them.
void storeOfferChain(std::vector<CertificateRef> chain);
std::vector<CertificateRef> storeTakeChain();

// Drops every certificate and offered chain: a fuzzer ends each input with
// nothing held, so that what an input leaks is told from what the store
// keeps.
void storeClear();

}  // namespace zuzodoz

#endif
