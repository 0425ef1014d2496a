#include "util/base64.h"

#include <cstdlib>
#include <cstring>

namespace vz {

namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

char *base64Bytes(const void *bytes, std::size_t n) {
  const auto *in = static_cast<const unsigned char *>(bytes);
  std::size_t groups = n / 3 + (n % 3 != 0);
  if (groups > (static_cast<std::size_t>(-1) - 1) / 4) return nullptr;
  auto *out = static_cast<char *>(std::malloc(groups * 4 + 1));
  if (out == nullptr) return nullptr;
  char *p = out;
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
    *p++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *p++ = '=';
  }
  *p = '\0';
  return out;
}

char *base64Text(const char *text) {
  return base64Bytes(text, std::strlen(text));
}

std::string base64DecodePrefix(std::string_view text) {
  std::string bytes;
  unsigned long bits = 0;
  int held = 0;
  for (char c : text) {
    const char *at = c != '\0' ? std::strchr(kAlphabet, c) : nullptr;
    if (at == nullptr) break;
    bits = ((bits << 6) | static_cast<unsigned long>(at - kAlphabet)) & 0xffffff;
    held += 6;
    if (held >= 8) {
      held -= 8;
      bytes.push_back(static_cast<char>((bits >> held) & 0xff));
    }
  }
  return bytes;
}

}  // namespace vz
