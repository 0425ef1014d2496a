/*
 * Checks the write buffer in its three forms: growing in memory, wrapped around a caller's block,
 * and draining to a handle. Memory tests compare the held bytes and the capacity after each
 * append, while handle tests read the file back to see which bytes have left the buffer and which
 * are still held. The wire tests pin the byte layout of integers, strings and text. Freeing the
 * buffer leaves a wrapped block or a handle with the caller, who closes the handle afterwards.
 */
#include "io/write_buffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "io/io_handle.h"
#include "store/file_utils.h"
#include "temp_dir.h"

namespace vz {
namespace {

// Built from the length, so zero bytes among the held data survive.
std::string heldBytes(const WriteBuffer *buf) {
  return std::string(reinterpret_cast<const char *>(buf->data), buf->length);
}

// The i / 256 term shifts each run of 256 bytes by one: byte 0 is 0 and byte 256 is 1. A block
// written twice or out of order therefore does not match.
std::string pattern(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; i++) bytes[i] = static_cast<char>(i * 7 + i / 256);
  return bytes;
}

TEST(WriteBufferMemory, DoublesWhenAnAppendDoesNotFit) {
  WriteBuffer *buf = bufNew();
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(buf->capacity, 4096);
  const std::string bytes = pattern(4097);
  EXPECT_GE(bufAppend(buf, bytes.data(), 4096), 0);
  EXPECT_EQ(buf->capacity, 4096);  // exactly full still fits
  EXPECT_GE(bufAppend(buf, bytes.data() + 4096, 1), 0);
  EXPECT_EQ(buf->capacity, 8192);
  EXPECT_EQ(bufLength(buf), 4097);
  EXPECT_EQ(heldBytes(buf), bytes);
  // One append several doublings long.
  const std::string more = pattern(30000);
  EXPECT_GE(bufAppend(buf, more.data(), 30000), 0);
  // 4097 + 30000 = 34097 bytes are held; 32768 is too small, so the doubling from 8192 goes on to
  // 65536.
  EXPECT_EQ(buf->capacity, 65536);
  EXPECT_EQ(heldBytes(buf), bytes + more);
  EXPECT_EQ(bufFlush(buf), 0);
  EXPECT_EQ(bufHandle(buf), nullptr);
  bufFree(buf);
}

TEST(WriteBufferMemory, AReservedSizeIsOneBlockOfThatSize) {
  WriteBuffer *buf = bufNew();
  ASSERT_NE(buf, nullptr);
  const std::string bytes = pattern(10000);
  EXPECT_GE(bufAppend(buf, bytes.data(), 100), 0);
  // The size is a total, not an addition to the 100 bytes held, and it is taken exactly: doubling
  // from 4096 would have given 16384.
  EXPECT_EQ(bufReserve(buf, 10000), 0);
  EXPECT_EQ(buf->capacity, 10000);
  EXPECT_GE(bufAppend(buf, bytes.data() + 100, 9900), 0);
  EXPECT_EQ(buf->capacity, 10000);
  EXPECT_EQ(heldBytes(buf), bytes);
  EXPECT_EQ(bufReserve(buf, 50), 0);  // never shrinks
  EXPECT_EQ(buf->capacity, 10000);
  bufFree(buf);
  unsigned char block[8];
  WriteBuffer *wrapped = bufWrap(block, sizeof block);
  // Success here does not promise room: a wrapped buffer reports 0 and keeps its 8 bytes, so a
  // later append can still fail.
  EXPECT_EQ(bufReserve(wrapped, 100), 0);  // the caller's block stays
  EXPECT_EQ(wrapped->capacity, 8);
  bufFree(wrapped);
}

TEST(WriteBufferMemory, CopiesAreTheHeldBytes) {
  WriteBuffer *buf = bufNew();
  bufAppend(buf, "ab\0c", 4);
  EXPECT_EQ(bufCopyBytes(buf), std::string("ab\0c", 4));
  bufFree(buf);
}

TEST(WirePrimitives, LayValuesDownBigEndian) {
  struct Case {
    const char *name;
    std::function<int(WriteBuffer *)> write;
    std::string bytes;
  };
  // Strings carry a two-byte count in front, while text is written bare. A null text becomes the
  // four letters "null", whereas a null string is refused in the next test.
  const Case cases[] = {
      {"u8 keeps the low bits", [](WriteBuffer *b) { return bufWriteU8(b, 0x1FE); }, "\xFE"},
      {"u16", [](WriteBuffer *b) { return bufWriteU16(b, 0x1234); }, "\x12\x34"},
      {"u16 of -1", [](WriteBuffer *b) { return bufWriteU16(b, static_cast<std::uint32_t>(-1)); },
       "\xFF\xFF"},
      {"u32", [](WriteBuffer *b) { return bufWriteU32(b, 0xCAFEBEEF); }, "\xCA\xFE\xBE\xEF"},
      {"u64", [](WriteBuffer *b) { return bufWriteU64(b, 0x0102030405060708ull); },
       "\x01\x02\x03\x04\x05\x06\x07\x08"},
      {"empty string", [](WriteBuffer *b) { return bufWriteString(b, ""); }, std::string(2, '\0')},
      {"string", [](WriteBuffer *b) { return bufWriteString(b, "ab"); }, std::string("\0\2ab", 4)},
      {"text", [](WriteBuffer *b) { return bufWriteText(b, "GET / HTTP/1.0\r\n"); },
       "GET / HTTP/1.0\r\n"},
      {"null text", [](WriteBuffer *b) { return bufWriteText(b, nullptr); }, "null"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WriteBuffer *buf = bufNew();
    EXPECT_GE(c.write(buf), 0);
    EXPECT_EQ(heldBytes(buf), c.bytes);
    bufFree(buf);
  }
}

TEST(WirePrimitives, StringsTheCountCannotCarryAreRefused) {
  WriteBuffer *buf = bufNew();
  // The count is read back as a signed 16-bit value, so 32767 (7F FF) is the largest that stays
  // positive.
  const std::string longest(32767, 'x');
  EXPECT_GE(bufWriteString(buf, longest.c_str()), 0);
  EXPECT_EQ(heldBytes(buf), "\x7F\xFF" + longest);
  const std::string tooLong(32768, 'x');
  EXPECT_EQ(bufWriteString(buf, tooLong.c_str()), -1);
  EXPECT_EQ(bufWriteString(buf, nullptr), -1);
  // The refused strings left nothing behind, not even a count, so the data written earlier can
  // still be parsed.
  EXPECT_EQ(bufLength(buf), 2 + 32767);
  bufFree(buf);
}

TEST(WriteBufferWrapped, NeverWritesPastTheCallersBlock) {
  // Five dashes and a terminator, of which the buffer is given four bytes; the fifth dash shows
  // any write beyond them.
  char block[6] = "-----";
  WriteBuffer *buf = bufWrap(block, 4);
  EXPECT_GE(bufAppend(buf, "abc", 3), 0);
  // An append that does not fit copies nothing: with 3 of 4 bytes used, "de" is refused whole and
  // the single "d" still fits afterwards.
  EXPECT_EQ(bufAppend(buf, "de", 2), -1);
  EXPECT_GE(bufAppend(buf, "d", 1), 0);
  EXPECT_EQ(bufWriteU8(buf, 'e'), -1);
  EXPECT_EQ(bufLength(buf), 4);
  EXPECT_EQ(std::string(block), "abcd-");
  bufFree(buf);  // the block stays the caller's
  EXPECT_EQ(std::string(block), "abcd-");
}

class WriteBufferSink : public testing::Test {
 protected:
  test::TempDir dir;
  // Must stay below dir, since members are initialized in order of declaration and this one calls
  // it.
  std::string path = dir.file("out.bin");

  IoHandle *openSink() {
    int fd = openWrite(path.c_str());
    return fd < 0 ? nullptr : ioOpenFile(fd);
  }
};

TEST_F(WriteBufferSink, WritesWholeBlocksAndHoldsTheRest) {
  IoHandle *handle = openSink();
  ASSERT_NE(handle, nullptr);
  WriteBuffer *buf = bufNewOnHandle(handle);
  const std::string bytes = pattern(10000);
  EXPECT_GE(bufAppend(buf, bytes.data(), 10000), 0);
  // 10000 is two blocks of 4096 and 1808 more. Full blocks go to the file during the append; the
  // remainder waits for a flush or for the buffer to be freed.
  EXPECT_EQ(test::readFile(path), bytes.substr(0, 8192));
  EXPECT_EQ(buf->length, 1808);
  EXPECT_EQ(buf->capacity, 4096);
  // With a handle part of the data has already left, so no total is given, only -1.
  EXPECT_EQ(bufLength(buf), -1);
  EXPECT_EQ(bufHandle(buf), handle);
  EXPECT_EQ(bufFlush(buf), 0);
  EXPECT_EQ(test::readFile(path), bytes);
  EXPECT_GE(bufWriteText(buf, "tail"), 0);
  bufFree(buf);  // writes the held bytes; the handle stays open
  EXPECT_EQ(test::readFile(path), bytes + "tail");
  EXPECT_EQ(ioWrite(handle, "!", 1), 1);
  ioClose(handle);
  EXPECT_EQ(test::readFile(path), bytes + "tail!");
}

TEST_F(WriteBufferSink, AFailedWriteIsReportedByAppendAndFlush) {
  // The file has to exist, because it is opened for reading; writes through that descriptor then
  // fail.
  test::writeFile(path, "");
  int fd = openRead(path.c_str());
  ASSERT_GE(fd, 0);
  IoHandle *readOnly = ioOpenFile(fd);
  WriteBuffer *buf = bufNewOnHandle(readOnly);
  const std::string bytes = pattern(5000);
  // 5000 bytes exceed the 4096-byte block, which forces a write inside the append, and its failure
  // is returned at once.
  EXPECT_EQ(bufAppend(buf, bytes.data(), 5000), -1);
  EXPECT_GE(bufWriteU8(buf, 1), 0);  // held, not yet written
  EXPECT_EQ(bufFlush(buf), -1);
  bufFree(buf);
  ioClose(readOnly);
}

}  // namespace
}  // namespace vz
