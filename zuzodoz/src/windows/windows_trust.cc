// Chain building and the purpose checks, on CryptoAPI's chain engine and
// chain policies. The engine trusts the system's roots; the roots file and
// the test roots are judged here from the chain it built, and so are the
// checks that OpenSSL makes and Windows does not (key strength, the usages
// that a code signer must name).
#include <cstring>

#include "windows_backend.h"

#include <wininet.h>  // the SSL policy's SECURITY_FLAG_ checks

namespace zuzodoz {
namespace windows {

namespace {

constexpr DWORD kMinimumRsaBits = 2048;

// What a chain may report and still be judged here: a root that the system
// does not trust, and what is never asked for (revocation, nesting of
// validity periods).
constexpr DWORD kJudgedHere = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                              CERT_TRUST_IS_OFFLINE_REVOCATION | CERT_TRUST_IS_NOT_TIME_NESTED;

bool sameBytes(PCCERT_CONTEXT a, PCCERT_CONTEXT b) {
  return a->cbCertEncoded == b->cbCertEncoded &&
         std::memcmp(a->pbCertEncoded, b->pbCertEncoded, a->cbCertEncoded) == 0;
}

bool inStore(HCERTSTORE store, PCCERT_CONTEXT certificate) {
  PCCERT_CONTEXT found = nullptr;
  while ((found = CertEnumCertificatesInStore(store, found)) != nullptr) {
    if (sameBytes(found, certificate)) {
      CertFreeCertificateContext(found);
      return true;
    }
  }
  return false;
}

// The extended key usages a certificate names; false when it has none.
bool extendedUsages(PCCERT_CONTEXT certificate, std::vector<std::string> *usages) {
  const CERT_INFO &info = *certificate->pCertInfo;
  PCERT_EXTENSION extension =
      CertFindExtension(szOID_ENHANCED_KEY_USAGE, info.cExtension, info.rgExtension);
  if (extension == nullptr) return false;
  CERT_ENHKEY_USAGE *decoded = nullptr;
  DWORD size = 0;
  if (CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ENHANCED_KEY_USAGE, extension->Value.pbData,
                          extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded,
                          &size)) {
    for (DWORD i = 0; i < decoded->cUsageIdentifier; i++) {
      usages->push_back(decoded->rgpszUsageIdentifier[i]);
    }
    LocalFree(decoded);
  }
  return true;  // an undecodable list names nothing
}

bool names(const std::vector<std::string> &usages, const char *usage) {
  for (const std::string &named : usages) {
    if (named == usage) return true;
  }
  return false;
}

// The key usage bits (first byte) of a certificate that restricts them;
// false when it does not.
bool keyUsage(PCCERT_CONTEXT certificate, BYTE *bits) {
  *bits = 0;
  return CertGetIntendedKeyUsage(X509_ASN_ENCODING, certificate->pCertInfo, bits, 1) != FALSE;
}

// OpenSSL's rules for the usages, which the update library relies on. SSL
// server: an extended key usage list, on any certificate of the chain, must
// name server authentication, and the leaf's key usage must allow
// signatures, key encipherment or key agreement. Signer: the leaf must name
// code signing and, restricting its key usage, allow signatures; a CA above
// it that restricts its usages must allow code signing or any.
bool usagesAllowed(const CERT_SIMPLE_CHAIN &chain, Purpose purpose) {
  for (DWORD i = 0; i < chain.cElement; i++) {
    PCCERT_CONTEXT certificate = chain.rgpElement[i]->pCertContext;
    std::vector<std::string> usages;
    bool restricted = extendedUsages(certificate, &usages);
    BYTE bits = 0;
    bool keyRestricted = keyUsage(certificate, &bits);
    if (purpose == Purpose::kSslServer) {
      if (restricted && !names(usages, szOID_PKIX_KP_SERVER_AUTH)) return false;
      if (i == 0 && keyRestricted &&
          (bits & (CERT_DIGITAL_SIGNATURE_KEY_USAGE | CERT_KEY_ENCIPHERMENT_KEY_USAGE |
                   CERT_KEY_AGREEMENT_KEY_USAGE)) == 0) {
        return false;
      }
    } else if (i == 0) {
      if (!restricted || !names(usages, szOID_PKIX_KP_CODE_SIGNING)) return false;
      if (keyRestricted && (bits & CERT_DIGITAL_SIGNATURE_KEY_USAGE) == 0) return false;
    } else if (restricted && !names(usages, szOID_PKIX_KP_CODE_SIGNING) &&
               !names(usages, "2.5.29.37.0")) {
      return false;
    }
  }
  return true;
}

// P-256, P-384 or P-521, named by their OIDs in DER. (Wine's
// CertGetPublicKeyLength does not measure EC keys.)
bool strongCurve(const CRYPT_ALGORITHM_IDENTIFIER &algorithm) {
  static const BYTE kP384[] = {0x06, 0x05, 0x2b, 0x81, 0x04, 0x00, 0x22};
  static const BYTE kP521[] = {0x06, 0x05, 0x2b, 0x81, 0x04, 0x00, 0x23};
  const CRYPT_OBJID_BLOB &curve = algorithm.Parameters;
  auto is = [&](const BYTE *oid, std::size_t length) {
    return curve.cbData == length && std::memcmp(curve.pbData, oid, length) == 0;
  };
  return isP256(algorithm) || is(kP384, sizeof kP384) || is(kP521, sizeof kP521);
}

// 112 bits of security (OpenSSL's level 2): RSA and DSA keys of 2048 bits
// or more, EC keys on P-256 or larger, and signatures with SHA-2, except
// for the top certificate's own.
bool strongEnough(const CERT_SIMPLE_CHAIN &chain) {
  static const char *const kStrongSignatures[] = {
      szOID_RSA_SHA256RSA, szOID_RSA_SHA384RSA, szOID_RSA_SHA512RSA, "1.2.840.113549.1.1.14",
      "1.2.840.113549.1.1.10",  // PSS
      "1.2.840.10045.4.3.1", szOID_ECDSA_SHA256, szOID_ECDSA_SHA384, szOID_ECDSA_SHA512,
  };
  for (DWORD i = 0; i < chain.cElement; i++) {
    const CERT_INFO &info = *chain.rgpElement[i]->pCertContext->pCertInfo;
    CERT_PUBLIC_KEY_INFO *key = const_cast<CERT_PUBLIC_KEY_INFO *>(&info.SubjectPublicKeyInfo);
    bool ec = std::strcmp(key->Algorithm.pszObjId, szOID_ECC_PUBLIC_KEY) == 0;
    if (ec ? !strongCurve(key->Algorithm)
           : CertGetPublicKeyLength(X509_ASN_ENCODING, key) < kMinimumRsaBits) {
      return false;
    }
    if (i + 1 == chain.cElement) break;
    bool strong = false;
    for (const char *oid : kStrongSignatures) {
      if (std::strcmp(info.SignatureAlgorithm.pszObjId, oid) == 0) strong = true;
    }
    if (!strong) return false;
  }
  return true;
}

// The system's chain policy for the purpose: SSL server (no name: the
// caller checks it) or the base policy for a signer. unknownRoot: the root
// was judged trusted here.
bool policyHolds(PCCERT_CHAIN_CONTEXT chain, Purpose purpose, bool unknownRoot) {
  CERT_CHAIN_POLICY_PARA para{};
  para.cbSize = sizeof para;
  para.dwFlags = unknownRoot ? CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG : 0;
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.fdwChecks = SECURITY_FLAG_IGNORE_CERT_CN_INVALID | (unknownRoot ? SECURITY_FLAG_IGNORE_UNKNOWN_CA : 0);
  ssl.pwszServerName = nullptr;
  if (purpose == Purpose::kSslServer) para.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  LPCSTR policy = purpose == Purpose::kSslServer ? CERT_CHAIN_POLICY_SSL : CERT_CHAIN_POLICY_BASE;
  return CertVerifyCertificateChainPolicy(policy, chain, &para, &status) && status.dwError == 0;
}

// The chain from leaf that the engine builds with the extra certificates,
// checked for the purpose's usage; null when it cannot build one.
PCCERT_CHAIN_CONTEXT buildChain(PCCERT_CONTEXT leaf, HCERTSTORE extra, Purpose purpose) {
  LPSTR usage = const_cast<LPSTR>(purpose == Purpose::kSslServer ? szOID_PKIX_KP_SERVER_AUTH
                                                                : szOID_PKIX_KP_CODE_SIGNING);
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = &usage;
  // Only what is here: no issuers or roots fetched from the network, as
  // the OpenSSL backend fetches none.
  DWORD flags = CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL | CERT_CHAIN_DISABLE_AUTH_ROOT_AUTO_UPDATE |
                CERT_CHAIN_DISABLE_AIA;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!CertGetCertificateChain(nullptr, leaf, nullptr, extra, &para, flags, nullptr, &chain)) {
    return nullptr;
  }
  return chain;
}

bool judge(PCCERT_CHAIN_CONTEXT chain, Purpose purpose, bool acceptTestCerts) {
  if (chain->cChain == 0) return false;
  const CERT_SIMPLE_CHAIN &simple = *chain->rgpChain[0];
  if (simple.cElement == 0) return false;
  DWORD errors = simple.TrustStatus.dwErrorStatus;
  if ((errors & ~kJudgedHere) != 0) return false;
  const CERT_CHAIN_ELEMENT &top = *simple.rgpElement[simple.cElement - 1];
  bool unknownRoot = (errors & CERT_TRUST_IS_UNTRUSTED_ROOT) != 0;
  if (unknownRoot) {
    // The engine has checked the top's own signature when it says that it
    // is self-signed.
    bool selfSigned = (top.TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED) != 0;
    bool fromRootsFile = inStore(rootsFileStore(), top.pCertContext);
    if (!selfSigned || !(fromRootsFile || acceptTestCerts)) return false;
  }
  return strongEnough(simple) && usagesAllowed(simple, purpose) &&
         policyHolds(chain, purpose, unknownRoot);
}

}  // namespace

int verifyCertificate(const Certificate &leaf, const std::vector<CertificateRef> &untrusted,
                      Purpose purpose, bool acceptTestCerts) {
  HCERTSTORE extra = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  if (extra == nullptr) return -1;
  bool ok = true;
  for (const CertificateRef &certificate : untrusted) {
    ok = ok && CertAddCertificateContextToStore(extra, static_cast<PCCERT_CONTEXT>(certificate->native),
                                                CERT_STORE_ADD_USE_EXISTING, nullptr);
  }
  HCERTSTORE roots = rootsFileStore();
  PCCERT_CONTEXT root = nullptr;
  while (ok && roots != nullptr && (root = CertEnumCertificatesInStore(roots, root)) != nullptr) {
    ok = CertAddCertificateContextToStore(extra, root, CERT_STORE_ADD_USE_EXISTING, nullptr) != FALSE;
  }
  if (root != nullptr) CertFreeCertificateContext(root);
  PCCERT_CHAIN_CONTEXT chain =
      ok ? buildChain(static_cast<PCCERT_CONTEXT>(leaf.native), extra, purpose) : nullptr;
  ok = chain != nullptr && judge(chain, purpose, acceptTestCerts);
  if (chain != nullptr) CertFreeCertificateChain(chain);
  CertCloseStore(extra, 0);
  return ok ? 0 : -1;
}

}  // namespace windows
}  // namespace zuzodoz
