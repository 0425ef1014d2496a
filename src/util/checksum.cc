/*
 * Packs an MD5 result into two 64-bit halves and renders them as bytes or text. The halves are
 * read little-endian from the digest but written big-endian by checksumBytes, so the byte form and
 * the urn text carry each half's digest bytes reversed, while hexText restores the digest's own
 * order. Text forms made from one order can't be compared with those made from the other.
 */
#include "util/checksum.h"

#include <cstring>

namespace vz {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kBase32Digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
// Twelve digits of 5 bits hold only 60 bits, so a 64-bit half needs a thirteenth; that leading
// digit carries 4 bits and stays within 0 to F.
constexpr int kBase32DigitsPerHalf = 13;

void putBase32(char *out, std::uint64_t value) {
  // Fills from the last digit backwards because the low 5 bits come off first; leading zeros are
  // kept, so the width is fixed.
  for (int i = kBase32DigitsPerHalf - 1; i >= 0; i--) {
    out[i] = kBase32Digits[value & 31];
    value >>= 5;
  }
}

void putBase64Group(char *out, const unsigned char *in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  unsigned long v = (static_cast<unsigned long>(in[0]) << 16) |
                    (static_cast<unsigned long>(in[1]) << 8) | in[2];
  out[0] = kAlphabet[(v >> 18) & 63];
  out[1] = kAlphabet[(v >> 12) & 63];
  out[2] = kAlphabet[(v >> 6) & 63];
  out[3] = kAlphabet[v & 63];
}

}  // namespace

Checksum checksumOfDigest(const unsigned char digest[kMd5DigestSize]) {
  Checksum checksum{0, 0};
  // Counting down leaves digest[0] in the lowest byte and digest[7] in the highest.
  for (int i = 7; i >= 0; i--) {
    checksum.first = (checksum.first << 8) | digest[i];
    checksum.second = (checksum.second << 8) | digest[8 + i];
  }
  return checksum;
}

Checksum checksumOfState(const Md5State &state) {
  // MD5 words are little-endian in the digest, so joining them with the later word on top gives
  // the same halves as checksumOfDigest, without going through bytes.
  return Checksum{
      (static_cast<std::uint64_t>(state.words[1]) << 32) | state.words[0],
      (static_cast<std::uint64_t>(state.words[3]) << 32) | state.words[2]};
}

Checksum checksumOf(const void *data, std::size_t n) {
  return checksumOfState(md5Of(data, n));
}

int checksumIsSet(const Checksum &checksum) {
  return checksum.first != 0 && checksum.second != 0;
}

int checksumEquals(const Checksum &a, const Checksum &b) {
  return a.first == b.first && a.second == b.second;
}

void checksumBytes(const Checksum &checksum,
                   unsigned char out[kChecksumByteSize]) {
  // A digest starting 01 02 .. 08 has first = 0x0807060504030201, so out starts 08 07 .. 01.
  for (int i = 0; i < 8; i++) {
    out[i] = static_cast<unsigned char>(checksum.first >> (56 - 8 * i));
    out[8 + i] = static_cast<unsigned char>(checksum.second >> (56 - 8 * i));
  }
}

Checksum checksumFromBytes(const unsigned char bytes[kChecksumByteSize]) {
  Checksum checksum{0, 0};
  for (int i = 0; i < 8; i++) {
    checksum.first = (checksum.first << 8) | bytes[i];
    checksum.second = (checksum.second << 8) | bytes[8 + i];
  }
  return checksum;
}

void urnTextInto(const Checksum &checksum, char buffer[kUrnTextSize]) {
  // 16 bytes: five whole groups and one byte padded with "==".
  unsigned char bytes[kChecksumByteSize + 2] = {};
  checksumBytes(checksum, bytes);
  // Copies the 8 characters without their NUL; the text is ended below.
  std::memcpy(buffer, "urn:md5:", 8);
  char *out = buffer + 8;
  for (int group = 0; group < 6; group++) putBase64Group(out + 4 * group, bytes + 3 * group);
  // The sixth group encodes byte 15 and two zero filler bytes, so its last two characters stand
  // for no data and become padding.
  out[22] = '=';
  out[23] = '=';
  out[24] = '\0';
}

std::string urnText(const Checksum &checksum) {
  char text[kUrnTextSize];
  urnTextInto(checksum, text);
  return text;
}

std::string hexText(const Checksum &checksum) {
  std::string text(2 * kMd5DigestSize, '0');
  // Shifting by 8 * i takes the lowest byte first, which is digest byte i.
  for (int i = 0; i < 8; i++) {
    unsigned low = static_cast<unsigned>(checksum.first >> (8 * i)) & 0xFF;
    unsigned high = static_cast<unsigned>(checksum.second >> (8 * i)) & 0xFF;
    text[2 * i] = kHexDigits[low >> 4];
    text[2 * i + 1] = kHexDigits[low & 15];
    text[16 + 2 * i] = kHexDigits[high >> 4];
    text[16 + 2 * i + 1] = kHexDigits[high & 15];
  }
  return text;
}

std::string base32Text(const Checksum &checksum) {
  // The fill character is also the separator: the two halves overwrite positions 0 to 12 and 14 to
  // 26, leaving the 'x' at 13.
  std::string text(2 * kBase32DigitsPerHalf + 1, 'x');
  putBase32(&text[0], checksum.first);
  putBase32(&text[kBase32DigitsPerHalf + 1], checksum.second);
  return text;
}

std::string holdingSubdir(const Checksum &checksum) {
  // One digit from each half gives 256 possible names; halves ending in A and 3 give "A3".
  return {kHexDigits[checksum.first & 0xF], kHexDigits[checksum.second & 0xF]};
}

}  // namespace vz
