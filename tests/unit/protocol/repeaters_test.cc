#include "protocol/repeaters.h"

#include <gtest/gtest.h>

#include <string>

#include "interface/properties.h"
#include "interface/update_context.h"
#include "net/io_handle.h"
#include "temp_dir.h"
#include "test_context.h"

namespace vz {
namespace {

class Repeaters : public testing::Test {
 protected:
  void SetUp() override {
    ctx = test::openContext(dir.path());
    ASSERT_NE(ctx, nullptr);
    ctx->transmitterHost = uniqueText("tx");
    ctx->transmitterPort = 81;
  }
  void TearDown() override { vlmTermUpdate(ctx); }
  std::string property(const char *key) { return propGet(ctx->properties, key, "(none)"); }
  std::string connect() { return std::string(ctx->connectHost.get()) + ":" + std::to_string(ctx->connectPort); }
  std::string list(PtrVector *vector) {
    std::string text;
    for (int i = 0; i < vecCount(vector); i++) {
      text += (i ? "|" : "") + std::string(static_cast<char *>(vecAt(vector, i)));
    }
    return text;
  }

  test::TempDir dir;
  UpdateContext *ctx = nullptr;
};

TEST_F(Repeaters, AListIsStoredAndFailsOverInOrderBackToTheTransmitter) {
  std::int64_t before = nowMillis();
  setRepeaters(ctx, {{"r1", 8080}, {"r2", 80}}, 30);
  std::int64_t after = nowMillis();
  EXPECT_EQ(connect(), "r1:8080");
  EXPECT_EQ(ctx->usingRepeater, 1);
  EXPECT_EQ(property("repeaters"), "r1:8080|r2:80");
  std::int64_t expiry = propGetInt64(ctx->properties, "repeater.expiry", 0);
  EXPECT_GE(expiry, before + 1800000);
  EXPECT_LE(expiry, after + 1800000);

  EXPECT_EQ(dropRepeater(ctx, "r1", 8080), 1);
  EXPECT_EQ(connect(), "r2:80");
  EXPECT_EQ(property("repeaters"), "r2:80");
  EXPECT_EQ(propGetInt64(ctx->properties, "repeater.expiry", 0), expiry);

  EXPECT_EQ(dropRepeater(ctx, "r2", 80), 0);
  EXPECT_EQ(connect(), "tx:81");
  EXPECT_EQ(ctx->usingRepeater, 0);
  EXPECT_EQ(property("repeaters"), "(none)");
  EXPECT_EQ(property("repeater.expiry"), "(none)");
  EXPECT_EQ(list(ctx->triedHosts), "r1:8080|r2:80");
}

TEST_F(Repeaters, EntriesWithPortZeroAreSkippedAndRemoved) {
  vecAppend(ctx->repeaters, textCopy("bad:0"));
  vecAppend(ctx->repeaters, textCopy("r3"));
  std::int64_t before = nowMillis();
  EXPECT_EQ(useRepeaters(ctx), 1);
  EXPECT_EQ(connect(), "r3:80");
  EXPECT_EQ(list(ctx->repeaters), "r3");
  EXPECT_EQ(property("repeaters"), "r3");
  EXPECT_GE(propGetInt64(ctx->properties, "repeater.expiry", 0), before + 600000);
}

TEST_F(Repeaters, NoneKnownMeansNoFailover) {
  ctx->usingRepeater = 1;
  EXPECT_EQ(useRepeaters(ctx), 0);
  EXPECT_EQ(ctx->usingRepeater, 0);
  vecAppend(ctx->repeaters, textCopy("only:0"));
  EXPECT_EQ(useRepeaters(ctx), 0);
}

TEST_F(Repeaters, EmptyEntriesKeepTheirPlaceInTheProperty) {
  vecAppend(ctx->repeaters, textCopy("a"));
  vecAppend(ctx->repeaters, textCopy(""));
  vecAppend(ctx->repeaters, textCopy("b"));
  EXPECT_EQ(useRepeaters(ctx), 1);
  EXPECT_EQ(property("repeaters"), "a||b");
}

}  // namespace
}  // namespace vz
