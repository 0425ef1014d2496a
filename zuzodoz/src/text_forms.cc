/*
 * Converts between bytes and Base64 text, and takes a certificate's DER out of PEM or bare Base64.
 * Both directions work on a 24-bit group, three bytes against four sextets. certificateTextToDer
 * only finds the span to decode and leaves the rest to base64Decode, which clears its output
 * first. After a false result the output may hold a decoded prefix, so callers must test the
 * result before they use the bytes.
 */
#include "text_forms.h"

#include <cstring>
#include <string_view>

namespace zuzodoz {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kPemBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kPemEnd = "-----END CERTIFICATE-----";

// Inverse of kAlphabet, with -1 for a byte outside it; base64Decode deals with blanks and '='
// before it calls this.
int sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string base64Encode(const unsigned char *bytes, std::size_t length) {
  std::string out;
  out.reserve((length + 2) / 3 * 4);
  for (std::size_t i = 0; i < length; i += 3) {
    // The bytes 4D 61 make the group 0x4D6100: sextets 19, 22 and 4, then '=' for the absent third
    // byte, "TWE=".
    unsigned long group = static_cast<unsigned long>(bytes[i]) << 16;
    if (i + 1 < length) group |= static_cast<unsigned long>(bytes[i + 1]) << 8;
    if (i + 2 < length) group |= bytes[i + 2];
    out += kAlphabet[group >> 18 & 63];
    out += kAlphabet[group >> 12 & 63];
    out += i + 1 < length ? kAlphabet[group >> 6 & 63] : '=';
    out += i + 2 < length ? kAlphabet[group & 63] : '=';
  }
  return out;
}

bool base64Decode(const char *text, std::size_t length, std::string *out) {
  out->clear();
  unsigned long group = 0;
  int sextets = 0;    // in the current group of four
  int padding = 0;    // '=' seen; only blanks and more '=' may follow
  for (std::size_t i = 0; i < length; i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (isSpace(c)) continue;
    if (c == '=') {
      // Padding completes a group of two or three sextets.
      if (sextets + padding < 2 || sextets + padding >= 4) return false;
      padding++;
      continue;
    }
    int value = sextet(c);
    if (value < 0 || padding > 0) return false;
    group = group << 6 | static_cast<unsigned long>(value);
    if (++sextets == 4) {
      out->push_back(static_cast<char>(group >> 16 & 0xFF));
      out->push_back(static_cast<char>(group >> 8 & 0xFF));
      out->push_back(static_cast<char>(group & 0xFF));
      group = 0;
      sextets = 0;
    }
  }
  // Padding may be absent, but once begun it must fill the group: "TQ=" has two sextets and one
  // '=', three in all, and fails.
  if (padding > 0 && sextets + padding != 4) return false;
  switch (sextets) {
    case 0:
      return true;
    // Twelve bits carry one byte and the low four are dropped: "TQ" gives 0x4D0, so 0x4D.
    case 2:
      out->push_back(static_cast<char>(group >> 4 & 0xFF));
      return true;
    case 3:
      out->push_back(static_cast<char>(group >> 10 & 0xFF));
      out->push_back(static_cast<char>(group >> 2 & 0xFF));
      return true;
    default:
      return false;  // one sextet cannot carry a byte
  }
}

bool certificateTextToDer(const char *text, std::size_t length, std::string *der) {
  std::string_view all(text, length);
  std::size_t begin = all.find(kPemBegin);
  if (begin == std::string_view::npos) return base64Decode(text, length, der) && !der->empty();
  std::size_t body = begin + kPemBegin.size();
  // Searching from body keeps an END marker that stands before the BEGIN marker from matching.
  std::size_t end = all.find(kPemEnd, body);
  if (end == std::string_view::npos) return false;
  return base64Decode(text + body, end - body, der) && !der->empty();
}

}  // namespace zuzodoz
