// Certificates as the program reads them: a decoded record with its subject
// and issuer name fields in two tables.
#ifndef VEZURU_SECURITY_BINDING_CERTIFICATES_H
#define VEZURU_SECURITY_BINDING_CERTIFICATES_H

#include <string>

#include "security_binding/security_library.h"

namespace vz {

// Certificate formats of vlm_decodeCertificate.
constexpr int kCertChainFormat = 1;   // chain files and the SSL chain
constexpr int kCertStoredFormat = 2;  // the "signed.cert" text and channel.cert

// Decodes bytes into record and fills both tables with the name fields
// ("cn", "o", "ou", ...); several fields of one name are joined by "+".
// storedText selects format 2. 0, or -1 when the library refuses the bytes.
int certDecode(SecurityState *security, const void *bytes, int length, CertRecord *record,
               HashTable *issuer, HashTable *subject, bool storedText);

// "AB:CD:EF" of the raw bytes, cut to what fits a buffer of size bytes with
// its terminator (never a half pair).
void formatHexPairs(const unsigned char *bytes, int count, char *buffer, int size);

}  // namespace vz

#endif
