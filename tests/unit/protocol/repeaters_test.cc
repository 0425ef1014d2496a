/*
 * Checks how a context chooses the host to connect to from its repeater list, and how it returns
 * to the transmitter when the list runs out. Tests fill the list through setRepeaters or directly,
 * then use or drop entries and compare the state that must agree: connect host and port, the
 * usingRepeater flag, the stored properties and the hosts tried. beginRepeaterRun starts a new
 * run, in which a host that failed before may be used again.
 */
#include "protocol/repeaters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/io_handle.h"
#include "protocol/update_context.h"
#include "store/properties.h"
#include "temp_dir.h"
#include "test_context.h"

namespace vz {
namespace {

class Repeaters : public testing::Test {
 protected:
  void SetUp() override {
    ctx = test::openContext(dir.path());
    ASSERT_NE(ctx, nullptr);
    ctx->transmitterHost = "tx";
    // Port 81 differs from the default of 80, so a return to "tx:81" shows that the transmitter's
    // own port was used.
    ctx->transmitterPort = 81;
  }
  void TearDown() override { vlmTermUpdate(ctx); }
  std::string property(const char *key) { return propGet(ctx->properties.get(), key, "(none)"); }
  std::string connect() { return ctx->connectHost + ":" + std::to_string(ctx->connectPort); }
  std::string list(const std::vector<std::string> &entries) {
    std::string text;
    for (std::size_t i = 0; i < entries.size(); i++) text += (i ? "|" : "") + entries[i];
    return text;
  }

  test::TempDir dir;
  UpdateContext *ctx = nullptr;
};

TEST_F(Repeaters, AListIsStoredAndFailsOverInOrderBackToTheTransmitter) {
  // The clock is read on both sides of the call, so the expiry, 30 minutes or 1800000 ms ahead,
  // can be bounded without knowing the exact moment it was computed.
  std::int64_t before = nowMillis();
  setRepeaters(ctx, {{"r1", 8080}, {"r2", 80}}, 30);
  std::int64_t after = nowMillis();
  EXPECT_EQ(connect(), "r1:8080");
  EXPECT_EQ(ctx->usingRepeater, 1);
  EXPECT_EQ(property("repeaters"), "r1:8080|r2:80");
  std::int64_t expiry = propGetInt64(ctx->properties.get(), "repeater.expiry", 0);
  EXPECT_GE(expiry, before + 1800000);
  EXPECT_LE(expiry, after + 1800000);

  EXPECT_EQ(dropRepeater(ctx, "r1", 8080), 1);
  EXPECT_EQ(connect(), "r2:80");
  EXPECT_EQ(property("repeaters"), "r2:80");
  // Dropping an entry shortens the stored list but does not extend its lifetime.
  EXPECT_EQ(propGetInt64(ctx->properties.get(), "repeater.expiry", 0), expiry);

  // The answer is 0 once no repeater is left, and both properties are then removed together.
  EXPECT_EQ(dropRepeater(ctx, "r2", 80), 0);
  EXPECT_EQ(connect(), "tx:81");
  EXPECT_EQ(ctx->usingRepeater, 0);
  EXPECT_EQ(property("repeaters"), "(none)");
  EXPECT_EQ(property("repeater.expiry"), "(none)");
  EXPECT_EQ(list(ctx->triedHosts), "r1:8080|r2:80");
}

TEST_F(Repeaters, EntriesWithPortZeroAreSkippedAndRemoved) {
  // These entries bypass setRepeaters, so no expiry is given here; useRepeaters stores one at
  // least ten minutes (600000 ms) ahead. "r3" has no port and gets 80.
  ctx->repeaters.push_back("bad:0");
  ctx->repeaters.push_back("r3");
  std::int64_t before = nowMillis();
  EXPECT_EQ(useRepeaters(ctx), 1);
  EXPECT_EQ(connect(), "r3:80");
  EXPECT_EQ(list(ctx->repeaters), "r3");
  EXPECT_EQ(property("repeaters"), "r3");
  EXPECT_GE(propGetInt64(ctx->properties.get(), "repeater.expiry", 0), before + 600000);
}

TEST_F(Repeaters, NoneKnownMeansNoFailover) {
  ctx->usingRepeater = 1;
  EXPECT_EQ(useRepeaters(ctx), 0);
  EXPECT_EQ(ctx->usingRepeater, 0);
  // A list whose sole entry is unusable counts the same as an empty one.
  ctx->repeaters.push_back("only:0");
  EXPECT_EQ(useRepeaters(ctx), 0);
}

// The entry dropped is the one that was tried, however it is written.
TEST_F(Repeaters, TheEntryTriedIsDropped) {
  struct Case {
    std::vector<const char *> entries;
    const char *host;
    int port;
    const char *left;
  };
  // Ports are compared as numbers, so "host:0080" matches 80. An entry without a port matches
  // whatever port was tried, 443 as well as 80, while "r1:81" does not match r1 at 82. The host
  // goes into the tried list even when no entry is removed.
  const Case cases[] = {
      {{"r3", "b:81"}, "r3", 80, "b:81"},
      {{"r3", "b:81"}, "r3", 443, "b:81"},  // a port of the run's choosing
      {{"host:0080", "b:81"}, "host", 80, "b:81"},
      {{"", "b:81"}, "", 80, "b:81"},
      {{"r1:81", "r1:82"}, "r1", 82, "r1:81"},
      {{"r1:81", "b:82"}, "r1", 82, "r1:81|b:82"},  // nothing names it
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.host) + ":" + std::to_string(c.port));
    ctx->repeaters.clear();
    ctx->triedHosts.clear();
    beginRepeaterRun(ctx);
    for (const char *entry : c.entries) ctx->repeaters.push_back(entry);
    dropRepeater(ctx, c.host, c.port);
    EXPECT_EQ(list(ctx->repeaters), c.left);
    EXPECT_EQ(list(ctx->triedHosts), std::string(c.host) + ":" + std::to_string(c.port));
  }
}

// A repeater that failed in this run is not tried again when a new list
// names it; a new run tries it again.
TEST_F(Repeaters, EachRepeaterIsTriedOncePerRun) {
  beginRepeaterRun(ctx);
  setRepeaters(ctx, {{"r1", 81}, {"r2", 82}}, 30);
  EXPECT_EQ(dropRepeater(ctx, "r1", 81), 1);
  setRepeaters(ctx, {{"r1", 81}, {"r2", 82}}, 30);
  EXPECT_EQ(connect(), "r2:82");
  EXPECT_EQ(list(ctx->repeaters), "r2:82");
  EXPECT_EQ(dropRepeater(ctx, "r2", 82), 0);
  // Both hosts have failed by now, so the whole list is filtered out and the connection stays with
  // the transmitter.
  setRepeaters(ctx, {{"r2", 82}, {"r1", 81}}, 30);
  EXPECT_EQ(connect(), "tx:81");
  EXPECT_EQ(ctx->usingRepeater, 0);
  EXPECT_EQ(property("repeaters"), "(none)");
  // An entry put in the list by hand is held to the same rule as one from setRepeaters.
  ctx->repeaters.push_back("r1:81");
  EXPECT_EQ(useRepeaters(ctx), 0);

  beginRepeaterRun(ctx);
  setRepeaters(ctx, {{"r1", 81}}, 30);
  EXPECT_EQ(connect(), "r1:81");
}

TEST_F(Repeaters, EmptyEntriesKeepTheirPlaceInTheProperty) {
  ctx->repeaters.push_back("a");
  ctx->repeaters.push_back("");
  ctx->repeaters.push_back("b");
  EXPECT_EQ(useRepeaters(ctx), 1);
  EXPECT_EQ(property("repeaters"), "a||b");
}

}  // namespace
}  // namespace vz
