#include "protocol/delta.h"

#include <gtest/gtest.h>

#include <string>

#include "deflate_data.h"
#include "io/digest_stream.h"
#include "io/io_handle.h"
#include "io/read_buffer.h"
#include "store/file_utils.h"
#include "temp_dir.h"

namespace vz {
namespace {

// Bytes from a list of byte values, for deltas written out in tables.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

struct Outcome {
  int result;
  std::string output;
  std::int64_t inputUsed;
  std::string after;  // what the delta reader gives after applyDelta
};

// Old version, delta and output as files, as the file transfer has them.
class Delta : public testing::Test {
 protected:
  Outcome apply(const std::string &old, const std::string &delta,
                const DeltaBounds &bounds = DeltaBounds{}, bool compressed = false,
                const std::string &behind = "") {
    std::string wire = compressed ? test::rawDeflate(delta) : delta;
    test::writeFile(dir.file("old"), old);
    test::writeFile(dir.file("delta"), wire + behind);
    IoHandle *oldHandle = ioOpenFile(openRead(dir.file("old").c_str()));
    IoHandle *deltaHandle = ioOpenFile(openRead(dir.file("delta").c_str()));
    ReadBuffer *oldReader = rdNew(oldHandle);
    ReadBuffer *reader = rdNew(deltaHandle);
    if (compressed) rdBeginInflate(reader, static_cast<std::int32_t>(wire.size()));
    DigestStream *out = digestNew(ioOpenFile(openWrite(dir.file("out").c_str())));
    Outcome outcome{};
    outcome.result = applyDeltaWithin(oldReader, reader, out, bounds, &outcome.inputUsed);
    if (compressed) rdEndInflate(reader);
    char rest[64];
    int n = rdRead(reader, rest, sizeof rest);
    if (n > 0) outcome.after.assign(rest, static_cast<std::size_t>(n));
    digestClose(out);
    rdFree(oldReader);
    rdFree(reader);
    ioClose(oldHandle);
    ioClose(deltaHandle);
    outcome.output = test::readFile(dir.file("out"));
    return outcome;
  }

  test::TempDir dir;
};

TEST_F(Delta, DataAndCopyRebuildTheContent) {
  Outcome o = apply("abcdefgh", bytes({0x01, 'A', 0xF8, 0x00, 0x02, 0x00, 0x03, 0xFF}));
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.output, "Acde");
  EXPECT_EQ(o.inputUsed, 8);
}

// Every opcode, each with the operand widths it names; the end opcode
// leaves the bytes behind it unread.
TEST_F(Delta, EveryOpcodeReadsItsOperands) {
  const std::string old = "0123456789";
  const std::string d250(250, 'x');
  const std::string d251(251, 'y');
  struct Case {
    std::string delta;
    std::string output;
  } cases[] = {
      {bytes({0x00, 0xFF}), ""},
      {bytes({0x03, 'a', 'b', 'c', 0xFF}), "abc"},
      {bytes({0xF1}) + std::string(0xF1, 'z') + bytes({0xFF}), std::string(0xF1, 'z')},
      {bytes({0xF2, 0, 0, 0, 2, 'p', 'q', 0xFF}), "pq"},
      {bytes({0xF3, 0, 2, 'r', 's', 0xFF}), "rs"},
      {bytes({0xF4, 0, 0, 0, 1, 0, 0, 0, 3, 0xFF}), "123"},
      {bytes({0xF5, 0, 0, 0, 2, 0, 2, 0xFF}), "23"},
      {bytes({0xF6, 0, 0, 0, 9, 1, 0xFF}), "9"},
      {bytes({0xF7, 0, 4, 0, 0, 0, 2, 0xFF}), "45"},
      {bytes({0xF8, 0, 0, 0, 10, 0xFF}), old},
      {bytes({0xF9, 0, 7, 3, 0xFF}), "789"},
      {bytes({0xFA}) + d250 + bytes({0xFF}), d250},
      {bytes({0xFB}) + d251 + bytes({0xFF}), d251},
      {bytes({0xFC, 5, 0, 0, 0, 1, 0xFF}), "5"},
      {bytes({0xFD, 6, 0, 2, 0xFF}), "67"},
      {bytes({0xFE, 0, 1, 0xFE, 9, 1, 0xFF}), "09"},
  };
  for (const Case &c : cases) {
    Outcome o = apply(old, c.delta, DeltaBounds{}, false, "tail");
    EXPECT_EQ(o.result, 0) << testing::PrintToString(c.delta);
    EXPECT_EQ(o.output, c.output) << testing::PrintToString(c.delta);
    EXPECT_EQ(o.after, "tail") << testing::PrintToString(c.delta);
  }
}

TEST_F(Delta, CopiesAcrossPiecesAndFromAnyOffset) {
  std::string old = test::sampleText(200000);
  // The tail from 7000 (193,000 bytes: several pieces and several fills of
  // the old file's reader), then the head up to 9000: a seek back for the
  // second copy.
  std::string delta = bytes({0xF4, 0, 0, 0x1B, 0x58, 0, 0x02, 0xF1, 0xE8}) +
                      bytes({0xF7, 0, 0, 0, 0, 0x23, 0x28, 0xFF});
  Outcome o = apply(old, delta);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.output, old.substr(7000) + old.substr(0, 9000));
}

// Outside input: each must fail, never read or write outside what the old
// version, the record and the output allow.
TEST_F(Delta, HostileDeltasFailWithinBounds) {
  DeltaBounds record;
  record.input = 8;
  DeltaBounds small;
  small.output = 3;
  struct Case {
    const char *what;
    std::string delta;
    DeltaBounds bounds;
    int result;
    std::string output;
  } cases[] = {
      {"copy past the old end (later operations write nothing)",
       bytes({0xFE, 6, 3, 0x01, 'k', 0xFF}), {}, -2, ""},
      {"offset past the old end", bytes({0xF4, 0, 0, 1, 0, 0, 0, 0, 1, 0xFF}), {}, -2, ""},
      {"offset plus length overflows 32 bits",
       bytes({0xF4, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2, 0xFF}), {}, -2, ""},
      {"length near 4 GiB", bytes({0xF4, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), {}, -2, ""},
      {"data longer than the delta", bytes({0xF2, 0xFF, 0xFF, 0xFF, 0xF0, 'a', 'b'}), {}, -1, ""},
      {"data longer than the record", bytes({0x08, 'a', 'b', 'c', 'd', 'e', 'f', 0xFF}), record,
       -1, ""},
      {"no end opcode", bytes({0x01, 'a'}), {}, -1, "a"},
      {"no end opcode within the record", bytes({0x01, 'a', 0x01, 'b', 0x01, 'c', 0x01, 'd'}),
       record, -1, "abcd"},
      {"output beyond the content", bytes({0x04, 'a', 'b', 'c', 'd', 0x01, 'e', 0xFF}), small,
       -2, ""},
      {"copy beyond the content", bytes({0xFE, 0, 4, 0xFF}), small, -2, ""},
      {"a cut operand", bytes({0xF4, 0, 0}), {}, -1, ""},
  };
  for (const Case &c : cases) {
    Outcome o = apply("abcdef", c.delta, c.bounds, false, "NEXT");
    EXPECT_EQ(o.result, c.result) << c.what;
    EXPECT_EQ(o.output, c.output) << c.what;
    if (c.bounds.input >= 0) {
      EXPECT_LE(o.inputUsed, c.bounds.input) << c.what;
    }
  }
}

TEST_F(Delta, ACompressedDeltaInflatesInsideItsSection) {
  Outcome o = apply("abcdefgh", bytes({0x01, 'A', 0xF8, 0x00, 0x02, 0x00, 0x03, 0xFF}),
                    DeltaBounds{}, true, "NEXT");
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.output, "Acde");
  EXPECT_EQ(o.after, "NEXT");
}

// A compressed delta whose stream ends before its end opcode must not take
// the bytes of the next record for its own.
TEST_F(Delta, ACompressedDeltaThatNeverEndsStopsAtItsSection) {
  Outcome o = apply("abcdefgh", bytes({0x01, 'A', 0x02}), DeltaBounds{}, true,
                    bytes({'B', 'C', 0xFF}) + "NEXT");
  EXPECT_EQ(o.result, -1);
  EXPECT_EQ(o.output, "A");
  EXPECT_EQ(o.after.substr(0, 3), bytes({'B', 'C', 0xFF}));
}

}  // namespace
}  // namespace vz
