// The 128-bit content checksum of the index and the wire, made from an MD5
// digest, and its text forms.
#ifndef VEZURU_UTIL_CHECKSUM_H
#define VEZURU_UTIL_CHECKSUM_H

#include <cstdint>
#include <string>

#include "util/md5.h"

namespace vz {

// first = digest bytes 0..7 read little-endian, second = bytes 8..15.
struct Checksum {
  std::uint64_t first;
  std::uint64_t second;
};

constexpr int kChecksumByteSize = 16;

Checksum checksumOfDigest(const unsigned char digest[kMd5DigestSize]);
// The checksum of a finished MD5 state.
Checksum checksumOfState(const Md5State &state);
// The checksum of the n bytes at data.
Checksum checksumOf(const void *data, std::size_t n);

// 1 when both halves are non-zero.
int checksumIsSet(const Checksum &checksum);
int checksumEquals(const Checksum &a, const Checksum &b);

// The byte form: first big-endian, then second big-endian.
void checksumBytes(const Checksum &checksum, unsigned char out[kChecksumByteSize]);
Checksum checksumFromBytes(const unsigned char bytes[kChecksumByteSize]);

// "urn:md5:" and the Base64 of the byte form.
std::string urnText(const Checksum &checksum);
// The MD5 digest as 32 upper-case hexadecimal digits.
std::string hexText(const Checksum &checksum);
// 13 base-32 digits of first, "x", 13 digits of second.
std::string base32Text(const Checksum &checksum);
// The hexadecimal digits of the low nibbles of first and second.
std::string holdingSubdir(const Checksum &checksum);

// The urn text written into buffer, for callers that need no heap copy.
constexpr int kUrnTextSize = 8 + 24 + 1;
void urnTextInto(const Checksum &checksum, char buffer[kUrnTextSize]);

}  // namespace vz

#endif
