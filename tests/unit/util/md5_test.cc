/*
 * Checks MD5 against known digests, at the lengths where padding changes shape, and when blocks
 * are fed one at a time. The digest tests go through checksumOf and hexText, so a failure there
 * may also come from the checksum code; the last test compares raw state words and avoids that
 * path.
 */
#include "util/md5.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "util/checksum.h"

namespace vz {
namespace {

std::string hexOf(const std::string &bytes) {
  return hexText(checksumOf(bytes.data(), bytes.size()));
}

std::string patternBytes(std::size_t n) {
  std::string bytes(n, '\0');
  // 251 shares no factor with the block size of 64, so neighbouring blocks differ and a skipped,
  // repeated or swapped block would change the digest.
  for (std::size_t i = 0; i < n; i++) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

TEST(Md5, Rfc1321TestSuite) {
  struct Case {
    const char *input;
    const char *hex;
  };
  const Case cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890"
       "1234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const Case &c : cases) EXPECT_EQ(hexOf(c.input), c.hex) << c.input;
}

// The padding takes one or two blocks depending on where the tail ends.
TEST(Md5, LengthsAroundTheBlockAndPaddingBoundaries) {
  // Padding needs one marker byte and an 8-byte length. 55 + 9 is 64 and fits one block, while 56
  // spills into a second; 119 and 120 repeat this one block later. At 64 the tail is empty and the
  // padding fills a block of its own.
  struct Case {
    std::size_t length;
    const char *hex;
  };
  const Case cases[] = {
      {55, "6912EE65FFF2D9F9CE2508CDDF8BCDA0"},
      {56, "51FDD1ACDA72405DFDFA03FCB85896D7"},
      {63, "48A6295221902E8E0938F773A7185E72"},
      {64, "B2D3F56BC197FD985D5965079B5E7148"},
      {65, "8BD7053801C768420FAF816FADBA971C"},
      {119, "1C772251899A7FF007400B888D6B2042"},
      {120, "B7BA1EFC6022E9ED272F00B8831E26E6"},
      {1000, "A24F1E3EF66950E1327F210E3997BA2C"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(hexOf(patternBytes(c.length)), c.hex) << c.length;
  }
}

TEST(Md5, BlocksFedSeparatelyGiveTheSameState) {
  std::string bytes = patternBytes(1000);
  Md5State state = md5Start();
  // Runs 15 times and stops at offset 960, since 960 + 64 exceeds 1000.
  for (std::size_t offset = 0; offset + 64 <= bytes.size(); offset += 64) {
    md5Blocks(&state, bytes.data() + offset, 1);
  }
  // The 40-byte tail comes with the full length of 1000, because the length field in the padding
  // covers the whole message and not just the tail.
  md5Finish(&state, bytes.data() + 960, 40, 1000);
  Md5State whole = md5Of(bytes.data(), bytes.size());
  for (int i = 0; i < 4; i++) EXPECT_EQ(state.words[i], whole.words[i]);
}

}  // namespace
}  // namespace vz
