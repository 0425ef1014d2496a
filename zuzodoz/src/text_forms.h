// The text forms the library reads and writes: Base64 (RFC 4648, standard
// alphabet) and the PEM wrapping of a certificate.
#ifndef ZUZODOZ_TEXT_FORMS_H
#define ZUZODOZ_TEXT_FORMS_H

#include <cstddef>
#include <string>

namespace zuzodoz {

// Encodes with '=' padding and no line breaks.
std::string base64Encode(const unsigned char *bytes, std::size_t length);

// Decodes text in which blanks, tabs and line breaks are ignored and the
// '=' padding may be left out. false for any other byte, a misplaced '=' or
// a dangling sixth bit group.
bool base64Decode(const char *text, std::size_t length, std::string *out);

// A certificate in text form: the Base64 of its DER, or PEM ("-----BEGIN
// CERTIFICATE-----" ... "-----END CERTIFICATE-----", the first such block).
// false when it is neither.
bool certificateTextToDer(const char *text, std::size_t length, std::string *der);

}  // namespace zuzodoz

#endif
