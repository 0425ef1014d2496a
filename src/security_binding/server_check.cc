/*
 * Runs an SSL handshake through the bound security library, then decides whether the server's
 * certificates are acceptable for the host. sslHandshake has the library fill a record with the
 * chain, checkChain decodes it and asks the library about the chain and the server's certificate,
 * and certificateNameMatches has the last word on the name. Entry 0 of the chain is taken as the
 * server's own certificate. The checks must run before the chain is freed, since they read its
 * bytes in place.
 */
#include "security_binding/server_check.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "security_binding/certificates.h"
#include "security_binding/security_library.h"
#include "util/hash_table.h"
#include "util/text.h"

namespace vz {

namespace {

constexpr int kSslServerPurpose = 0x800;

// Owned copies of the "cn", "o" and "ou" fields of one name.
struct NameTexts {
  bool present[3] = {};
  std::string text[3];

  // The copies outlive a later hashClear of fields, and present keeps a missing field apart from
  // an empty one, so get returns null for the first and "" for the second.
  void take(HashTable *fields) {
    static const char *const kKeys[3] = {"cn", "o", "ou"};
    for (int i = 0; i < 3; i++) {
      const char *value = hashGetText(fields, kKeys[i]);
      present[i] = value != nullptr;
      text[i] = value != nullptr ? value : "";
    }
  }
  const char *get(int i) const { return present[i] ? text[i].c_str() : nullptr; }
};

int countDots(const char *text) {
  int dots = 0;
  for (; *text != '\0'; ++text) dots += *text == '.';
  return dots;
}

// The text after the first '.', when another '.' follows it; else null.
const char *domainPart(const char *name) {
  const char *dot = std::strchr(name, '.');
  if (dot == nullptr || std::strchr(dot + 1, '.') == nullptr) return nullptr;
  return dot + 1;
}

bool checkChain(HashTable *properties, SecurityState *security, const SslHandshakeRecord &record,
                const char *host) {
  int count = record.chainCount;
  if (count <= 0 || record.chain == nullptr) return false;
  const SecurityEntryPoints &entry = security->entry;
  std::unique_ptr<HashTable, HashTableDeleter> issuer(hashCreateText());
  std::unique_ptr<HashTable, HashTableDeleter> subject(hashCreateText());
  if (!issuer || !subject) return false;
  std::vector<CertRecord> records(static_cast<std::size_t>(count), CertRecord{});
  std::vector<CertChainInfo> infos(static_cast<std::size_t>(count), CertChainInfo{});
  // Sized once and not grown: infos holds pointers into these strings, which moving the elements
  // could leave dangling.
  std::vector<NameTexts> subjects(static_cast<std::size_t>(count));
  NameTexts serverIssuer;
  for (int i = 0; i < count; i++) {
    const SslChainEntry &certificate = record.chain[i];
    // The length is unsigned but certDecode takes an int, so larger values are refused before the
    // cast.
    if (certificate.bytes == nullptr || certificate.length > 0x7FFFFFFFu) return false;
    if (certDecode(security, certificate.bytes, static_cast<int>(certificate.length), &records[i],
                   issuer.get(), subject.get(), false) != 0) {
      return false;
    }
    if (i == 0) serverIssuer.take(issuer.get());
    subjects[i].take(subject.get());
    infos[i].commonName = subjects[i].get(0);
    infos[i].organization = subjects[i].get(1);
    infos[i].organizationalUnit = subjects[i].get(2);
    hashClear(issuer.get());
    hashClear(subject.get());
  }
  // A lone certificate skips this step; -1 is the one answer taken as refusal here.
  if (count >= 2 && entry.processCertChain(count, infos.data(), records.data()) == -1) {
    return false;
  }
  if (entry.verifySignature(&records[0], serverIssuer.get(0), serverIssuer.get(1),
                            serverIssuer.get(2), 0, 0, kSslServerPurpose) != 0) {
    return false;
  }
  const char *commonName = subjects[0].get(0);
  if (commonName == nullptr) return false;
  const char *domainOnly = hashGetText(properties, kMatchDomainOnlyProperty);
  return certificateNameMatches(commonName, host,
                                domainOnly != nullptr && textEqualsNoCase(domainOnly, "true"));
}

}  // namespace

bool certificateNameMatches(const char *commonName, const char *host, bool domainOnly) {
  if (commonName[0] == '*') {
    const char *suffix = commonName + 1;
    std::size_t suffixLength = std::strlen(suffix);
    // The dots of the suffix, a trailing one not counted: "*.z" and "*.z."
    // would cover a whole top-level domain.
    int dots = countDots(suffix) - (suffixLength > 0 && suffix[suffixLength - 1] == '.');
    if (dots < 2) return false;
    std::size_t hostLength = std::strlen(host);
    if (hostLength <= suffixLength) return false;
    std::size_t labelLength = hostLength - suffixLength;
    if (std::memcmp(host + labelLength, suffix, suffixLength) != 0) return false;
    // The star stands for one label, never for several: "*.example.com"
    // does not vouch for "a.b.example.com".
    return std::memchr(host, '.', labelLength) == nullptr;
  }
  if (textEqualsNoCase(commonName, host)) return true;
  // A star name has returned by now, so domainOnly relaxes plain names alone: "a.example.com" then
  // passes for "b.example.com".
  if (!domainOnly) return false;
  const char *certificateDomain = domainPart(commonName);
  const char *hostDomain = domainPart(host);
  return certificateDomain != nullptr && hostDomain != nullptr &&
         textEqualsNoCase(certificateDomain, hostDomain);
}

int sslHandshake(HashTable *properties, SecurityState *security, void *session,
                 IoHandle *readHandle, const char *host) {
  void *sessionWord = session;
  SslHandshakeRecord record{};
  record.session = &sessionWord;
  record.chainCount = 0;
  if (security->entry.doSslHandshake(&record, readHandle) != 0) return -1;
  bool passed = checkChain(properties, security, record, host);
  // Runs whether the check passed or not, and after checkChain, which reads the certificate bytes
  // through record.
  security->entry.sslFreeChain(&record);
  return passed ? 0 : -1;
}

}  // namespace vz
