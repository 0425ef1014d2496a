// Signatures over content fed in pieces: SHA-256 through CryptoAPI, then
// RSA PKCS#1 v1.5 through CryptoAPI (which wants the signature bytes
// little-endian), RSA PSS with a 32-byte salt and ECDSA on P-256 through
// CNG (which wants r || s, not the DER that `openssl dgst` writes).
#include "windows_backend.h"

#include <bcrypt.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace zuzodoz {
namespace windows {

namespace {

constexpr DWORD kSha256Length = 32;
constexpr DWORD kP256CoordinateLength = 32;

struct Verifier {
  PCCERT_CONTEXT signer;
  bool rsa;
  HCRYPTPROV provider;
  HCRYPTHASH hash;
  std::string signature;
};

// CNG verification of digest with the signer's public key; padding and
// flags as BCryptVerifySignature takes them.
bool cngVerifies(const Verifier &v, void *padding, const BYTE *digest, const std::string &signature,
                 DWORD flags) {
  BCRYPT_KEY_HANDLE key = nullptr;
  if (!CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING,
                                   &v.signer->pCertInfo->SubjectPublicKeyInfo, 0, nullptr, &key)) {
    return false;
  }
  NTSTATUS status = BCryptVerifySignature(
      key, padding, const_cast<BYTE *>(digest), kSha256Length,
      reinterpret_cast<BYTE *>(const_cast<char *>(signature.data())),
      static_cast<ULONG>(signature.size()), flags);
  BCryptDestroyKey(key);
  return status == 0;
}

bool pkcs1Verifies(const Verifier &v) {
  HCRYPTKEY key = 0;
  if (!CryptImportPublicKeyInfo(v.provider, X509_ASN_ENCODING,
                                &v.signer->pCertInfo->SubjectPublicKeyInfo, &key)) {
    return false;
  }
  std::string reversed(v.signature.rbegin(), v.signature.rend());
  bool ok = CryptVerifySignatureW(v.hash, reinterpret_cast<const BYTE *>(reversed.data()),
                                  static_cast<DWORD>(reversed.size()), key, nullptr, 0) != FALSE;
  CryptDestroyKey(key);
  return ok;
}

// One INTEGER of a DER signature, as a big-endian number of exactly width
// bytes; false when it is not one or does not fit.
bool readInteger(const BYTE **next, const BYTE *end, std::size_t width, std::string *out) {
  const BYTE *at = *next;
  if (end - at < 2 || at[0] != 0x02 || (at[1] & 0x80) != 0) return false;
  std::size_t length = at[1];
  at += 2;
  if (length == 0 || static_cast<std::size_t>(end - at) < length) return false;
  const BYTE *digits = at;
  std::size_t count = length;
  while (count > 1 && digits[0] == 0) digits++, count--;
  if (count > width) return false;
  out->append(width - count, '\0');
  out->append(reinterpret_cast<const char *>(digits), count);
  *next = at + length;
  return true;
}

// SEQUENCE { INTEGER r, INTEGER s } to r || s, read by hand: the lengths
// of a P-256 signature fit in one byte each.
bool ecdsaToRawByHand(const std::string &der, std::string *raw) {
  const BYTE *at = reinterpret_cast<const BYTE *>(der.data());
  const BYTE *end = at + der.size();
  if (end - at < 2 || at[0] != 0x30 || (at[1] & 0x80) != 0 ||
      static_cast<std::size_t>(at[1]) != der.size() - 2) {
    return false;
  }
  at += 2;
  return readInteger(&at, end, kP256CoordinateLength, raw) &&
         readInteger(&at, end, kP256CoordinateLength, raw) && at == end;
}

// One little-endian coordinate of CryptoAPI's decoded signature, appended
// big-endian in exactly width bytes.
bool appendCoordinate(const CRYPT_UINT_BLOB &value, std::size_t width, std::string *raw) {
  std::size_t count = value.cbData;
  while (count > 0 && value.pbData[count - 1] == 0) count--;
  if (count > width) return false;
  raw->append(width - count, '\0');
  for (std::size_t i = count; i > 0; i--) raw->push_back(static_cast<char>(value.pbData[i - 1]));
  return true;
}

// The DER form to r || s through CryptoAPI; where it lacks the decoder
// (Wine) the signature is read by hand, just as strictly.
bool ecdsaToRaw(const std::string &der, std::string *raw) {
  CERT_ECC_SIGNATURE *decoded = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ECC_SIGNATURE,
                           reinterpret_cast<const BYTE *>(der.data()),
                           static_cast<DWORD>(der.size()), CRYPT_DECODE_ALLOC_FLAG, nullptr,
                           &decoded, &size)) {
    return ecdsaToRawByHand(der, raw);
  }
  bool ok = appendCoordinate(decoded->r, kP256CoordinateLength, raw) &&
            appendCoordinate(decoded->s, kP256CoordinateLength, raw);
  LocalFree(decoded);
  return ok;
}

}  // namespace

void *verifierOpen(const Certificate &signer, const unsigned char *signature, std::size_t length) {
  auto certificate = static_cast<PCCERT_CONTEXT>(signer.native);
  const CERT_PUBLIC_KEY_INFO &key = certificate->pCertInfo->SubjectPublicKeyInfo;
  bool rsa = key.Algorithm.pszObjId != nullptr &&
             std::strcmp(key.Algorithm.pszObjId, szOID_RSA_RSA) == 0;
  DWORD bits = CertGetPublicKeyLength(X509_ASN_ENCODING, const_cast<CERT_PUBLIC_KEY_INFO *>(&key));
  // An RSA signature is exactly as long as the modulus.
  bool usable = (rsa && bits > 0 && length == (bits + 7) / 8) || (!rsa && isP256(key.Algorithm));
  if (!usable) return nullptr;
  HCRYPTPROV provider = 0;
  if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) {
    return nullptr;
  }
  HCRYPTHASH hash = 0;
  if (!CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash)) {
    CryptReleaseContext(provider, 0);
    return nullptr;
  }
  Verifier *verifier = new (std::nothrow)
      Verifier{CertDuplicateCertificateContext(certificate), rsa, provider, hash, std::string()};
  if (verifier == nullptr) {
    CryptDestroyHash(hash);
    CryptReleaseContext(provider, 0);
    return nullptr;
  }
  verifier->signature.assign(reinterpret_cast<const char *>(signature), length);
  return verifier;
}

bool verifierUpdate(void *verifier, const void *bytes, std::size_t length) {
  auto &v = *static_cast<Verifier *>(verifier);
  const BYTE *next = static_cast<const BYTE *>(bytes);
  while (length > 0) {
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(length, 1u << 30));
    if (!CryptHashData(v.hash, next, piece, 0)) return false;
    next += piece;
    length -= piece;
  }
  return true;
}

bool verifierFinal(void *verifier) {
  const Verifier &v = *static_cast<Verifier *>(verifier);
  BYTE digest[kSha256Length];
  DWORD digestLength = sizeof digest;
  if (!CryptGetHashParam(v.hash, HP_HASHVAL, digest, &digestLength, 0) ||
      digestLength != kSha256Length) {
    return false;
  }
  if (v.rsa) {
    if (pkcs1Verifies(v)) return true;
    BCRYPT_PSS_PADDING_INFO pss{BCRYPT_SHA256_ALGORITHM, kSha256Length};
    return cngVerifies(v, &pss, digest, v.signature, BCRYPT_PAD_PSS);
  }
  std::string raw;
  return ecdsaToRaw(v.signature, &raw) && cngVerifies(v, nullptr, digest, raw, 0);
}

void verifierClose(void *verifier) {
  auto *v = static_cast<Verifier *>(verifier);
  CryptDestroyHash(v->hash);
  CryptReleaseContext(v->provider, 0);
  CertFreeCertificateContext(v->signer);
  delete v;
}

}  // namespace windows
}  // namespace zuzodoz
