// Certificates parsed by CryptoAPI into the fields that the entry points
// hand out, in the forms the OpenSSL backend gives them.
#include <cstring>

#include "windows_backend.h"

namespace zuzodoz {
namespace windows {

namespace {

// OpenSSL's short names of the attributes a name usually holds; any other
// is named by its dotted OID.
struct KnownField {
  const char *oid;
  const char *name;
};
const KnownField kKnownFields[] = {
    {"2.5.4.3", "cn"},
    {"2.5.4.4", "sn"},
    {"2.5.4.5", "serialnumber"},
    {"2.5.4.6", "c"},
    {"2.5.4.7", "l"},
    {"2.5.4.8", "st"},
    {"2.5.4.9", "street"},
    {"2.5.4.10", "o"},
    {"2.5.4.11", "ou"},
    {"2.5.4.12", "title"},
    {"2.5.4.13", "description"},
    {"2.5.4.15", "businesscategory"},
    {"2.5.4.17", "postalcode"},
    {"2.5.4.41", "name"},
    {"2.5.4.42", "gn"},
    {"2.5.4.43", "initials"},
    {"2.5.4.44", "generationqualifier"},
    {"2.5.4.46", "dnqualifier"},
    {"2.5.4.65", "pseudonym"},
    {"2.5.4.97", "organizationidentifier"},
    {"1.2.840.113549.1.9.1", "emailaddress"},
    {"0.9.2342.19200300.100.1.1", "uid"},
    {"0.9.2342.19200300.100.1.25", "dc"},
    {"1.3.6.1.4.1.311.60.2.1.1", "jurisdictionl"},
    {"1.3.6.1.4.1.311.60.2.1.2", "jurisdictionst"},
    {"1.3.6.1.4.1.311.60.2.1.3", "jurisdictionc"},
};

std::string fieldName(const char *oid) {
  for (const KnownField &known : kKnownFields) {
    if (std::strcmp(known.oid, oid) == 0) return known.name;
  }
  return oid;
}

void appendUtf8(std::uint32_t code, std::string *out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xc0 | code >> 6));
    out->push_back(static_cast<char>(0x80 | (code & 0x3f)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xe0 | code >> 12));
    out->push_back(static_cast<char>(0x80 | (code >> 6 & 0x3f)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3f)));
  } else {
    out->push_back(static_cast<char>(0xf0 | code >> 18));
    out->push_back(static_cast<char>(0x80 | (code >> 12 & 0x3f)));
    out->push_back(static_cast<char>(0x80 | (code >> 6 & 0x3f)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3f)));
  }
}

// One value of a decoded name in UTF-8, as OpenSSL converts it: UTF8String
// and BMPString come from CryptoAPI as UTF-16, UniversalString as 32-bit
// code points, and the 8-bit string types byte by byte (taken as Latin-1).
// false for another type, a NUL inside (it would cut the caller's text short
// of what was signed) or what is not Unicode.
bool valueToUtf8(const CERT_RDN_ATTR &attribute, std::string *out) {
  const BYTE *bytes = attribute.Value.pbData;
  DWORD length = attribute.Value.cbData;
  switch (attribute.dwValueType) {
    case CERT_RDN_UTF8_STRING:
    case CERT_RDN_BMP_STRING: {
      const wchar_t *text = reinterpret_cast<const wchar_t *>(bytes);
      std::size_t count = length / sizeof(wchar_t);
      for (std::size_t i = 0; i < count; i++) {
        std::uint32_t code = text[i];
        if (code >= 0xd800 && code < 0xdc00 && i + 1 < count && text[i + 1] >= 0xdc00 &&
            text[i + 1] < 0xe000) {
          code = 0x10000 + ((code - 0xd800) << 10) + (text[++i] - 0xdc00u);
        } else if (code >= 0xd800 && code < 0xe000) {
          return false;
        }
        if (code == 0) return false;
        appendUtf8(code, out);
      }
      return true;
    }
    case CERT_RDN_UNIVERSAL_STRING: {
      const std::uint32_t *codes = reinterpret_cast<const std::uint32_t *>(bytes);
      for (DWORD i = 0; i < length / 4; i++) {
        if (codes[i] == 0 || codes[i] > 0x10ffff || (codes[i] >= 0xd800 && codes[i] < 0xe000)) {
          return false;
        }
        appendUtf8(codes[i], out);
      }
      return true;
    }
    case CERT_RDN_NUMERIC_STRING:
    case CERT_RDN_PRINTABLE_STRING:
    case CERT_RDN_TELETEX_STRING:
    case CERT_RDN_VIDEOTEX_STRING:
    case CERT_RDN_IA5_STRING:
    case CERT_RDN_GRAPHIC_STRING:
    case CERT_RDN_VISIBLE_STRING:
    case CERT_RDN_GENERAL_STRING:
      for (DWORD i = 0; i < length; i++) {
        if (bytes[i] == 0) return false;
        appendUtf8(bytes[i], out);
      }
      return true;
    default:
      return false;
  }
}

bool readName(const CERT_NAME_BLOB &encoded, std::vector<NameField> *out) {
  CERT_NAME_INFO *name = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_NAME, encoded.pbData, encoded.cbData,
                           CRYPT_DECODE_ALLOC_FLAG, nullptr, &name, &size)) {
    return false;
  }
  for (DWORD i = 0; i < name->cRDN; i++) {
    const CERT_RDN &rdn = name->rgRDN[i];
    for (DWORD j = 0; j < rdn.cRDNAttr; j++) {
      const CERT_RDN_ATTR &attribute = rdn.rgRDNAttr[j];
      NameField field{fieldName(attribute.pszObjId), std::string(), false};
      field.usable = valueToUtf8(attribute, &field.value);
      if (!field.usable) field.value.clear();
      out->push_back(std::move(field));
    }
  }
  LocalFree(name);
  return true;
}

std::int64_t secondsSinceEpoch(const FILETIME &time) {
  // 100-nanosecond ticks since 1601.
  constexpr std::int64_t kTicksPerSecond = 10000000;
  constexpr std::int64_t kEpochTicks = 116444736000000000LL;
  std::int64_t ticks = static_cast<std::int64_t>(
      static_cast<std::uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime);
  std::int64_t since = ticks - kEpochTicks;
  std::int64_t seconds = since / kTicksPerSecond;
  if (since % kTicksPerSecond < 0) seconds--;
  return seconds;
}

// CryptoAPI keeps the serial little-endian and two's complement; OpenSSL
// gives the big-endian magnitude without leading zero bytes.
std::string serialMagnitude(const CRYPT_INTEGER_BLOB &serial) {
  std::string bytes(serial.pbData, serial.pbData + serial.cbData);
  if (!bytes.empty() && (static_cast<unsigned char>(bytes.back()) & 0x80) != 0) {
    unsigned carry = 1;  // negative: the magnitude is its two's complement
    for (char &byte : bytes) {
      unsigned value = (~static_cast<unsigned char>(byte) & 0xffu) + carry;
      byte = static_cast<char>(value & 0xffu);
      carry = value >> 8;
    }
  }
  while (bytes.size() > 1 && bytes.back() == '\0') bytes.pop_back();
  return std::string(bytes.rbegin(), bytes.rend());
}

// The length of the DER element at der (header and contents), or 0 when
// its header does not fit in length bytes.
std::size_t derElementLength(const unsigned char *der, std::size_t length) {
  if (length < 2) return 0;
  std::size_t contents = der[1];
  std::size_t header = 2;
  if ((contents & 0x80) != 0) {
    std::size_t count = contents & 0x7f;
    if (count == 0 || count > 4 || length < 2 + count) return 0;
    contents = 0;
    for (std::size_t i = 0; i < count; i++) contents = contents << 8 | der[2 + i];
    header += count;
  }
  return contents > length - header ? 0 : header + contents;
}

}  // namespace

bool parseCertificate(const unsigned char *der, std::size_t length, Certificate *out) {
  // Trailing bytes would make two different inputs the same certificate.
  if (length > 0xffffffffu || derElementLength(der, length) != length) return false;
  PCCERT_CONTEXT certificate =
      CertCreateCertificateContext(X509_ASN_ENCODING, der, static_cast<DWORD>(length));
  if (certificate == nullptr) return false;
  const CERT_INFO &info = *certificate->pCertInfo;
  BYTE digest[20];
  DWORD digestLength = sizeof digest;
  bool ok = CryptHashCertificate(0, CALG_SHA1, 0, der, static_cast<DWORD>(length), digest,
                                 &digestLength) &&
            readName(info.Issuer, &out->issuer) && readName(info.Subject, &out->subject);
  if (!ok) {
    CertFreeCertificateContext(certificate);
    return false;
  }
  out->fingerprint.assign(reinterpret_cast<const char *>(digest), digestLength);
  out->notBefore = secondsSinceEpoch(info.NotBefore);
  out->notAfter = secondsSinceEpoch(info.NotAfter);
  out->serial = serialMagnitude(info.SerialNumber);
  out->version = static_cast<int>(info.dwVersion) + 1;
  out->native = const_cast<CERT_CONTEXT *>(certificate);
  return true;
}

void freeCertificate(void *native) {
  CertFreeCertificateContext(static_cast<PCCERT_CONTEXT>(native));
}

}  // namespace windows
}  // namespace zuzodoz
