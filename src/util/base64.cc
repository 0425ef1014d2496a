/*
 * Turns bytes into Base64 three at a time through a 24-bit value, and back by collecting six bits
 * per character. Encoder and decoder share kAlphabet, where a character's position is its value.
 */
#include "util/base64.h"

#include <cstring>

namespace vz {

namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string base64Bytes(const void *bytes, std::size_t n) {
  const auto *in = static_cast<const unsigned char *>(bytes);
  std::size_t groups = n / 3 + (n % 3 != 0);
  // Prefilled with '=', so a short last group needs no padding step: 4 bytes give 2 groups, and
  // the last two characters stay '='.
  std::string out(groups * 4, '=');
  char *p = &out[0];
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    unsigned long v = (static_cast<unsigned long>(in[i]) << 16) |
                      (static_cast<unsigned long>(in[i + 1]) << 8) | in[i + 2];
    *p++ = kAlphabet[(v >> 18) & 63];
    *p++ = kAlphabet[(v >> 12) & 63];
    *p++ = kAlphabet[(v >> 6) & 63];
    *p++ = kAlphabet[v & 63];
  }
  std::size_t rest = n - i;
  if (rest > 0) {
    unsigned long v = static_cast<unsigned long>(in[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned long>(in[i + 1]) << 8;
    *p++ = kAlphabet[(v >> 18) & 63];
    *p++ = kAlphabet[(v >> 12) & 63];
    if (rest == 2) *p = kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::string base64Text(std::string_view text) {
  return base64Bytes(text.data(), text.size());
}

std::string base64DecodePrefix(std::string_view text) {
  std::string bytes;
  unsigned long bits = 0;
  int held = 0;
  for (char c : text) {
    // strchr would also match the alphabet's closing NUL, hence the separate test for '\0'.
    const char *at = c != '\0' ? std::strchr(kAlphabet, c) : nullptr;
    if (at == nullptr) break;
    bits = ((bits << 6) | static_cast<unsigned long>(at - kAlphabet)) & 0xffffff;
    held += 6;
    // For "TWE", 'T' (19) and 'W' (22) make 12 bits, 1238; 1238 >> 4 is 77, 'M', and 4 bits stay
    // held.
    if (held >= 8) {
      held -= 8;
      bytes.push_back(static_cast<char>((bits >> held) & 0xff));
    }
  }
  return bytes;
}

}  // namespace vz
