// Base64 with the standard alphabet, padded with '=', without line breaks.
#ifndef VEZURU_UTIL_BASE64_H
#define VEZURU_UTIL_BASE64_H

#include <cstddef>
#include <string>
#include <string_view>

namespace vz {

// The encoding of the n bytes at bytes, made in one allocation (a secret
// encoded leaves no copy behind in freed memory).
std::string base64Bytes(const void *bytes, std::size_t n);
// The encoding of the bytes of text.
std::string base64Text(std::string_view text);
// The bytes that the leading run of alphabet characters of text encodes:
// decoding stops at the first other character, so '=' padding, a blank or
// the end of the text all end it. Bits of an incomplete last byte are
// dropped.
std::string base64DecodePrefix(std::string_view text);

}  // namespace vz

#endif
