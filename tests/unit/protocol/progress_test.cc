/*
 * Checks the progress events, their texts and their effect on a transfer. The text helpers are
 * called directly, while the fixture's tests open an update context with chosen flags, run
 * progress calls or send a body to a file, and then compare what the callback recorded. The
 * recorder is both log and control: it keeps the events in order, and its stop index makes the
 * callback answer non-zero at a chosen one.
 */
#include "protocol/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/io_handle.h"
#include "protocol/update_context.h"
#include "store/file_utils.h"
#include "temp_dir.h"

namespace vz {
namespace {

struct Event {
  int code;
  std::string message;
  std::int64_t at;
  // The time is left out of the comparison, so expected lists can carry 0 there while recorded
  // events hold the clock's value.
  bool operator==(const Event &o) const { return code == o.code && message == o.message; }
};
std::ostream &operator<<(std::ostream &out, const Event &e) {
  return out << e.code << " " << e.message;
}

struct Recorder {
  std::vector<Event> events;
  int stopAt = -1;  // answer non-zero to this event index
  static int VEZURU_CALL record(int code, const char *message, void *data) {
    auto *self = static_cast<Recorder *>(data);
    // A null message is kept as empty text, because a std::string must not be built from a null
    // pointer.
    self->events.push_back({code, message ? message : "", nowMillis()});
    // The index compared is that of the event just pushed, so stopAt = 1 answers 1 to the second
    // event. The default of -1 matches no index.
    return static_cast<int>(self->events.size()) - 1 == self->stopAt ? 1 : 0;
  }
};

class Progress : public testing::Test {
 protected:
  // Tests call this themselves instead of using SetUp, because the flags decide which events come.
  void open(unsigned flags) {
    UpdateParams params{};
    params.directory = dir.path().c_str();
    params.callback = Recorder::record;
    params.userData = &recorder;
    params.flags = flags;
    ctx = vlmInitUpdate(&params);
    ASSERT_NE(ctx, nullptr);
  }
  void TearDown() override { vlmTermUpdate(ctx); }

  test::TempDir dir;
  Recorder recorder;
  UpdateContext *ctx = nullptr;
};

TEST(ProgressText, SizePartsAndPercentages) {
  UpdateContext ctx;
  // The unit changes above 1024000 bytes, and a decimal is shown up to two units: 2048 gives 2.0Kb
  // but 2049 gives 2Kb, 2048000 gives 2.0Mb but 2048001 gives 2Mb. 1470000 of 3500000 is 42%.
  struct Case {
    std::uint32_t total, done;
    const char *text;
  } cases[] = {
      {2048, 0, "0% of 2.0Kb"},       {2049, 2049, "100% of 2Kb"},
      {1024000, 512000, "50% of 1000Kb"}, {1024001, 0, "0% of 1.0Mb"},
      {1536000, 0, "0% of 1.5Mb"},    {2048000, 0, "0% of 2.0Mb"},
      {2048001, 0, "0% of 2Mb"},      {3500000, 1470000, "42% of 3Mb"},
  };
  for (const Case &c : cases) {
    ctx.progressTotal = c.total;
    ctx.progressDone = c.done;
    EXPECT_EQ(progressText(&ctx), c.text) << c.total;
  }
}

TEST(SavingsText, Shares) {
  // The percentage is the part saved: 300 of 1000 leaves 70%. A zero total counts as 100%, and a
  // first count above the second gives 0%, not a negative share.
  EXPECT_EQ(savingsText(300, 1000), "300/1000/70%");
  EXPECT_EQ(savingsText(0, 0), "0/0/100%");
  EXPECT_EQ(savingsText(1000, 1000), "1000/1000/0%");
  EXPECT_EQ(savingsText(1200, 1000), "1200/1000/0%");
  // Counts past 2 GiB show the field's maximum; the share is still right.
  EXPECT_EQ(savingsText(3000000000LL, 4000000000LL), "2147483647/2147483647/25%");
  // The exact share is just under 100%, and it is cut to 99 instead of being rounded up.
  EXPECT_EQ(savingsText(1000, 4294967296LL), "1000/2147483647/99%");
}

TEST_F(Progress, LargeSpansReportBeginAdvanceAndEnd) {
  open(0);
  EXPECT_EQ(progressStart(ctx, 4096), 0);
  // An advance of zero bytes adds no event, which is why these five calls leave four.
  EXPECT_EQ(progressAdvance(ctx, 0), 0);
  EXPECT_EQ(progressAdvance(ctx, 1024), 0);
  EXPECT_EQ(progressAdvance(ctx, 8192), 0);  // past the total
  EXPECT_EQ(progressEnd(ctx), 0);
  std::vector<Event> expected = {{5009, "0% of 4Kb", 0},
                                 {5011, "25% of 4Kb", 0},
                                 {5011, "100% of 4Kb", 0},
                                 {5012, "100% of 4Kb", 0}};
  EXPECT_EQ(recorder.events, expected);
}

TEST_F(Progress, SmallSpansReportOnlyByteCounts) {
  open(BYTE_PROGRESS);
  progressStart(ctx, 2047);
  progressAdvance(ctx, 2000);
  progressEnd(ctx);
  std::vector<Event> expected = {{5010, "0/2047", 0}, {5010, "2000/2047", 0}};
  EXPECT_EQ(recorder.events, expected);
}

TEST_F(Progress, AStopAnswerIsReturned) {
  open(0);
  recorder.stopAt = 1;
  EXPECT_EQ(progressStart(ctx, 4096), 0);  // 5009 answered 0
  EXPECT_EQ(progressStart(ctx, 4096), 1);  // this 5009 answered 1
}

// The writes' sizes and spacing are seen in the byte-count events, which
// follow each write.
TEST_F(Progress, PacingLimitsPieceSizeAndOneWriteASecond) {
  open(BYTE_PROGRESS);
  struct Case {
    int rate, length;
    std::vector<std::string> counts;
  } cases[] = {
      {1000, 2500, {"0/2500", "1000/2500", "2000/2500", "2500/2500"}},
      {10000, 10000, {"0/10000", "4096/10000", "8192/10000", "10000/10000"}},
      {0, 10000, {"0/10000", "4096/10000", "8192/10000", "10000/10000"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rate);
    ASSERT_EQ(vlmSetMaxTransmitRate(ctx, c.rate), 0);
    recorder.events.clear();
    std::string path = dir.file("body" + std::to_string(c.rate));
    IoHandle *handle = ioOpenFile(openWrite(path.c_str()));
    std::string body(static_cast<std::size_t>(c.length), 'b');
    ASSERT_EQ(sendRequestBody(ctx, handle, body.data(), c.length), 0);
    ioClose(handle);
    EXPECT_EQ(test::readFile(path), body);

    std::vector<std::string> counts;
    std::vector<std::int64_t> times;
    for (const Event &e : recorder.events) {
      if (e.code != 5010) continue;
      counts.push_back(e.message);
      times.push_back(e.at);
    }
    EXPECT_EQ(counts, c.counts);
    if (c.rate > 0) {
      // Each write starts a second or more after the one before, so the last
      // count (after the last write) comes at least a second per further
      // piece after the first (before any write), however loaded the
      // machine is; 20 ms allow for the clock's granularity.
      std::int64_t pieces = static_cast<std::int64_t>(times.size()) - 1;
      // At rate 1000 there are four counts and so three pieces, which must span at least 2 * 1000
      // - 20 = 1980 ms.
      EXPECT_GE(times.back() - times.front(), (pieces - 1) * 1000 - 20);
    }
  }
}

TEST_F(Progress, AStopEndsTheBodyAfterThePieceItAnswers) {
  open(0);
  recorder.stopAt = 1;  // 5011 after the first piece
  std::string path = dir.file("stopped");
  IoHandle *handle = ioOpenFile(openWrite(path.c_str()));
  std::string body(10000, 'b');
  // The opening 5009 is event 0, so the stop arrives with event 1, when 4096 bytes are already in
  // the file.
  EXPECT_EQ(sendRequestBody(ctx, handle, body.data(), 10000), -1);
  ioClose(handle);
  EXPECT_EQ(test::readFile(path).size(), 4096u);
}

}  // namespace
}  // namespace vz
