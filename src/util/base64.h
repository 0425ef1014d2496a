// Base64 with the standard alphabet, padded with '=', without line breaks.
#ifndef VEZURU_UTIL_BASE64_H
#define VEZURU_UTIL_BASE64_H

#include <cstddef>

namespace vz {

// New text (std::malloc): the encoding of the n bytes at bytes.
char *base64Bytes(const void *bytes, std::size_t n);
// New text (std::malloc): the encoding of the bytes of a NUL-terminated text.
char *base64Text(const char *text);

}  // namespace vz

#endif
