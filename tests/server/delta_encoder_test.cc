// The server's deltas, applied by the client's own delta reader: every
// case must rebuild the new content exactly, and carry little when little
// changed.
#include "server/delta_encoder.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "io/digest_stream.h"
#include "io/io_handle.h"
#include "io/read_buffer.h"
#include "protocol/delta.h"
#include "temp_dir.h"
#include "util/checksum.h"

namespace vz::server {
namespace {

// The same seed gives the same bytes on each run, so a failure can be repeated.
std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char &c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

struct Applied {
  std::string rebuilt;
  DeltaStats stats;
};

// Writes both contents to files, has the server side make the delta, then rebuilds the new content
// from the old file and the delta with the client's reader. It returns the rebuilt bytes and the
// encoder's counts.
Applied makeAndApply(const test::TempDir &dir, const std::string &oldBytes,
                     const std::string &newBytes) {
  test::writeFile(dir.file("old"), oldBytes);
  test::writeFile(dir.file("new"), newBytes);
  Applied out;
  int deltaFd = open(dir.file("delta").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  std::string error;
  EXPECT_TRUE(writeDelta(dir.file("old"), dir.file("new"), deltaFd, &out.stats, &error)) << error;
  // The delta is read through a second descriptor below, which starts at the beginning of the
  // file.
  close(deltaFd);
  IoHandle *oldHandle = ioOpenFile(open(dir.file("old").c_str(), O_RDONLY));
  IoHandle *deltaHandle = ioOpenFile(open(dir.file("delta").c_str(), O_RDONLY));
  ReadBuffer *oldReader = rdNew(oldHandle);
  ReadBuffer *deltaReader = rdNew(deltaHandle);
  DigestStream *writer =
      digestNew(ioOpenFile(open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)));
  EXPECT_EQ(applyDelta(oldReader, deltaReader, writer), 0);
  // Nothing may follow the end opcode.
  char extra;
  EXPECT_LT(rdRead(deltaReader, &extra, 1), 0);
  // The digest is taken before the stream is closed, and the output file is read back only after
  // the close, when all its bytes are written.
  Checksum rebuilt = digestFinish(writer);
  digestClose(writer);
  // The readers are built on the handles, so they are freed first.
  rdFree(oldReader);
  rdFree(deltaReader);
  ioClose(oldHandle);
  ioClose(deltaHandle);
  out.rebuilt = test::readFile(dir.file("out"));
  // The checksum gathered while writing must match one computed straight from the wanted bytes.
  EXPECT_TRUE(checksumEquals(rebuilt, checksumOf(newBytes.data(), newBytes.size())));
  return out;
}

TEST(DeltaEncoder, RebuildsTheNewContent) {
  const std::string big = randomBytes(300 * 1024, 1);
  // The unit for the limits below: a change inside a block spoils the whole block for copying, so
  // each edit may cost its neighbourhood as data. Ten inserted bytes, for example, may cost 10 + 2
  // * block.
  const std::uint32_t block = deltaBlockSize(big.size());
  std::string edited = big;
  // The edits fall at 27000, 54000 and so on to 270000, all inside the 307200 bytes. XOR with a
  // nonzero value surely changes each byte.
  for (int i = 1; i <= 10; i++) edited[i * 27000] ^= 0x5A;
  std::string zeros(200 * 1024, '\0');
  std::string zerosEdited = zeros;
  // Replaces three bytes by three, so the length stays. The old blocks are all alike here, which
  // gives the encoder many equal matches.
  zerosEdited.replace(100 * 1024, 3, "abc");
  struct Case {
    const char *name;
    std::string oldBytes, newBytes;
    // The most bytes the delta may carry as data.
    std::uint64_t maxLiteral;
  } cases[] = {
      {"identical", big, big, block},
      {"empty old", "", big.substr(0, 5000), 5000},
      {"empty new", big, "", 0},
      {"both empty", "", "", 0},
      {"insert at start", big, "0123456789" + big, 10 + 2 * block},
      {"ten scattered edits", big, edited, 10 * 2 * block + block},
      {"appended", big, big + "tail of the file", 16 + 2 * block},
      {"truncated", big, big.substr(0, 100000), 2 * block},
      {"block moved", big, big.substr(200000) + big.substr(0, 200000), 4 * block},
      {"repeating content", zeros, zerosEdited, 3 * block},
      {"unrelated", big.substr(0, 50000), randomBytes(70000, 2), 70000},
      {"shorter than a block", big, big.substr(0, 100), 100},
      {"old shorter than a block", big.substr(0, 100), big.substr(0, 100), 100},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    Applied a = makeAndApply(dir, c.oldBytes, c.newBytes);
    EXPECT_EQ(a.rebuilt, c.newBytes);
    EXPECT_LE(a.stats.literal, c.maxLiteral);
    // Each byte of the new content must be counted once, as copied or as literal.
    EXPECT_EQ(a.stats.copied + a.stats.literal, c.newBytes.size());
  }
}

TEST(DeltaEncoder, CopiesUseEveryOffsetWidth) {
  // Old blocks at offset 0, below 64 KiB and past 16 MiB take the 1-, 2- and
  // 4-byte offset forms of the copy opcodes.
  std::string old = randomBytes((16u << 20) + 65536, 3);
  std::uint32_t block = deltaBlockSize(old.size());
  // The first block boundary past 16 MiB. With blocks of 4096 bytes it would be 4097 * 4096 =
  // 16781312, and the extra 64 KiB of old content leaves room for the three blocks taken from
  // there.
  std::size_t far = ((16u << 20) / block + 1) * block;
  // The single letters keep the three copies apart: 1 + 1 + 3 blocks are copied and 2 bytes are
  // literal.
  std::string fresh = old.substr(0, block) + "x" + old.substr(10 * block, block) + "y" +
                      old.substr(far, 3 * block);
  test::TempDir dir;
  Applied a = makeAndApply(dir, old, fresh);
  EXPECT_EQ(a.rebuilt, fresh);
  EXPECT_EQ(a.stats.copied, 5u * block);
  EXPECT_EQ(a.stats.literal, 2u);
}

TEST(DeltaEncoder, BlockSizeGrowsWithTheSquareRoot) {
  EXPECT_EQ(deltaBlockSize(0), 512u);
  // The root of 104857600 is 10240. An empty file gets the lower limit of 512, and 2^40, whose
  // root would be 1048576, is held at 131072.
  EXPECT_EQ(deltaBlockSize(100u << 20), 10240u);
  EXPECT_EQ(deltaBlockSize(1ull << 40), 128u * 1024);
  EXPECT_EQ(deltaBlockSize(100u << 20) % 64, 0u);
}

TEST(DeltaEncoder, MissingFileIsAnError) {
  test::TempDir dir;
  test::writeFile(dir.file("new"), "abc");
  std::string error;
  DeltaStats stats;
  // A missing old file is an error that names its path, unlike an empty old file, which gives a
  // delta made of data alone.
  EXPECT_FALSE(writeDelta(dir.file("absent"), dir.file("new"), 1, &stats, &error));
  EXPECT_NE(error.find("absent"), std::string::npos);
}

}  // namespace
}  // namespace vz::server
