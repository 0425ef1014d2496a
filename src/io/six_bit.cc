/*
 * Turns bytes into printable characters of six bits each, passing them through a small staging
 * block on their way to a WriteBuffer. Bits that do not yet fill a character stay in the encoder
 * between writes, so input may be split anywhere without changing the text. Closing must come
 * last: it emits the leftover bits and releases both encoder and target. The one-shot encoder runs
 * the same steps over a string sized beforehand.
 */
#include "io/six_bit.h"

#include <cstdlib>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "io/write_buffer.h"

namespace vz {

namespace {

constexpr unsigned char kFirstCharacter = 0x20;

// Appends the staged characters to the target and empties the stage.
int flushStage(SixBitEncoder *enc, std::int32_t *staged) {
  if (*staged == 0) return 0;
  int result = bufAppend(enc->target, enc->chunk, *staged);
  *staged = 0;
  return result;
}

// The sum of two append results, where any failure stays a failure.
int addResults(int total, int result) { return total < 0 || result < 0 ? -1 : total + result; }

}  // namespace

SixBitEncoder *sixBitNew(WriteBuffer *target) {
  auto *enc = static_cast<SixBitEncoder *>(std::malloc(sizeof(SixBitEncoder)));
  if (enc == nullptr) return nullptr;
  enc->chunk = static_cast<unsigned char *>(std::malloc(kSixBitChunkSize));
  if (enc->chunk == nullptr) {
    std::free(enc);
    return nullptr;
  }
  enc->target = target;
  enc->bitCount = 0;
  enc->bits = 0;
  enc->chunkSize = kSixBitChunkSize;
  return enc;
}

int sixBitWrite(SixBitEncoder *enc, const void *bytes, std::int32_t n) {
  const auto *in = static_cast<const unsigned char *>(bytes);
  std::int32_t staged = 0;
  int total = 0;
  for (std::int32_t i = 0; i < n; i++) {
    // Bits already emitted stay above bitCount and are masked off below. For 0x61, the top six
    // bits give 0x18, hence '8' (0x38), and two bits stay pending.
    enc->bits = (enc->bits << 8) | in[i];
    enc->bitCount += 8;
    while (enc->bitCount >= 6) {
      enc->bitCount -= 6;
      enc->chunk[staged++] =
          static_cast<unsigned char>(kFirstCharacter + ((enc->bits >> enc->bitCount) & 0x3F));
      // Emptying a full chunk resets staged, even after a failed append, so the next store stays
      // inside the block.
      if (staged == enc->chunkSize) total = addResults(total, flushStage(enc, &staged));
    }
  }
  return addResults(total, flushStage(enc, &staged));
}

int sixBitClose(SixBitEncoder *enc) {
  if (enc == nullptr) return -1;
  int result = 0;
  if (enc->bitCount > 0) {
    // After 0xFF two one-bits are pending; shifted left by 4 they give 0x30, hence 'P' (0x50).
    unsigned char last = static_cast<unsigned char>(
        kFirstCharacter + ((enc->bits << (6 - enc->bitCount)) & 0x3F));
    result = bufAppend(enc->target, &last, 1);
  }
  int flushed = bufFlush(enc->target);
  bufFree(enc->target);
  std::free(enc->chunk);
  std::free(enc);
  return result < 0 ? -1 : flushed;
}

std::int32_t sixBitLength(std::int32_t n) {
  if (n < 0 || n > kMaxSixBitInput) return -1;
  // Widened first, because n * 8 overflows 32 bits from 268435456 on. One byte gives 13 / 6 = 2
  // characters.
  return static_cast<std::int32_t>((static_cast<std::int64_t>(n) * 8 + 5) / 6);
}

std::optional<std::string> sixBitEncode(const void *bytes, std::int32_t n) {
  std::int32_t length = sixBitLength(n);
  if (length < 0) return std::nullopt;
  // More than a 32-bit text holds (std::string's max_size), or more than
  // the memory there is: no encoding, as for lack of memory below.
  std::optional<std::string> encoded;
  try {
    encoded.emplace(static_cast<std::size_t>(length), '\0');
  } catch (const std::length_error &) {
    return std::nullopt;
  } catch (const std::bad_alloc &) {
    return std::nullopt;
  }
  WriteBuffer *wrapped = bufWrap(encoded->data(), length);
  SixBitEncoder *enc = wrapped != nullptr ? sixBitNew(wrapped) : nullptr;
  if (enc == nullptr) {
    bufFree(wrapped);
    return std::nullopt;
  }
  int wrote = sixBitWrite(enc, bytes, n);
  // Runs even after a failed write, since it alone frees the encoder and wrapper.
  int closed = sixBitClose(enc);
  if (wrote < 0 || closed < 0) return std::nullopt;  // cannot happen: it fits exactly
  return encoded;
}

}  // namespace vz
