/*
 * Exercises the log queue of an update context through vlmAppendLog and then looks at the queued
 * records directly. An append turns seconds into milliseconds, copies the bytes and adds the
 * record at the end, or refuses a bad length and leaves the queue as it was. Appends may come from
 * several threads at once.
 */
#include "protocol/log_records.h"

#include <gtest/gtest.h>

#include <thread>

#include "io/io_handle.h"
#include "protocol/update_context.h"
#include "temp_dir.h"
#include "test_context.h"

namespace vz {
namespace {

class LogQueue : public testing::Test {
 protected:
  void SetUp() override {
    ctx = test::openContext(dir.path());
    ASSERT_NE(ctx, nullptr);
  }
  void TearDown() override { vlmTermUpdate(ctx); }
  LogRecord record(std::size_t index) { return ctx->logQueue.at(index); }

  test::TempDir dir;
  UpdateContext *ctx = nullptr;
};

TEST_F(LogQueue, RecordsKeepOrderTimeAndACopyOfTheBytes) {
  char bytes[] = "abc";
  ASSERT_EQ(vlmAppendLog(ctx, 2000000000, bytes, 3), 0);
  // Changing the source after the append shows that the record holds its own copy.
  bytes[0] = 'x';
  // A time of -1 means now, so the record's time must lie between two clock readings taken around
  // the append.
  std::int64_t before = nowMillis();
  ASSERT_EQ(vlmAppendLog(ctx, -1, "", 0), 0);
  std::int64_t after = nowMillis();
  ASSERT_EQ(ctx->logQueue.size(), 2u);
  LogRecord first = record(0);
  EXPECT_EQ(first.time, 2000000000LL * 1000);
  EXPECT_EQ(std::string(first.data.begin(), first.data.end()), "abc");
  EXPECT_GE(record(1).time, before);
  EXPECT_LE(record(1).time, after);
  EXPECT_EQ(record(1).data.size(), 0u);
}

TEST_F(LogQueue, LengthsThatDoNotFitAreRefused) {
  EXPECT_EQ(vlmAppendLog(ctx, 0, "x", -1), -1);
  // 65535 is the largest length taken, the most that 16 bits can hold; one byte more is refused.
  std::string big(65536, 'b');
  EXPECT_EQ(vlmAppendLog(ctx, 0, big.data(), 65536), -1);
  EXPECT_EQ(vlmAppendLog(ctx, 0, big.data(), 65535), 0);
  EXPECT_EQ(vlmAppendLog(ctx, 0, nullptr, 1), -1);
  EXPECT_EQ(ctx->logQueue.size(), 1u);
}

TEST_F(LogQueue, AppendsFromAnotherThreadAllArrive) {
  std::thread other([this] {
    for (int i = 0; i < 500; i++) vlmAppendLog(ctx, i, "o", 1);
  });
  for (int i = 0; i < 500; i++) vlmAppendLog(ctx, i, "m", 1);
  other.join();
  EXPECT_EQ(ctx->logQueue.size(), 1000u);
}

}  // namespace
}  // namespace vz
