/*
 * Decodes certificates through the security library and gathers their name fields into text
 * tables, which the signature check then reads by field name. certDecode has readFields walk the
 * issuer and then the subject; formatHexPairs stands apart and needs no library.
 */
#include "security_binding/certificates.h"

#include <cstring>

namespace vz {

namespace {

constexpr int kFieldSize = 256;

using FieldCount = int (*)(CertRecord *, int *);
using FieldAt = int (*)(CertRecord *, int, char *, int *, int, char *, int *, int);

// A failed count is taken as no fields and an unreadable field is skipped, so neither makes
// certDecode fail.
void readFields(CertRecord *record, FieldCount count, FieldAt at, HashTable *table) {
  int fields = 0;
  if (count(record, &fields) != 0) fields = 0;
  for (int i = 0; i < fields; i++) {
    char name[kFieldSize], value[kFieldSize];
    int nameLength = kFieldSize, valueLength = kFieldSize;
    if (at(record, i, name, &nameLength, kFieldSize, value, &valueLength, kFieldSize) != 0) {
      continue;
    }
    // A library that reports more than the buffers hold is cut to them.
    name[nameLength >= 0 && nameLength < kFieldSize ? nameLength : kFieldSize - 1] = '\0';
    value[valueLength >= 0 && valueLength < kFieldSize ? valueLength : kFieldSize - 1] = '\0';
    std::string joined = value;
    // Two "ou" fields "Sales" and "East" end up as "Sales+East".
    if (const char *earlier = hashGetText(table, name)) joined = std::string(earlier) + "+" + value;
    hashPutText(table, name, joined.c_str());
  }
}

}  // namespace

int certDecode(SecurityState *security, const void *bytes, int length, CertRecord *record,
               HashTable *issuer, HashTable *subject, bool storedText) {
  const SecurityEntryPoints &entry = security->entry;
  if (entry.decodeCertificate(record, bytes, length,
                              storedText ? kCertStoredFormat : kCertChainFormat, 1) != 0) {
    return -1;
  }
  // Cleared only after a successful decode: a refused certificate leaves the tables as they were,
  // so callers must check the result before reading them.
  hashClear(issuer);
  hashClear(subject);
  readFields(record, entry.getIssuerNameAVACount, entry.getIssuerNameAVA, issuer);
  readFields(record, entry.getSubjectNameAVACount, entry.getSubjectNameAVA, subject);
  return 0;
}

// A size below 1 leaves the buffer untouched. Three bytes need a size of 9: six digits, two colons
// and the terminator.
void formatHexPairs(const unsigned char *bytes, int count, char *buffer, int size) {
  static const char kDigits[] = "0123456789ABCDEF";
  if (size < 1) return;
  int used = 0;
  buffer[0] = '\0';
  for (int i = 0; i < count; i++) {
    if (size - used < 3) break;  // two digits and the terminator
    buffer[used++] = kDigits[bytes[i] >> 4];
    buffer[used++] = kDigits[bytes[i] & 0x0F];
    if (i + 1 < count && size - used >= 2) buffer[used++] = ':';
    buffer[used] = '\0';
  }
}

}  // namespace vz
