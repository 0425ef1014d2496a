/*
 * Tests a stream that computes an MD5 checksum over the bytes passing through it while they are
 * written to or read from a file. Writes go out in whole 64-byte blocks, optionally gathered into
 * larger pieces, and what is left waits until the stream is closed. The checksum is taken with
 * digestFinish before digestClose ends the stream. A digest can also be saved at a block boundary
 * and resumed later, with the file placed at the same offset by the caller.
 */
#include "io/digest_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "store/file_digest.h"
#include "store/file_utils.h"
#include "temp_dir.h"

namespace vz {
namespace {

// The bytes run 1, 8, 15 and so on, modulo 256, and repeat after 256. Neighbouring 64-byte blocks
// therefore differ, so a lost, doubled or swapped block changes the content.
std::string patternBytes(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; i++) bytes[i] = static_cast<char>(i * 7 + 1);
  return bytes;
}

class DigestFile : public testing::Test {
 protected:
  // EXPECT is used because ASSERT needs a function that returns nothing. The caller ends the
  // stream with digestClose.
  DigestStream *openForWriting() {
    int fd = openWrite(path.c_str());
    EXPECT_GE(fd, 0);
    return digestNew(ioOpenFile(fd));
  }

  test::TempDir dir;
  std::string path = dir.file("content");
};

TEST_F(DigestFile, WritesReachTheDiskInWholeBlocksUntilClosed) {
  std::string bytes = patternBytes(100);
  DigestStream *stream = openForWriting();
  EXPECT_EQ(digestWrite(stream, bytes.data(), 100), 100);
  // Of the 100 bytes one block of 64 is on disk; the other 36 wait in the stream until it is
  // closed.
  EXPECT_EQ(fileSize(path.c_str()), 64);
  Checksum checksum = digestFinish(stream);
  EXPECT_EQ(digestClose(stream), 0);
  EXPECT_EQ(test::readFile(path), bytes);
  EXPECT_TRUE(checksumEquals(checksum, checksumOf(bytes.data(), bytes.size())));
}

// Pieces that fill a waiting block, span several blocks, or leave the block
// partly filled all give the digest of the whole.
TEST_F(DigestFile, AnySplitOfTheWritesGivesTheSameBytesAndChecksum) {
  std::string bytes = patternBytes(1000);
  // Each row adds up to 1000. In the second, 30 bytes wait, then 40 more complete a block and
  // leave 6 waiting; in the fifth, 129 bytes fill two blocks and leave 1. The zeros test empty
  // writes.
  const int splits[][4] = {{1000, 0, 0, 0}, {1, 63, 64, 872}, {30, 40, 200, 730},
                           {63, 1, 0, 936}, {0, 129, 7, 864}};
  for (const auto &split : splits) {
    DigestStream *stream = openForWriting();
    std::size_t offset = 0;
    for (int piece : split) {
      ASSERT_EQ(digestWrite(stream, bytes.data() + offset, piece), piece);
      offset += piece;
      EXPECT_EQ(fileSize(path.c_str()) % 64, 0);
    }
    Checksum checksum = digestFinish(stream);
    digestClose(stream);
    EXPECT_EQ(test::readFile(path), bytes);
    EXPECT_TRUE(checksumEquals(checksum, checksumOf(bytes.data(), bytes.size())));
  }
}

// Gathered writes keep the file a multiple of 64 bytes long, behind what was
// written by less than the gathering; a write of more than the gathering
// goes out at once, and closing writes the rest.
TEST_F(DigestFile, GatheredWritesReachTheDiskInWholeBlocks) {
  // The first row stays below 4096 until its fifth thousand would come, so it is gathered to the
  // end. The second starts with a piece too large to gather, and the last two meet the limit
  // exactly and then go past it.
  const int pieceSplits[][4] = {{1000, 1000, 1000, 1000}, {10000, 1, 63, 936},
                                {4096, 4096, 30, 4066}, {1, 4095, 8192, 100}};
  std::string bytes = patternBytes(20000);
  for (const auto &split : pieceSplits) {
    DigestStream *stream = openForWriting();
    ASSERT_EQ(digestGatherWrites(stream, 4096 + 10), 0);  // whole blocks: 4096
    std::size_t offset = 0;
    for (int piece : split) {
      ASSERT_EQ(digestWrite(stream, bytes.data() + offset, piece), piece);
      offset += piece;
      std::int64_t onDisk = fileSize(path.c_str());
      EXPECT_EQ(onDisk % 64, 0);
      EXPECT_LE(onDisk, static_cast<std::int64_t>(offset));
      // What is missing on disk may be a gathering of up to 4096 bytes plus a block that is not
      // yet full, hence less than 4160.
      EXPECT_LT(static_cast<std::int64_t>(offset) - onDisk, 4096 + 64);
      if (offset == 1000) {
        EXPECT_EQ(onDisk, 0);  // still gathered
      }
      if (offset == 10000) {
        // 10000 bytes are 156 whole blocks, 9984 bytes, and 16 that wait.
        EXPECT_EQ(onDisk, 9984);  // too large to gather
      }
    }
    Checksum checksum = digestFinish(stream);
    EXPECT_EQ(digestClose(stream), 0);
    EXPECT_EQ(test::readFile(path), bytes.substr(0, offset));
    EXPECT_TRUE(checksumEquals(checksum, checksumOf(bytes.data(), offset)));
  }
}

TEST_F(DigestFile, AFailedGatheredWriteIsReportedWhenItGoesOut) {
  test::writeFile(path, "");
  // The descriptor is open for reading only, so the stream accepts bytes but the file refuses them
  // as soon as they go out.
  DigestStream *stream = digestNew(ioOpenFile(openRead(path.c_str())));
  ASSERT_EQ(digestGatherWrites(stream, 4096), 0);
  std::string bytes = patternBytes(5000);
  EXPECT_EQ(digestWrite(stream, bytes.data(), 100), 100);  // gathered
  EXPECT_EQ(digestWrite(stream, bytes.data(), 5000), -1);  // the gathering goes out
  // Ten bytes would fit into the gathering, but once a write has failed the stream keeps refusing.
  EXPECT_EQ(digestWrite(stream, bytes.data(), 10), -1);
  EXPECT_EQ(digestClose(stream), -1);

  stream = digestNew(ioOpenFile(openRead(path.c_str())));
  ASSERT_EQ(digestGatherWrites(stream, 4096), 0);
  // Here nothing goes out before the end, so the result of digestClose is the one place where the
  // failure shows. Callers must check it.
  EXPECT_EQ(digestWrite(stream, bytes.data(), 100), 100);
  EXPECT_EQ(digestClose(stream), -1);
}

TEST_F(DigestFile, AFailedWriteIsReported) {
  test::writeFile(path, "");
  DigestStream *stream = digestNew(ioOpenFile(openRead(path.c_str())));
  std::string bytes = patternBytes(100);
  // 30 bytes just wait in the block and succeed; the next 100 complete it, go to the file and
  // fail.
  EXPECT_EQ(digestWrite(stream, bytes.data(), 30), 30);
  EXPECT_EQ(digestWrite(stream, bytes.data(), 100), -1);
  EXPECT_EQ(digestClose(stream), -1);
}

TEST_F(DigestFile, Md5FileOfEmptyAndLongerFiles) {
  // The lengths cover no data, a single byte, both sides of a multiple of the block size and a
  // file of many blocks.
  for (std::size_t length : {0u, 1u, 511u, 512u, 513u, 20000u}) {
    std::string bytes = patternBytes(length);
    test::writeFile(path, bytes);
    Checksum checksum{1, 1};
    ASSERT_EQ(md5File(path.c_str(), &checksum), 0) << length;
    EXPECT_TRUE(checksumEquals(checksum, checksumOf(bytes.data(), bytes.size()))) << length;
  }
  Checksum untouched{1, 1};
  // A missing file and a directory both fail and leave the caller's checksum as it was.
  EXPECT_EQ(md5File(dir.file("missing").c_str(), &untouched), -1);
  EXPECT_EQ(md5File(dir.path().c_str(), &untouched), -1);
  EXPECT_EQ(untouched.first, 1u);
}

TEST_F(DigestFile, ResumingAfter960BytesFinishesLikeTheWholeFile) {
  std::string bytes = patternBytes(1500);
  test::writeFile(path, bytes);
  Md5State state;
  ASSERT_EQ(digestPrefix(path.c_str(), 960, &state), 0);
  // 961 is not a multiple of 64, and 1536 is one but lies beyond the 1500 bytes of the file. Both
  // calls must leave the state from 960 intact, since it is resumed below.
  EXPECT_EQ(digestPrefix(path.c_str(), 961, &state), -1);
  EXPECT_EQ(digestPrefix(path.c_str(), 1536, &state), -1);

  std::string rest = dir.file("rest");
  int fd = openUpdate(path.c_str());
  ASSERT_GE(fd, 0);
  // digestResume is told the count but does not move the file, so the descriptor has to stand at
  // 960 already.
  ASSERT_EQ(seekTo(fd, 960), 960);
  DigestStream *stream = digestResume(ioOpenFile(fd), state, 960);
  ASSERT_NE(stream, nullptr);
  char buffer[100];
  int total = 0;
  for (int got; (got = digestRead(stream, buffer, sizeof buffer)) > 0;) total += got;
  // 1500 - 960 = 540 bytes are read, while the stream's count includes the resumed prefix and ends
  // at 1500.
  EXPECT_EQ(total, 540);
  EXPECT_EQ(stream->count, 1500);
  Checksum resumed = digestFinish(stream);
  digestClose(stream);
  Checksum whole{0, 0};
  ASSERT_EQ(md5File(path.c_str(), &whole), 0);
  EXPECT_TRUE(checksumEquals(resumed, whole));
  EXPECT_EQ(digestResume(nullptr, state, 100), nullptr);
}

TEST_F(DigestFile, ResumedWritingContinuesTheDigest) {
  std::string bytes = patternBytes(300);
  DigestStream *first = openForWriting();
  // 128 bytes are exactly two blocks, so nothing waits in the stream and the state covers all that
  // is on disk. It has to be taken before the close.
  digestWrite(first, bytes.data(), 128);
  Md5State state = digestState(first);
  digestClose(first);

  int fd = openUpdate(path.c_str());
  ASSERT_EQ(seekTo(fd, 128), 128);
  DigestStream *second = digestResume(ioOpenFile(fd), state, 128);
  digestWrite(second, bytes.data() + 128, 172);
  Checksum checksum = digestFinish(second);
  digestClose(second);
  EXPECT_EQ(test::readFile(path), bytes);
  EXPECT_TRUE(checksumEquals(checksum, checksumOf(bytes.data(), bytes.size())));
}

}  // namespace
}  // namespace vz
