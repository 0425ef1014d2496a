#include "io/six_bit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "deflate_data.h"
#include "io/io_handle.h"
#include "io/write_buffer.h"
#include "store/file_utils.h"
#include "temp_dir.h"

namespace vz {
namespace {

std::string encode(const std::string &bytes) {
  std::optional<std::string> text =
      sixBitEncode(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  return text ? *text : "(null)";
}

// The inverse, as the transmitter decodes: 6 bits per character, the
// padding bits of the last one dropped.
std::string decode(const std::string &text) {
  std::string bytes;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    bits = (bits << 6) | static_cast<std::uint32_t>(c - 0x20);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes += static_cast<char>(bits >> count);
    }
  }
  return bytes;
}

TEST(SixBit, LengthIsEightBitsPerByteInSixBitCharacters) {
  const std::int32_t lengths[][2] = {{0, 0}, {1, 2}, {2, 3}, {3, 4}, {4, 6}, {-1, -1}};
  for (const auto &l : lengths) EXPECT_EQ(sixBitLength(l[0]), l[1]) << l[0];
  EXPECT_EQ(sixBitLength(kMaxSixBitInput), 2147483647);
  EXPECT_EQ(sixBitLength(kMaxSixBitInput + 1), -1);
}

// An encoding longer than a text can hold (over 1 GiB in a 32-bit process)
// is none, not an exception out of the encoder, which refuses it before it
// reads a byte. Where a text holds more, there is nothing to show.
TEST(SixBit, AnEncodingLongerThanATextHoldsIsNone) {
  std::int32_t input = kMaxSixBitInput;
  if (static_cast<std::uint64_t>(sixBitLength(input)) <= std::string().max_size()) {
    GTEST_SKIP() << "a text here holds the longest encoding";
  }
  char unread = 0;
  EXPECT_EQ(sixBitEncode(&unread, input), std::nullopt);
}

TEST(SixBit, EncodesMostSignificantBitsFirst) {
  EXPECT_EQ(encode("abc"), "86)C");
  EXPECT_EQ(encode("\xFF"), "_P");
  EXPECT_EQ(encode(""), "");
  EXPECT_EQ(encode(std::string(3, '\0')), "    ");
}

TEST(SixBit, PiecesAndChunksGiveTheSameCharacters) {
  // Long enough for several 4096-character chunks, with every byte value.
  std::string bytes = test::sampleText(20000, 7);
  for (int i = 0; i < 256; i++) bytes += static_cast<char>(i);
  const std::string whole = encode(bytes);
  ASSERT_EQ(whole.size(), static_cast<std::size_t>(sixBitLength(static_cast<int>(bytes.size()))));
  EXPECT_EQ(decode(whole), bytes);
  for (char c : whole) ASSERT_TRUE(c >= 0x20 && c <= 0x5F);

  for (std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{4095}}) {
    SCOPED_TRACE(piece);
    test::TempDir dir;
    std::string path = dir.file("body");
    IoHandle *handle = ioOpenFile(openWrite(path.c_str()));
    SixBitEncoder *enc = sixBitNew(bufNewOnHandle(handle));
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      std::size_t n = std::min(piece, bytes.size() - at);
      ASSERT_GE(sixBitWrite(enc, bytes.data() + at, static_cast<std::int32_t>(n)), 0);
    }
    EXPECT_EQ(sixBitClose(enc), 0);  // flushes and frees the buffer, not the handle
    EXPECT_EQ(test::readFile(path), whole);
    ioClose(handle);
  }
}

}  // namespace
}  // namespace vz
