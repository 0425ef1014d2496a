// One hexadecimal digit's value, for the decoders of %XX escapes and of
// checksums in hex (the core writes hex but never reads it).
#ifndef VEZURU_SERVER_HEX_DIGIT_H
#define VEZURU_SERVER_HEX_DIGIT_H

namespace vz::server {

// 0 to 15 for a digit of either case, -1 for any other byte.
inline int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace vz::server

#endif
