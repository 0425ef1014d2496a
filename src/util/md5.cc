/*
 * Computes MD5 as a chain of calls on a small state: md5Start sets it, md5Blocks may run over
 * whole 64-byte blocks as often as needed, and md5Finish adds the rest with the padding, once.
 * After that the four state words are the digest, which md5DigestBytes writes out as bytes. The
 * state holds no partial block and no byte count, so a caller that hashes in pieces must keep both
 * and pass them to md5Finish. md5Of runs the whole chain for data that lies in one buffer.
 */
#include "util/md5.h"

#include <cstring>

namespace vz {

namespace {

inline std::uint32_t rotateLeft(std::uint32_t x, int n) {
  // n must be 1 to 31, because a shift by 32 is undefined for a 32-bit value; the steps below use
  // 4 to 23.
  return (x << n) | (x >> (32 - n));
}

// Little-endian words whatever the host; compilers turn this into one load.
inline std::uint32_t loadWord(const unsigned char *p) {
  // Each byte is widened to unsigned before its shift; as a plain int, a byte of 128 or more
  // shifted by 24 would reach the sign bit.
  return static_cast<std::uint32_t>(p[0]) |
         (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) |
         (static_cast<std::uint32_t>(p[3]) << 24);
}

inline void storeWord(unsigned char *p, std::uint32_t w) {
  // Lowest byte first, the inverse of loadWord: 0x67452301 is stored as 01 23 45 67.
  p[0] = static_cast<unsigned char>(w);
  p[1] = static_cast<unsigned char>(w >> 8);
  p[2] = static_cast<unsigned char>(w >> 16);
  p[3] = static_cast<unsigned char>(w >> 24);
}

// The four round functions in forms with short dependency chains: F and G
// as selects, G's two halves added rather than or-ed, so that they can be
// computed in parallel; in H the two older words go first, so that the
// word just computed waits for one operation only.
#define VZ_MD5_F(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define VZ_MD5_H(b, c, d) ((b) ^ ((c) ^ (d)))
#define VZ_MD5_I(b, c, d) ((c) ^ ((b) | ~(d)))

// Expands to two statements and names its arguments several times, so it must stand as a statement
// of its own, never under an if without braces, with plain variables for the state.
#define VZ_MD5_STEP_F(a, b, c, d, x, s, t)      \
  a += VZ_MD5_F(b, c, d) + (x) + (t);           \
  a = rotateLeft(a, s) + (b)
// The two masked halves never have a one bit in the same place, d selecting one and ~d the other,
// so adding them produces no carry and equals the or.
#define VZ_MD5_STEP_G(a, b, c, d, x, s, t)                     \
  a += ((d) & (b)) + (x) + (t) + (~(d) & (c));                 \
  a = rotateLeft(a, s) + (b)
#define VZ_MD5_STEP_H(a, b, c, d, x, s, t)      \
  a += VZ_MD5_H(b, c, d) + (x) + (t);           \
  a = rotateLeft(a, s) + (b)
#define VZ_MD5_STEP_I(a, b, c, d, x, s, t)      \
  a += VZ_MD5_I(b, c, d) + (x) + (t);           \
  a = rotateLeft(a, s) + (b)

// The message words are read from the block where they are used, with no
// copy of the block, and the state stays in locals from one block to the
// next.
#define VZ_MD5_WORD(i) loadWord(block + 4 * (i))

// Updates words in place. The block is read byte by byte, so it needs no alignment, and a
// blockCount of 0 leaves words as they were.
void transformBlocks(std::uint32_t words[4], const unsigned char *block,
                     std::size_t blockCount) {
  std::uint32_t a = words[0], b = words[1], c = words[2], d = words[3];
  for (; blockCount > 0; blockCount--, block += kMd5BlockSize) {
    // The state before this block, needed again after the 64 steps.
    const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

    // The values aren't shifted between variables; instead the argument order turns by one each
    // step, so a, d, c and b are updated in turn. This round takes the message words in order.
    VZ_MD5_STEP_F(a, b, c, d, VZ_MD5_WORD(0), 7, 0xd76aa478u);
    VZ_MD5_STEP_F(d, a, b, c, VZ_MD5_WORD(1), 12, 0xe8c7b756u);
    VZ_MD5_STEP_F(c, d, a, b, VZ_MD5_WORD(2), 17, 0x242070dbu);
    VZ_MD5_STEP_F(b, c, d, a, VZ_MD5_WORD(3), 22, 0xc1bdceeeu);
    VZ_MD5_STEP_F(a, b, c, d, VZ_MD5_WORD(4), 7, 0xf57c0fafu);
    VZ_MD5_STEP_F(d, a, b, c, VZ_MD5_WORD(5), 12, 0x4787c62au);
    VZ_MD5_STEP_F(c, d, a, b, VZ_MD5_WORD(6), 17, 0xa8304613u);
    VZ_MD5_STEP_F(b, c, d, a, VZ_MD5_WORD(7), 22, 0xfd469501u);
    VZ_MD5_STEP_F(a, b, c, d, VZ_MD5_WORD(8), 7, 0x698098d8u);
    VZ_MD5_STEP_F(d, a, b, c, VZ_MD5_WORD(9), 12, 0x8b44f7afu);
    VZ_MD5_STEP_F(c, d, a, b, VZ_MD5_WORD(10), 17, 0xffff5bb1u);
    VZ_MD5_STEP_F(b, c, d, a, VZ_MD5_WORD(11), 22, 0x895cd7beu);
    VZ_MD5_STEP_F(a, b, c, d, VZ_MD5_WORD(12), 7, 0x6b901122u);
    VZ_MD5_STEP_F(d, a, b, c, VZ_MD5_WORD(13), 12, 0xfd987193u);
    VZ_MD5_STEP_F(c, d, a, b, VZ_MD5_WORD(14), 17, 0xa679438eu);
    VZ_MD5_STEP_F(b, c, d, a, VZ_MD5_WORD(15), 22, 0x49b40821u);

    // Message words advance by 5 modulo 16 from word 1: 1, 6, 11, 0 and so on, reading each word
    // once.
    VZ_MD5_STEP_G(a, b, c, d, VZ_MD5_WORD(1), 5, 0xf61e2562u);
    VZ_MD5_STEP_G(d, a, b, c, VZ_MD5_WORD(6), 9, 0xc040b340u);
    VZ_MD5_STEP_G(c, d, a, b, VZ_MD5_WORD(11), 14, 0x265e5a51u);
    VZ_MD5_STEP_G(b, c, d, a, VZ_MD5_WORD(0), 20, 0xe9b6c7aau);
    VZ_MD5_STEP_G(a, b, c, d, VZ_MD5_WORD(5), 5, 0xd62f105du);
    VZ_MD5_STEP_G(d, a, b, c, VZ_MD5_WORD(10), 9, 0x02441453u);
    VZ_MD5_STEP_G(c, d, a, b, VZ_MD5_WORD(15), 14, 0xd8a1e681u);
    VZ_MD5_STEP_G(b, c, d, a, VZ_MD5_WORD(4), 20, 0xe7d3fbc8u);
    VZ_MD5_STEP_G(a, b, c, d, VZ_MD5_WORD(9), 5, 0x21e1cde6u);
    VZ_MD5_STEP_G(d, a, b, c, VZ_MD5_WORD(14), 9, 0xc33707d6u);
    VZ_MD5_STEP_G(c, d, a, b, VZ_MD5_WORD(3), 14, 0xf4d50d87u);
    VZ_MD5_STEP_G(b, c, d, a, VZ_MD5_WORD(8), 20, 0x455a14edu);
    VZ_MD5_STEP_G(a, b, c, d, VZ_MD5_WORD(13), 5, 0xa9e3e905u);
    VZ_MD5_STEP_G(d, a, b, c, VZ_MD5_WORD(2), 9, 0xfcefa3f8u);
    VZ_MD5_STEP_G(c, d, a, b, VZ_MD5_WORD(7), 14, 0x676f02d9u);
    VZ_MD5_STEP_G(b, c, d, a, VZ_MD5_WORD(12), 20, 0x8d2a4c8au);

    // Message words advance by 3 modulo 16 from word 5: 5, 8, 11, 14, 1.
    VZ_MD5_STEP_H(a, b, c, d, VZ_MD5_WORD(5), 4, 0xfffa3942u);
    VZ_MD5_STEP_H(d, a, b, c, VZ_MD5_WORD(8), 11, 0x8771f681u);
    VZ_MD5_STEP_H(c, d, a, b, VZ_MD5_WORD(11), 16, 0x6d9d6122u);
    VZ_MD5_STEP_H(b, c, d, a, VZ_MD5_WORD(14), 23, 0xfde5380cu);
    VZ_MD5_STEP_H(a, b, c, d, VZ_MD5_WORD(1), 4, 0xa4beea44u);
    VZ_MD5_STEP_H(d, a, b, c, VZ_MD5_WORD(4), 11, 0x4bdecfa9u);
    VZ_MD5_STEP_H(c, d, a, b, VZ_MD5_WORD(7), 16, 0xf6bb4b60u);
    VZ_MD5_STEP_H(b, c, d, a, VZ_MD5_WORD(10), 23, 0xbebfbc70u);
    VZ_MD5_STEP_H(a, b, c, d, VZ_MD5_WORD(13), 4, 0x289b7ec6u);
    VZ_MD5_STEP_H(d, a, b, c, VZ_MD5_WORD(0), 11, 0xeaa127fau);
    VZ_MD5_STEP_H(c, d, a, b, VZ_MD5_WORD(3), 16, 0xd4ef3085u);
    VZ_MD5_STEP_H(b, c, d, a, VZ_MD5_WORD(6), 23, 0x04881d05u);
    VZ_MD5_STEP_H(a, b, c, d, VZ_MD5_WORD(9), 4, 0xd9d4d039u);
    VZ_MD5_STEP_H(d, a, b, c, VZ_MD5_WORD(12), 11, 0xe6db99e5u);
    VZ_MD5_STEP_H(c, d, a, b, VZ_MD5_WORD(15), 16, 0x1fa27cf8u);
    VZ_MD5_STEP_H(b, c, d, a, VZ_MD5_WORD(2), 23, 0xc4ac5665u);

    // Message words advance by 7 modulo 16 from word 0: 0, 7, 14, 5, 12.
    VZ_MD5_STEP_I(a, b, c, d, VZ_MD5_WORD(0), 6, 0xf4292244u);
    VZ_MD5_STEP_I(d, a, b, c, VZ_MD5_WORD(7), 10, 0x432aff97u);
    VZ_MD5_STEP_I(c, d, a, b, VZ_MD5_WORD(14), 15, 0xab9423a7u);
    VZ_MD5_STEP_I(b, c, d, a, VZ_MD5_WORD(5), 21, 0xfc93a039u);
    VZ_MD5_STEP_I(a, b, c, d, VZ_MD5_WORD(12), 6, 0x655b59c3u);
    VZ_MD5_STEP_I(d, a, b, c, VZ_MD5_WORD(3), 10, 0x8f0ccc92u);
    VZ_MD5_STEP_I(c, d, a, b, VZ_MD5_WORD(10), 15, 0xffeff47du);
    VZ_MD5_STEP_I(b, c, d, a, VZ_MD5_WORD(1), 21, 0x85845dd1u);
    VZ_MD5_STEP_I(a, b, c, d, VZ_MD5_WORD(8), 6, 0x6fa87e4fu);
    VZ_MD5_STEP_I(d, a, b, c, VZ_MD5_WORD(15), 10, 0xfe2ce6e0u);
    VZ_MD5_STEP_I(c, d, a, b, VZ_MD5_WORD(6), 15, 0xa3014314u);
    VZ_MD5_STEP_I(b, c, d, a, VZ_MD5_WORD(13), 21, 0x4e0811a1u);
    VZ_MD5_STEP_I(a, b, c, d, VZ_MD5_WORD(4), 6, 0xf7537e82u);
    VZ_MD5_STEP_I(d, a, b, c, VZ_MD5_WORD(11), 10, 0xbd3af235u);
    VZ_MD5_STEP_I(c, d, a, b, VZ_MD5_WORD(2), 15, 0x2ad7d2bbu);
    VZ_MD5_STEP_I(b, c, d, a, VZ_MD5_WORD(9), 21, 0xeb86d391u);

    // Adding the saved state, modulo 2^32, links the blocks: the sums are the starting state of
    // the next one.
    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  words[0] = a;
  words[1] = b;
  words[2] = c;
  words[3] = d;
}

#undef VZ_MD5_WORD
#undef VZ_MD5_F
#undef VZ_MD5_H
#undef VZ_MD5_I
#undef VZ_MD5_STEP_F
#undef VZ_MD5_STEP_G
#undef VZ_MD5_STEP_H
#undef VZ_MD5_STEP_I

}  // namespace

Md5State md5Start() {
  // MD5's fixed starting words; the state of a message of which nothing has been hashed yet.
  return Md5State{{0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u}};
}

void md5Blocks(Md5State *state, const void *data, std::size_t blockCount) {
  // The count is in blocks, not bytes. Three blocks in one call give the same state as one block
  // and then two.
  transformBlocks(state->words, static_cast<const unsigned char *>(data), blockCount);
}

// tail is what remains after the whole blocks, 0 to 63 bytes, while totalBytes covers the entire
// message, including the blocks already hashed.
void md5Finish(Md5State *state, const void *tail, std::size_t tailLength,
               std::uint64_t totalBytes) {
  // Zeroed up front, so the gap between the 0x80 marker and the length is already padded. Two
  // blocks is the most that is needed.
  unsigned char last[2 * kMd5BlockSize] = {};
  // An empty tail may come with a null pointer, which memcpy must not be given even for 0 bytes.
  if (tailLength > 0) std::memcpy(last, tail, tailLength);
  last[tailLength] = 0x80;
  // The marker takes 1 byte and the length 8: a tail of 55 fills one block exactly, 55 + 1 + 8 =
  // 64, and a tail of 56 needs a second.
  std::size_t length = tailLength < 56 ? kMd5BlockSize : 2 * kMd5BlockSize;
  std::uint64_t bits = totalBytes * 8;
  // The length is stored in bits, low word first, in the last 8 bytes; a 3-byte message stores 24
  // and then 0.
  storeWord(last + length - 8, static_cast<std::uint32_t>(bits));
  storeWord(last + length - 4, static_cast<std::uint32_t>(bits >> 32));
  md5Blocks(state, last, length / kMd5BlockSize);
}

void md5DigestBytes(const Md5State &state,
                    unsigned char digest[kMd5DigestSize]) {
  // Meaningful as a digest only after md5Finish; before that the words are an intermediate state.
  for (int i = 0; i < 4; i++) storeWord(digest + 4 * i, state.words[i]);
}

Md5State md5Of(const void *data, std::size_t n) {
  Md5State state = md5Start();
  // For n = 150 this is 2 blocks, and the tail is the 22 bytes from offset 128. For n = 0 no block
  // is hashed here, and md5Finish processes one block of padding alone.
  std::size_t whole = n / kMd5BlockSize;
  md5Blocks(&state, data, whole);
  md5Finish(&state, static_cast<const unsigned char *>(data) + whole * kMd5BlockSize,
            n % kMd5BlockSize, n);
  return state;
}

}  // namespace vz
