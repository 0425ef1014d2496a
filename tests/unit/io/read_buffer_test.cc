/*
 * Runs the buffered reader over real files and over a loopback socket, checking fixed-size values,
 * counted strings, lines, skips, seeks and deflate sections. File tests put their bytes through
 * over(), which builds a fresh handle and reader, then compare each result with what a raw read
 * returns next, so a reader that consumed too much or too little shows up. Section tests begin a
 * section, read until the reader clears inflating, and then check the consumed count and the bytes
 * behind it. The socket test repeats this against a peer thread that holds the connection open,
 * where reading beyond the section would stall.
 */
#include "io/read_buffer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "deflate_data.h"
#include "io/io_handle.h"
#include "platform/sockets.h"
#include "store/file_utils.h"
#include "temp_dir.h"

namespace vz {
namespace {

using test::rawDeflate;
using test::sampleText;

// A reader over a file holding the given bytes.
class FileReader : public testing::Test {
 protected:
  test::TempDir dir;
  IoHandle *handle = nullptr;
  ReadBuffer *reader = nullptr;

  // May be called repeatedly in one test: the previous reader and handle are closed before the
  // same file is rewritten, so the new reader starts at byte 0 with fresh counters.
  ReadBuffer *over(const std::string &bytes) {
    close();
    std::string path = dir.file("reply.bin");
    test::writeFile(path, bytes);
    handle = ioOpenFile(openRead(path.c_str()));
    reader = rdNew(handle);
    return reader;
  }
  // The reader goes before the handle it reads from. Both pointers are then nulled, because over()
  // and the destructor each call this and must not release the same objects twice.
  void close() {
    rdFree(reader);
    ioClose(handle);
    reader = nullptr;
    handle = nullptr;
  }
  // A destructor body runs before the members are destroyed, so the file is closed while dir still
  // exists.
  ~FileReader() override { close(); }
};

// Reads the rest of the open section step bytes at a time; "(failed)" when a
// read fails.
std::string readSection(ReadBuffer *reader, int step) {
  std::string out, block(step, '\0');
  // The loop ends only because rdRead clears inflating at the end of the stream; a read that
  // returned 0 and left it set would spin here.
  while (reader->inflating) {
    int got = rdRead(reader, &block[0], step);
    if (got < 0) return "(failed)";
    out.append(block, 0, got);
  }
  return out;
}

// Near the end of the input this gives fewer than n bytes, and with nothing left it gives
// "(failed)". Tests therefore ask for more than they expect, to show that nothing else follows.
std::string readRaw(ReadBuffer *reader, int n) {
  std::string out(n, '\0');
  int got = rdRead(reader, &out[0], n);
  return got < 0 ? "(failed)" : out.substr(0, got);
}

TEST_F(FileReader, FixedSizePrimitivesReadBigEndian) {
  // The middle piece needs its explicit length, since its zero bytes would otherwise end the
  // string at once. Its last two bytes, 01 00, make 256.
  over("\xCA\xFE\xBE\xEF" + std::string("\0\0\0\0\0\0\1\0", 8) + "\x12\x34\x56");
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  std::uint16_t u16 = 0;
  std::uint8_t u8 = 0;
  EXPECT_GE(rdReadU32(reader, &u32), 0);
  EXPECT_EQ(u32, 0xCAFEBEEFu);
  EXPECT_GE(rdReadU64(reader, &u64), 0);
  EXPECT_EQ(u64, 256u);
  EXPECT_GE(rdReadU16(reader, &u16), 0);
  EXPECT_EQ(u16, 0x1234);
  EXPECT_GE(rdReadU8(reader, &u8), 0);
  EXPECT_EQ(u8, 0x56);
  // The reads above used all 4 + 8 + 2 + 1 = 15 bytes, so one more must fail.
  EXPECT_LT(rdReadU8(reader, &u8), 0);

  over("\1\2\3");  // cut short
  EXPECT_LT(rdReadU32(reader, &u32), 0);
}

TEST_F(FileReader, Strings) {
  struct Case {
    std::string bytes;
    int result;
    const char *text;  // null: no string
  };
  // The two-byte count is big-endian and signed: 80 00 is -32768. That case is followed by 40000
  // bytes, enough to satisfy an unsigned 32768, so it can fail only because of the sign.
  const Case cases[] = {
      {std::string("\0\5hello", 7), 5, "hello"},
      {std::string("\0\0", 2), 0, ""},
      {std::string("\0\6hello", 7), -1, nullptr},  // cut short
      {std::string("\x80\0", 2) + std::string(40000, 'x'), -1, nullptr},  // negative length
      {std::string("\xFF\xFF", 2), -1, nullptr},
      {std::string("\0", 1), -1, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes.substr(0, 9)));
    over(c.bytes);
    // Starts filled so that a failed read is seen to clear the string, not merely leave it alone.
    std::string s = "left over";
    int result = rdReadString(reader, &s);
    if (c.result < 0) {
      EXPECT_LT(result, 0);
    } else {
      EXPECT_EQ(result, c.result);
    }
    EXPECT_EQ(s, c.text != nullptr ? c.text : "");
  }
}

TEST_F(FileReader, Lines) {
  struct Case {
    std::string bytes;
    int result;
    const char *line;  // null: no line
    std::string after;  // what the next raw read gives
  };
  // Only CR LF together ends a line, and it is consumed but not returned; a lone CR or LF inside
  // stays part of the text. The end of the input also ends a line, unless no byte was there at
  // all.
  const Case cases[] = {
      {"HTTP/1.0 200 OK\r\nX", 0, "HTTP/1.0 200 OK", "X"},
      {"a\rb\r\n", 0, "a\rb", "(failed)"},
      {"abc", 0, "abc", "(failed)"},
      {"\r\n\r\n", 0, "", "\r\n"},
      {"a\nb\r\n", 0, "a\nb", "(failed)"},
      {"ab\r", 0, "ab", "(failed)"},  // a CR whose next read fails is dropped
      {"", -1, nullptr, "(failed)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    over(c.bytes);
    std::string line = "left over";
    EXPECT_EQ(rdReadLine(reader, &line), c.result);
    EXPECT_EQ(line, c.line != nullptr ? c.line : "");
    EXPECT_EQ(readRaw(reader, 10), c.after);
  }
}

TEST_F(FileReader, LongLinesAreCutWithoutOverrun) {
  const std::string longLine = sampleText(5000, 3);
  std::string bytes;
  // Line ends in the sample become dots, leaving the appended CR LF as the only one in the long
  // line.
  for (char c : longLine) bytes += (c == '\r' || c == '\n') ? '.' : c;
  over(bytes + "\r\nnext\r\n");
  std::string line;
  ASSERT_EQ(rdReadLine(reader, &line), 0);
  EXPECT_EQ(line, bytes.substr(0, kMaxLineLength));
  // Getting "next" shows that the part beyond kMaxLineLength was consumed and dropped, not handed
  // out as another line.
  ASSERT_EQ(rdReadLine(reader, &line), 0);
  EXPECT_EQ(line, "next");

  // A CR LF pair straddling the limit still ends the line.
  over(std::string(kMaxLineLength - 1, 'a') + "\rb\r\nZ");
  ASSERT_EQ(rdReadLine(reader, &line), 0);
  // The lone CR takes the last place within the limit and the b falls beyond it, so the text is
  // full before the real CR LF arrives.
  EXPECT_EQ(line, std::string(kMaxLineLength - 1, 'a') + "\r");
  EXPECT_EQ(readRaw(reader, 10), "Z");

  // A line that does not end within the span is no line, and the reader
  // stops looking for its end there.
  over(std::string(kMaxLineSpan + 100, 'a') + "\r\n");
  EXPECT_EQ(rdReadLine(reader, &line), kLineTooLong);
  EXPECT_TRUE(line.empty());
  // Exactly kMaxLineSpan bytes were consumed by the failed read, which leaves 100 letters and the
  // CR LF.
  EXPECT_EQ(readRaw(reader, 200), std::string(100, 'a') + "\r\n");
}

TEST_F(FileReader, SkipSeekAndTheByteCounter) {
  // Two blocks and some: the skips below need fills of their own.
  const std::int32_t size = 2 * kReadBlockSize + 1808;
  const std::string bytes = sampleText(size, 5);
  over(bytes);
  // Starts at 100 to show that the reader adds to the counter it is given and does not reset it.
  std::atomic<std::int32_t> received{100};
  rdCountInto(reader, &received);
  EXPECT_EQ(rdSkip(reader, size - 1000), size - 1000);
  EXPECT_EQ(readRaw(reader, 4), bytes.substr(size - 1000, 4));
  EXPECT_EQ(rdSkip(reader, 0), 0);
  EXPECT_LT(rdSkip(reader, 997), 0);  // only 996 are left
  // Counting follows the fills, so the skip that failed still counted the bytes it ran through:
  // the whole file, once.
  EXPECT_EQ(received.load(), 100 + size);
  EXPECT_EQ(reader->ownCounter, 0);

  // The fill after the seek holds a block; skipping one more needs a fill,
  // counted by the reader's own counter now.
  EXPECT_EQ(rdSeek(reader, 2), 2);
  EXPECT_EQ(readRaw(reader, 3), bytes.substr(2, 3));
  rdCountInto(reader, nullptr);
  EXPECT_EQ(rdSkip(reader, kReadBlockSize), kReadBlockSize);
  // The seek put the first fill at 2, so the second covers 2 + kReadBlockSize up to 2 + 2 *
  // kReadBlockSize. That lies inside the file, hence one full block.
  EXPECT_EQ(reader->ownCounter, kReadBlockSize);
  EXPECT_EQ(readRaw(reader, 2), bytes.substr(kReadBlockSize + 5, 2));
}

// A reply with raw bytes before and after a compressed section.
struct Section {
  std::string original;
  std::string compressed;
  int padding;  // raw bytes inside the section after the deflate stream
  std::string bytes() const {
    return "AB" + compressed + std::string(padding, '\x5A') + "XYZ";
  }
  // The limit covers the stream and its padding, but neither "AB" nor "XYZ". For a 7-byte stream
  // with 10 bytes of padding it is 17.
  int limit() const { return static_cast<int>(compressed.size()) + padding; }
};

Section sectionOf(const std::string &original, int padding) {
  return {original, rawDeflate(original), padding};
}

TEST_F(FileReader, SectionsInflateAndLeaveTheReaderBehindThem) {
  const std::string large = sampleText(300000, 11);
  struct Case {
    const char *name;
    Section section;
    int step;
  };
  const Case cases[] = {
      {"small, inside one block", sectionOf("hello", 0), 4096},
      {"small, padded", sectionOf("hello", 10), 1},
      {"many fills, byte by byte", sectionOf(large, 0), 1},
      {"many fills, odd reads", sectionOf(large, 3), 1000},
      {"many fills, large reads", sectionOf(large, 0), 65536},
      {"padding longer than a block", sectionOf(large, kReadBlockSize + 904), 4096},
      {"stored blocks", {large, rawDeflate(large, 0), 0}, 4096},
      {"empty stream", sectionOf("", 2), 16},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    over(c.section.bytes());
    std::uint16_t ab = 0;
    // This raw read triggers the first fill, so the section starts with compressed bytes that are
    // already in the buffer.
    ASSERT_GE(rdReadU16(reader, &ab), 0);
    EXPECT_EQ(ab, 0x4142);
    ASSERT_EQ(rdBeginInflate(reader, c.section.limit()), 0);
    // Compared inside EXPECT_TRUE so that a mismatch does not print hundreds of thousands of
    // bytes.
    EXPECT_TRUE(readSection(reader, c.step) == c.section.original);
    EXPECT_EQ(rdSectionConsumed(reader), c.section.limit());
    // -1 marks that no section is open, so the raw read below is not bounded by the old limit.
    EXPECT_EQ(reader->sectionLimit, -1);
    EXPECT_EQ(readRaw(reader, 10), "XYZ");
    // The counter holds bytes taken from the file, not inflated ones: 2 + limit + 3.
    EXPECT_EQ(reader->ownCounter, static_cast<int>(c.section.bytes().size()));
  }
}

TEST_F(FileReader, AReadAskingForMoreThanTheStreamHoldsGetsWhatRemains) {
  Section section = sectionOf("hello", 0);
  over(section.bytes());
  rdSkip(reader, 2);
  rdBeginInflate(reader, section.limit());
  char out[100];
  EXPECT_EQ(rdRead(reader, out, sizeof out), 5);
  EXPECT_EQ(std::string(out, 5), "hello");
  // The same read that reached the end of the stream also closed the section; no further read
  // returning 0 was needed.
  EXPECT_EQ(reader->inflating, 0);
  EXPECT_EQ(readRaw(reader, 100), "XYZ");
}

TEST_F(FileReader, ConsecutiveSectionsShareTheInflater) {
  const std::string first = rawDeflate("first"), second = rawDeflate(sampleText(9000));
  over(first + second + "!");
  ASSERT_EQ(rdBeginInflate(reader, static_cast<int>(first.size())), 0);
  InflateContext *inflater = reader->inflate;
  EXPECT_EQ(readSection(reader, 3), "first");
  ASSERT_EQ(rdBeginInflate(reader, static_cast<int>(second.size())), 0);
  // The second section reuses the context the first one created, so its state must be reset in
  // between or the new stream would not decode.
  EXPECT_EQ(reader->inflate, inflater);
  EXPECT_TRUE(readSection(reader, 512) == sampleText(9000));
  EXPECT_EQ(readRaw(reader, 5), "!");
}

TEST_F(FileReader, EndingASectionEarlySkipsItsRest) {
  Section section = sectionOf(sampleText(50000), 7);
  over(section.bytes());
  rdSkip(reader, 2);
  rdBeginInflate(reader, section.limit());
  char out[100];
  EXPECT_EQ(rdRead(reader, out, sizeof out), 100);
  // Only 100 of 50000 bytes were read; the unread compressed data and the 7 padding bytes must
  // both be passed over to reach "XYZ".
  rdEndInflate(reader);
  EXPECT_EQ(rdSectionConsumed(reader), section.limit());
  EXPECT_EQ(readRaw(reader, 10), "XYZ");
  rdEndInflate(reader);  // outside a section: nothing
  EXPECT_EQ(rdSectionConsumed(reader), section.limit());
}

TEST_F(FileReader, BrokenSectionsFail) {
  const std::string original = sampleText(100000, 13);
  const std::string compressed = rawDeflate(original);
  std::string corrupt = compressed;
  // In deflate the lowest bit flags the last block and the next two give its type; 0x07 sets both
  // type bits, a reserved value.
  corrupt[0] = static_cast<char>(0x07);  // no such block type
  const int half = static_cast<int>(compressed.size()) / 2;
  struct Case {
    const char *name;
    std::string bytes;
    int limit;
  };
  // The two cases with a limit of half differ in what follows: in one the file ends there, in the
  // other the rest of the stream is present, and the reader must still stop at the limit.
  const Case cases[] = {
      {"corrupt stream", corrupt, static_cast<int>(corrupt.size())},
      {"section shorter than the stream, input ends", compressed.substr(0, half), half},
      {"section shorter than the stream, more input follows", compressed, half},
      {"section longer than the input", compressed.substr(0, half), half + 100},
      {"garbage", std::string(3000, '\xFF'), 3000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    over(c.bytes);
    // Beginning does not look at the data, so even a broken section opens; the error appears when
    // it is read.
    ASSERT_EQ(rdBeginInflate(reader, c.limit), 0);
    EXPECT_EQ(readSection(reader, 4096), "(failed)");
  }
  EXPECT_EQ(rdBeginInflate(reader, -1), -1);
}

// A peer on loopback that sends bytes in small pieces and then keeps the
// connection open, as a kept-alive transmitter does, until released.
class LoopbackPeer {
 public:
  // Listening happens before the thread starts, so port_ is set when connect() is called. The
  // thread copies bytes and piece because the parameters are gone once the constructor returns.
  LoopbackPeer(std::string bytes, std::size_t piece) {
    listener_ = platform::socketListenLoopback(&port_);
    thread_ = std::thread([this, bytes, piece] {
      int s = platform::socketAccept(listener_);
      for (std::size_t at = 0; s != platform::kNoSocket && at < bytes.size(); at += piece) {
        std::size_t n = std::min(piece, bytes.size() - at);
        if (platform::socketSend(s, bytes.data() + at, static_cast<int>(n)) != static_cast<int>(n)) break;
      }
      std::unique_lock<std::mutex> lock(mutex_);
      // The time limit keeps a reader that waits for more bytes from hanging the test: the peer
      // gives up, closes, and records it in timedOut_.
      timedOut_ = !released_cv_.wait_for(lock, std::chrono::seconds(30), [this] { return released_; });
      platform::socketClose(s);
    });
  }
  // Release comes first, or join would wait out the time limit. The listener is closed last
  // because the thread accepts on it.
  ~LoopbackPeer() {
    release();
    thread_.join();
    platform::socketClose(listener_);
  }
  int connect() const { return platform::socketConnect("127.0.0.1", port_); }
  // Closes the connection; false when the peer had to close it on its own.
  bool release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    released_cv_.notify_all();
    return !timedOut_;
  }

 private:
  int listener_;
  int port_ = 0;
  // Started in the constructor body, not the initializer list, because the thread uses the mutex,
  // condition variable and flags declared after it.
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  bool timedOut_ = false;
};

class SocketReader : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ioStartSockets(), 0); }
  void TearDown() override { ioStopSockets(); }
};

TEST_F(SocketReader, SectionsArrivingInPiecesOverAKeptAliveConnection) {
  struct Case {
    const char *name;
    Section section;
    std::size_t piece;
    int step;
  };
  const Case cases[] = {
      {"many fills", sectionOf(sampleText(200000, 17), 0), 700, 1},
      {"many fills, padded", sectionOf(sampleText(200000, 19), 900), 5000, 3000},
      {"all in the first fill", sectionOf("hello", 0), 5000, 16},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Ends with the section: nothing comes behind it until the peer closes.
    std::string bytes = c.section.bytes();
    bytes.resize(bytes.size() - 3);
    LoopbackPeer peer(bytes, c.piece);
    IoHandle *handle = ioOpenSocket(peer.connect(), 20000);
    ReadBuffer *reader = rdNew(handle);
    EXPECT_EQ(readRaw(reader, 2), "AB");
    ASSERT_EQ(rdBeginInflate(reader, c.section.limit()), 0);
    EXPECT_TRUE(readSection(reader, c.step) == c.section.original);
    EXPECT_EQ(rdSectionConsumed(reader), c.section.limit());
    EXPECT_TRUE(peer.release()) << "the reader waited for bytes behind the section";
    // Has to follow release(): only when the peer closes does this read meet the end of the input,
    // and until then it would wait.
    EXPECT_EQ(readRaw(reader, 1), "(failed)");
    rdFree(reader);
    ioClose(handle);
  }
}

}  // namespace
}  // namespace vz
