/*
 * Pins the text and byte forms of a 128-bit MD5 checksum held as two 64-bit halves, together with
 * the base64 coder. The fixture computes the checksum of "abc" afresh for each of its tests, which
 * turn it into text and bytes and, from the digest and the byte array, back again. The other tests
 * use hand-made halves and literal strings, so a formatting failure can be told from a hashing
 * one.
 */
#include "util/checksum.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "util/base64.h"

namespace vz {
namespace {

class AbcChecksum : public testing::Test {
 protected:
  Checksum abc = checksumOf("abc", 3);
};

TEST_F(AbcChecksum, HalvesAreTheDigestReadLittleEndian) {
  // The digest bytes 90 01 50 98 3C D2 4F B0, taken lowest first, make 0xB04FD23C98500190.
  EXPECT_EQ(abc.first, 0xB04FD23C98500190ull);
  EXPECT_EQ(abc.second, 0x727FE1287D3F96D6ull);
  unsigned char digest[kMd5DigestSize];
  md5DigestBytes(md5Of("abc", 3), digest);
  EXPECT_TRUE(checksumEquals(checksumOfDigest(digest), abc));
}

TEST_F(AbcChecksum, TextForms) {
  EXPECT_EQ(hexText(abc), "900150983CD24FB0D6963F7D28E17F72");
  // The hex text above keeps the digest's byte order, but the URN encodes the halves big-endian:
  // it begins with B0 4F D2, which is "sE/S".
  EXPECT_EQ(urnText(abc), "urn:md5:sE/SPJhQAZByf+EofT+W1g==");
  EXPECT_EQ(base32Text(abc), "B0JUI7IC500CGx74VV151UJV5MM");
  EXPECT_EQ(holdingSubdir(abc), "06");
}

TEST_F(AbcChecksum, ByteFormIsBothHalvesBigEndian) {
  unsigned char bytes[kChecksumByteSize];
  checksumBytes(abc, bytes);
  const unsigned char expected[kChecksumByteSize] = {
      0xB0, 0x4F, 0xD2, 0x3C, 0x98, 0x50, 0x01, 0x90,
      0x72, 0x7F, 0xE1, 0x28, 0x7D, 0x3F, 0x96, 0xD6};
  EXPECT_EQ(std::string(bytes, bytes + 16), std::string(expected, expected + 16));
  EXPECT_TRUE(checksumEquals(checksumFromBytes(bytes), abc));
}

TEST(Checksum, TextsOfExtremeHalves) {
  Checksum ones{~0ull, ~0ull};
  // A half takes 13 base-32 digits: the first holds the top 4 bits, so at most F, and the other
  // twelve hold 5 bits each, so at most V.
  EXPECT_EQ(base32Text(ones), "FVVVVVVVVVVVVxFVVVVVVVVVVVV");
  // One lowest hex digit from each half: A from 0x1A, then 0 from 0xF0.
  EXPECT_EQ(holdingSubdir(Checksum{0x1A, 0xF0}), "A0");
  EXPECT_EQ(urnText(Checksum{0, 0}), "urn:md5:AAAAAAAAAAAAAAAAAAAAAA==");
}

TEST(Checksum, IsSetOnlyWhenBothHalvesAreNonZero) {
  EXPECT_TRUE(checksumIsSet(Checksum{1, 1}));
  EXPECT_FALSE(checksumIsSet(Checksum{1, 0}));
  EXPECT_FALSE(checksumIsSet(Checksum{0, 1}));
  EXPECT_FALSE(checksumEquals(Checksum{1, 2}, Checksum{1, 3}));
}

TEST(Base64, PaddingOfTheLastGroup) {
  struct Case {
    const char *text;
    const char *encoded;
  };
  const Case cases[] = {
      {"", ""},           {"M", "TQ=="},         {"Ma", "TWE="},
      {"Man", "TWFu"},    {"Many", "TWFueQ=="},  {"\xff\xfe\xfd", "//79"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(base64Text(c.text), c.encoded) << c.text;
  }
  const unsigned char zeros[2] = {0, 0};
  EXPECT_EQ(base64Bytes(zeros, 2), "AAA=");
}

TEST(Base64, DecodingStopsAtTheFirstCharacterOutsideTheAlphabet) {
  struct Case {
    const char *text;
    std::string bytes;
  };
  const Case cases[] = {
      {"TWFu", "Man"},
      {"TWFueQ==", "Many"},       // padding ends it
      {"TWE=TWFu", "Ma"},         // nothing after the padding counts
      {"TWFu TWFu", "Man"},       // nor after a blank
      {" TWFu", ""},              // a leading blank is the caller's to skip
      {"TWFueQ", "Many"},         // unpadded
      {"TWFueQ\r\n", "Many"},
      {"T", ""},                  // six bits make no byte
      {"//79", "\xff\xfe\xfd"},
      {"", ""},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(base64DecodePrefix(c.text), c.bytes) << c.text;
  }
  // The explicit length keeps the NUL inside the view. It ends decoding after "TW", whose 12 bits
  // hold one whole byte, M.
  EXPECT_EQ(base64DecodePrefix(std::string_view("TW\0Fu", 5)), std::string("M"));
}

}  // namespace
}  // namespace vz
