// The printable six-bit encoding that carries a binary request body through
// an HTTP proxy: every 6 bits, most significant first, become one character
// from ' ' (0x20) to '_' (0x5F); a last partial group is padded with zero
// bits on the right. "abc" encodes as "86)C", the byte 0xFF as "_P".
#ifndef VEZURU_IO_SIX_BIT_H
#define VEZURU_IO_SIX_BIT_H

#include <cstdint>
#include <optional>
#include <string>

namespace vz {

struct WriteBuffer;

constexpr std::int32_t kSixBitChunkSize = 4096;

struct SixBitEncoder {
  WriteBuffer *target;    // owned: sixBitClose frees it
  std::int32_t bitCount;  // pending bits, 0 to 7 between calls
  std::uint32_t bits;     // pending bits are the low bitCount bits
  std::int32_t chunkSize;
  unsigned char *chunk;   // own staging block of chunkSize characters
};

// Takes over target. Null only for lack of memory (target is then still the
// caller's).
SixBitEncoder *sixBitNew(WriteBuffer *target);
// Encodes n bytes onto the target, staged in chunks of 4096 characters: the
// sum of the appends' results, or -1 when one failed.
int sixBitWrite(SixBitEncoder *enc, const void *bytes, std::int32_t n);
// Emits the last partial group, flushes and frees the target, frees the
// encoder: the flush's result, or -1 when the last append failed.
int sixBitClose(SixBitEncoder *enc);

// The largest input whose encoded length fits a 32-bit count.
constexpr std::int32_t kMaxSixBitInput = 1610612735;
// (n * 8 + 5) / 6 characters; -1 for n outside 0..kMaxSixBitInput.
std::int32_t sixBitLength(std::int32_t n);
// The encoding of n bytes: exactly sixBitLength(n) characters. None when n
// is out of range or memory is short.
std::optional<std::string> sixBitEncode(const void *bytes, std::int32_t n);

}  // namespace vz

#endif
