// Chain building and the purpose checks, on OpenSSL's verifier.
#include <openssl/x509v3.h>

#include "openssl_backend.h"

namespace zuzodoz {
namespace openssl {

namespace {

constexpr int kSecurityLevel = 2;

// OpenSSL 3.0 has no code-signing purpose: the leaf must name code signing
// among its extended key usages and, when it restricts its key usage, allow
// digital signatures; a CA above it that restricts its extended key usages
// must allow code signing.
bool codeSigningAllowed(STACK_OF(X509) *chain) {
  for (int i = 0; i < sk_X509_num(chain); i++) {
    X509 *certificate = sk_X509_value(chain, i);
    std::uint32_t flags = X509_get_extension_flags(certificate);
    bool restricted = (flags & EXFLAG_XKUSAGE) != 0;
    std::uint32_t usages = X509_get_extended_key_usage(certificate);
    if (i == 0) {
      if (!restricted || (usages & XKU_CODE_SIGN) == 0) return false;
      if ((flags & EXFLAG_KUSAGE) != 0 &&
          (X509_get_key_usage(certificate) & KU_DIGITAL_SIGNATURE) == 0) {
        return false;
      }
    } else if (restricted && (usages & (XKU_CODE_SIGN | XKU_ANYEKU)) == 0) {
      return false;
    }
  }
  return true;
}

// One verification against store. When it fails only because the chain
// ends in a self-signed certificate that no store trusts, and testRoot is
// given, that certificate is handed back there (with a reference).
bool verifyAgainst(X509_STORE *store, X509 *leaf, STACK_OF(X509) *untrusted, Purpose purpose,
                   X509 **testRoot) {
  X509_STORE_CTX *context = X509_STORE_CTX_new();
  if (context == nullptr) return false;
  bool ok = false;
  if (X509_STORE_CTX_init(context, store, leaf, untrusted) == 1) {
    if (purpose == Purpose::kSslServer) X509_STORE_CTX_set_purpose(context, X509_PURPOSE_SSL_SERVER);
    // Keys and signatures of 112 bits of security at least (RSA 2048, no
    // SHA-1): the level that the system's TLS policy asks of a server.
    X509_VERIFY_PARAM_set_auth_level(X509_STORE_CTX_get0_param(context), kSecurityLevel);
    ok = X509_verify_cert(context) == 1;
    if (ok && purpose == Purpose::kCodeSigning) {
      ok = codeSigningAllowed(X509_STORE_CTX_get0_chain(context));
    }
    int error = X509_STORE_CTX_get_error(context);
    STACK_OF(X509) *built = X509_STORE_CTX_get0_chain(context);
    if (!ok && testRoot != nullptr && built != nullptr && sk_X509_num(built) > 0 &&
        (error == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT ||
         error == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN)) {
      X509 *top = sk_X509_value(built, sk_X509_num(built) - 1);
      // Its own signature must hold: a test root, not any name that says so.
      if (X509_self_signed(top, 1) == 1 && X509_up_ref(top) == 1) *testRoot = top;
    }
  }
  X509_STORE_CTX_free(context);
  return ok;
}

}  // namespace

int verifyCertificate(const Certificate &leaf, const std::vector<CertificateRef> &untrusted,
                      Purpose purpose, bool acceptTestCerts) {
  X509_STORE *store = trustStore();
  STACK_OF(X509) *intermediates = sk_X509_new_null();
  if (store == nullptr || intermediates == nullptr) {
    sk_X509_free(intermediates);
    return -1;
  }
  for (const CertificateRef &certificate : untrusted) {
    sk_X509_push(intermediates, static_cast<X509 *>(certificate->native));
  }
  X509 *leafCertificate = static_cast<X509 *>(leaf.native);
  X509 *testRoot = nullptr;
  bool ok = verifyAgainst(store, leafCertificate, intermediates, purpose,
                          acceptTestCerts ? &testRoot : nullptr);
  if (!ok && testRoot != nullptr) {
    // Again with the test root as the only anchor: every other check holds.
    X509_STORE *testStore = X509_STORE_new();
    if (testStore != nullptr && X509_STORE_add_cert(testStore, testRoot) == 1) {
      ok = verifyAgainst(testStore, leafCertificate, intermediates, purpose, nullptr);
    }
    X509_STORE_free(testStore);
  }
  X509_free(testRoot);
  sk_X509_free(intermediates);  // the certificates stay the store's
  return ok ? 0 : -1;
}

}  // namespace openssl
}  // namespace zuzodoz
