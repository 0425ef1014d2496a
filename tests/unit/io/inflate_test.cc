/*
 * Tests the inflate context, which unpacks raw deflate data in pieces of whatever size the caller
 * chooses. The caller sets input when vlm_inflateNeedsInput asks for it, calls vlm_inflate for
 * output, and repeats until vlm_inflateFinished; the context keeps its place between calls. A
 * reset prepares the same context for another stream.
 */
#include "io/inflate.h"

#include <gtest/gtest.h>

#include <string>

#include "deflate_data.h"

namespace vz {
namespace {

using test::rawDeflate;
using test::sampleText;

// One context serves a whole test, so a test that unpacks more than one stream must reset it in
// between.
struct Inflater : testing::Test {
  InflateContext *ctx = vlm_inflateInit();
  ~Inflater() override { vlm_inflateTerm(ctx); }

  // Feeds the compressed bytes inputStep at a time and takes the output
  // outputStep at a time, as a caller with small blocks would; -1 on error.
  int inflateAll(const std::string &compressed, int inputStep, int outputStep,
                 std::string *out) {
    std::string block(outputStep, '\0');
    std::size_t given = 0;
    while (!vlm_inflateFinished(ctx)) {
      if (vlm_inflateNeedsInput(ctx)) {
        // The stream wants more but there is none: a cut-off stream counts as an error, and the
        // loop ends.
        if (given == compressed.size()) return -1;
        int n = static_cast<int>(std::min<std::size_t>(inputStep, compressed.size() - given));
        // The start of the buffer is passed each time and the offset moves, as the interface
        // expects.
        vlm_inflateSetInput(ctx, compressed.data(), static_cast<int>(given), n);
        given += n;
      }
      int got = vlm_inflate(ctx, &block[0], 0, outputStep);
      if (got < 0) return -1;
      // A call may give fewer bytes than there is room for, or none while it waits for input, so
      // just the bytes reported are taken.
      out->append(block, 0, got);
    }
    return 0;
  }
};

TEST_F(Inflater, WithoutInputProducesNothing) {
  ASSERT_NE(ctx, nullptr);
  char out[16];
  EXPECT_EQ(vlm_inflateNeedsInput(ctx), 1);
  // Having no input gives 0, not the -1 of an error; the caller is expected to supply some and try
  // again.
  EXPECT_EQ(vlm_inflate(ctx, out, 0, sizeof out), 0);
  EXPECT_EQ(vlm_inflateFinished(ctx), 0);
}

TEST_F(Inflater, SameBytesWhateverTheStepSizes) {
  const std::string original = sampleText(200000);
  const std::string compressed = rawDeflate(original);
  ASSERT_FALSE(compressed.empty());
  struct Steps {
    int input, output;
  };
  // The first pair takes the whole stream in one go and the second goes byte by byte on both
  // sides. The others starve the input or the output, so the context must stop and resume in the
  // middle of a block.
  for (Steps steps : {Steps{1 << 20, 1 << 20}, Steps{1, 1}, Steps{1, 4096}, Steps{4096, 7}}) {
    SCOPED_TRACE(testing::Message() << steps.input << "/" << steps.output);
    ASSERT_EQ(vlm_inflateReset(ctx), 0);
    std::string out;
    ASSERT_EQ(inflateAll(compressed, steps.input, steps.output, &out), 0);
    EXPECT_TRUE(out == original);
    EXPECT_EQ(vlm_inflateTotalIn(ctx), static_cast<int>(compressed.size()));
    EXPECT_EQ(vlm_inflateTotalOut(ctx), static_cast<int>(original.size()));
    EXPECT_EQ(vlm_inflateRemaining(ctx), 0);
  }
}

TEST_F(Inflater, OutputGoesAtTheOffsetAndInputIsTakenFromItsOffset) {
  const std::string compressed = "xx" + rawDeflate("hello") + "yy";
  // The offset skips "xx", and the length still covers the "yy" behind the stream.
  vlm_inflateSetInput(ctx, compressed.data(), 2, static_cast<int>(compressed.size()) - 2);
  char out[12] = "...........";
  // There is room for 8 bytes from position 3, and 5 are written; the dots on both sides show that
  // no others were touched.
  EXPECT_EQ(vlm_inflate(ctx, out, 3, 8), 5);
  EXPECT_EQ(std::string(out, 11), "...hello...");
  EXPECT_EQ(vlm_inflateFinished(ctx), 1);
  // What follows the stream stays unconsumed.
  EXPECT_EQ(vlm_inflateRemaining(ctx), 2);
  // Two bytes are left over, and a finished stream asks for no more input.
  EXPECT_EQ(vlm_inflateNeedsInput(ctx), 0);
}

TEST_F(Inflater, ResetAfterAFinishedStreamStartsAfresh) {
  const std::string first = rawDeflate("first stream");
  vlm_inflateSetInput(ctx, first.data(), 0, static_cast<int>(first.size()));
  char out[64];
  ASSERT_EQ(vlm_inflate(ctx, out, 0, sizeof out), 12);
  ASSERT_EQ(vlm_inflateFinished(ctx), 1);

  EXPECT_EQ(vlm_inflateReset(ctx), 0);
  EXPECT_EQ(vlm_inflateFinished(ctx), 0);
  EXPECT_EQ(vlm_inflateRemaining(ctx), 0);
  EXPECT_EQ(vlm_inflateTotalIn(ctx), 0);
  EXPECT_EQ(vlm_inflateTotalOut(ctx), 0);

  const std::string second = rawDeflate("second");
  vlm_inflateSetInput(ctx, second.data(), 0, static_cast<int>(second.size()));
  ASSERT_EQ(vlm_inflate(ctx, out, 0, sizeof out), 6);
  EXPECT_EQ(std::string(out, 6), "second");
}

// The byte 0x07 has its three lowest bits set: the first marks the last block and the other two
// give the type, 3.
TEST_F(Inflater, CorruptStreamFails) {
  std::string compressed = rawDeflate(sampleText(5000));
  // Block type 3 does not exist.
  compressed[0] = static_cast<char>(0x07);
  std::string out;
  EXPECT_EQ(inflateAll(compressed, 1 << 20, 1 << 20, &out), -1);
}

TEST_F(Inflater, NonsenseArgumentsAreRefusedNotFollowed) {
  char out[8];
  // A null buffer with a length of 100 is taken as no input at all, so nothing is read from it
  // later.
  vlm_inflateSetInput(ctx, nullptr, 0, 100);
  EXPECT_EQ(vlm_inflateRemaining(ctx), 0);
  // A negative offset, a negative length and a null context each fail with -1.
  EXPECT_EQ(vlm_inflate(ctx, out, -1, 8), -1);
  EXPECT_EQ(vlm_inflate(ctx, out, 0, -8), -1);
  EXPECT_EQ(vlm_inflate(nullptr, out, 0, 8), -1);
}

}  // namespace
}  // namespace vz
