// Certificates parsed by OpenSSL into the fields that the entry points hand
// out.
#include <cctype>
#include <climits>
#include <cstring>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include "openssl_backend.h"

namespace zuzodoz {
namespace openssl {

namespace {

// A type OpenSSL knows gives its short name in lower case, so commonName comes out as "cn"; any
// other gives its dotted number. The result is empty when neither can be had, and readName then
// marks the field unusable.
std::string fieldName(const ASN1_OBJECT *object) {
  int nid = OBJ_obj2nid(object);
  const char *shortName = nid == NID_undef ? nullptr : OBJ_nid2sn(nid);
  std::string name;
  if (shortName != nullptr) {
    name = shortName;
  } else {
    char dotted[128];
    int length = OBJ_obj2txt(dotted, sizeof dotted, object, 1);
    // OBJ_obj2txt returns the length the whole text needs, so 128 or more means it was cut; the
    // name then stays empty rather than wrong.
    if (length > 0 && length < static_cast<int>(sizeof dotted)) name = dotted;
  }
  for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// Appends the entries in the certificate's order and keeps repeated types. One whose value can't
// be converted still gets its place, with usable false.
void readName(const X509_NAME *name, std::vector<NameField> *out) {
  int count = X509_NAME_entry_count(name);
  for (int i = 0; i < count; i++) {
    const X509_NAME_ENTRY *entry = X509_NAME_get_entry(name, i);
    NameField field{fieldName(X509_NAME_ENTRY_get_object(entry)), std::string(), false};
    unsigned char *utf8 = nullptr;
    int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
    if (length >= 0) {
      field.value.assign(reinterpret_cast<const char *>(utf8), static_cast<std::size_t>(length));
      // A NUL inside would cut the caller's text short of what was signed.
      field.usable = !field.name.empty() && field.value.find('\0') == std::string::npos;
      OPENSSL_free(utf8);
    }
    out->push_back(std::move(field));
  }
}

// Measures from a temporary time at 1970: 00:00:10 on 2 January 1970 gives 1 day and 10 seconds,
// so 86410. For earlier dates both parts are zero or negative, so the sum still holds. On failure
// *seconds is left alone.
bool secondsSinceEpoch(const ASN1_TIME *time, std::int64_t *seconds) {
  ASN1_TIME *epoch = ASN1_TIME_set(nullptr, 0);
  if (epoch == nullptr) return false;
  int days = 0, rest = 0;
  bool ok = ASN1_TIME_diff(&days, &rest, epoch, time) == 1;
  ASN1_TIME_free(epoch);
  if (ok) *seconds = static_cast<std::int64_t>(days) * 86400 + rest;
  return ok;
}

}  // namespace

bool parseCertificate(const unsigned char *der, std::size_t length, Certificate *out) {
  // d2i_X509 takes a signed long, so the length must fit before the cast.
  if (length > static_cast<std::size_t>(LONG_MAX)) return false;
  const unsigned char *next = der;
  X509 *certificate = d2i_X509(nullptr, &next, static_cast<long>(length));
  if (certificate == nullptr) {
    ERR_clear_error();
    return false;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  // Trailing bytes would make two different inputs the same certificate.
  bool ok = next == der + length &&
            secondsSinceEpoch(X509_get0_notBefore(certificate), &out->notBefore) &&
            secondsSinceEpoch(X509_get0_notAfter(certificate), &out->notAfter) &&
            X509_digest(certificate, EVP_sha1(), digest, &digestLength) == 1;
  if (!ok) {
    X509_free(certificate);
    ERR_clear_error();
    return false;
  }
  // The raw 20 bytes of the SHA-1 digest, not hex text.
  out->fingerprint.assign(reinterpret_cast<const char *>(digest), digestLength);
  const ASN1_INTEGER *serial = X509_get0_serialNumber(certificate);
  // Raw big-endian bytes without DER's padding: an encoded 00 80 gives the single byte 80.
  out->serial.assign(reinterpret_cast<const char *>(ASN1_STRING_get0_data(serial)),
                     static_cast<std::size_t>(ASN1_STRING_length(serial)));
  // The encoding counts from zero: a v3 certificate stores 2.
  out->version = static_cast<int>(X509_get_version(certificate)) + 1;
  readName(X509_get_issuer_name(certificate), &out->issuer);
  readName(X509_get_subject_name(certificate), &out->subject);
  // The X509 now belongs to *out, and freeCertificate must release it.
  out->native = certificate;
  return true;
}

void freeCertificate(void *native) { X509_free(static_cast<X509 *>(native)); }

}  // namespace openssl
}  // namespace zuzodoz
