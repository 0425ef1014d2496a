// MD5 (RFC 1321) in the library's own code. The state is kept open so that
// a digest can be computed in 64-byte blocks, saved between blocks and
// resumed later (a partly fetched file continues its digest).
#ifndef VEZURU_UTIL_MD5_H
#define VEZURU_UTIL_MD5_H

#include <cstddef>
#include <cstdint>

namespace vz {

constexpr std::size_t kMd5BlockSize = 64;
constexpr std::size_t kMd5DigestSize = 16;

// The four 32-bit words A, B, C, D of RFC 1321.
struct Md5State {
  std::uint32_t words[4];
};

// The initial state.
Md5State md5Start();

// Digests blockCount whole 64-byte blocks of data into state.
void md5Blocks(Md5State *state, const void *data, std::size_t blockCount);

// Applies the padding for a message of totalBytes bytes whose last
// (totalBytes mod 64) bytes are tail and whose earlier blocks are already in
// state. REQUIRES: tailLength < 64 and tailLength == totalBytes mod 64.
void md5Finish(Md5State *state, const void *tail, std::size_t tailLength,
               std::uint64_t totalBytes);

// The 16 digest bytes of a finished state, in RFC 1321's output order.
void md5DigestBytes(const Md5State &state, unsigned char digest[kMd5DigestSize]);

// The finished state of the n bytes at data.
Md5State md5Of(const void *data, std::size_t n);

}  // namespace vz

#endif
