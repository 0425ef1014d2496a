// Signatures over content fed in pieces: SHA-256, then RSA (PKCS#1 v1.5, or
// PSS with a 32-byte salt and MGF1 with SHA-256) or ECDSA on P-256 with the
// signature in DER, as `openssl dgst -sha256 -sign` writes them.
#include <cstring>
#include <new>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "openssl_backend.h"

namespace zuzodoz {
namespace openssl {

namespace {

// Owns key and digest until verifierClose. The signature is copied at opening because it is first
// needed in verifierFinal, after all the content.
struct Verifier {
  EVP_PKEY *key;
  EVP_MD_CTX *digest;
  std::string signature;
};

// Compares with OpenSSL's own name for P-256. A key without a group name, or with one too long for
// the buffer, counts as another curve.
bool isP256(EVP_PKEY *key) {
  char group[64];
  std::size_t length = 0;
  return EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                        &length) == 1 &&
         std::strcmp(group, "prime256v1") == 0;
}

// One check of the signature over digest; pss selects the RSA padding.
bool signatureHolds(const Verifier &v, const unsigned char *digest, std::size_t digestLength,
                    bool pss) {
  // EVP_PKEY_verify takes a finished digest and hashes nothing itself; naming SHA-256 tells it
  // which hash the signature must be bound to.
  EVP_PKEY_CTX *context = EVP_PKEY_CTX_new(v.key, nullptr);
  if (context == nullptr) return false;
  bool ok = EVP_PKEY_verify_init(context) == 1 &&
            EVP_PKEY_CTX_set_signature_md(context, EVP_sha256()) == 1;
  if (ok && EVP_PKEY_get_base_id(v.key) == EVP_PKEY_RSA) {
    if (pss) {
      // The salt length is fixed to the digest's 32 bytes, so a PSS signature with any other salt
      // length fails.
      ok = EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PSS_PADDING) == 1 &&
           EVP_PKEY_CTX_set_rsa_pss_saltlen(context, RSA_PSS_SALTLEN_DIGEST) == 1 &&
           EVP_PKEY_CTX_set_rsa_mgf1_md(context, EVP_sha256()) == 1;
    } else {
      ok = EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1;
    }
  }
  ok = ok && EVP_PKEY_verify(context, reinterpret_cast<const unsigned char *>(v.signature.data()),
                             v.signature.size(), digest, digestLength) == 1;
  EVP_PKEY_CTX_free(context);
  return ok;
}

}  // namespace

// Null means the key or signature length is refused, or an allocation failed. X509_get_pubkey
// gives a reference of its own, so the verifier doesn't depend on the signer's certificate staying
// alive.
void *verifierOpen(const Certificate &signer, const unsigned char *signature, std::size_t length) {
  EVP_PKEY *key = X509_get_pubkey(static_cast<X509 *>(signer.native));
  if (key == nullptr) {
    ERR_clear_error();
    return nullptr;
  }
  // A 2048-bit RSA key needs a signature of exactly 256 bytes. ECDSA signatures vary in length as
  // DER, so only their curve is checked here. RSA keys restricted to PSS have a different type and
  // are refused.
  int type = EVP_PKEY_get_base_id(key);
  // An RSA signature is exactly as long as the modulus.
  bool usable = (type == EVP_PKEY_RSA && length == static_cast<std::size_t>(EVP_PKEY_get_size(key))) ||
                (type == EVP_PKEY_EC && isP256(key));
  EVP_MD_CTX *digest = usable ? EVP_MD_CTX_new() : nullptr;
  // A refused key leaves digest null, so it shares this cleanup with a failed allocation;
  // EVP_MD_CTX_free accepts null.
  if (digest == nullptr || EVP_DigestInit_ex(digest, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(digest);
    EVP_PKEY_free(key);
    ERR_clear_error();
    return nullptr;
  }
  Verifier *verifier = new (std::nothrow) Verifier{key, digest, std::string()};
  if (verifier == nullptr) {
    EVP_MD_CTX_free(digest);
    EVP_PKEY_free(key);
    return nullptr;
  }
  verifier->signature.assign(reinterpret_cast<const char *>(signature), length);
  return verifier;
}

bool verifierUpdate(void *verifier, const void *bytes, std::size_t length) {
  return EVP_DigestUpdate(static_cast<Verifier *>(verifier)->digest, bytes, length) == 1;
}

// Ends the digest, so call it once, after the last verifierUpdate. The caller doesn't say which
// RSA padding was used: PKCS#1 v1.5 is tried first, then PSS over the same digest. An EC key gets
// one attempt.
bool verifierFinal(void *verifier) {
  const Verifier &v = *static_cast<Verifier *>(verifier);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (EVP_DigestFinal_ex(v.digest, digest, &digestLength) != 1) return false;
  bool ok = signatureHolds(v, digest, digestLength, false) ||
            (EVP_PKEY_get_base_id(v.key) == EVP_PKEY_RSA &&
             signatureHolds(v, digest, digestLength, true));
  // A failed first padding leaves errors queued even when the second succeeds, and SSL_get_error
  // on this thread would take them for a session's failure.
  ERR_clear_error();
  return ok;
}

void verifierClose(void *verifier) {
  auto *v = static_cast<Verifier *>(verifier);
  EVP_MD_CTX_free(v->digest);
  EVP_PKEY_free(v->key);
  delete v;
}

}  // namespace openssl
}  // namespace zuzodoz
