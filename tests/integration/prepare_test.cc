// Prepare against the test transmitter: each mode's index, and what the
// first update after it fetches.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../unit/store/install_fixture.h"
#include "transmitter_client.h"

namespace vz::test {
namespace {

// Gives the channel and the local directory the same two files, prepares an index with mode 1, 2
// or 3, then runs one update on it. Since the files already agree, what the update reports depends
// on the index that the prepare left. Events of both calls collect in one vector through
// recordEvents, so a test clears it between them to count the update's alone.
class PrepareThroughTransmitter : public testing::Test {
 protected:
  void SetUp() override {
    client.reset();
    client.post("/config", R"({"listener": "*", "inline_max": 1000000})");
    published = client.channelDir("prep");
    local = client.scratchDir("local");
    for (const std::string &top : {published, local}) {
      makeDirectories(top.c_str(), "d");
      writeFile(top + separator() + "a.txt", "alpha");
      writeFile(top + separator() + "d" + separator() + "x", "ex");
    }
    std::string url = client.url("prep");
    UpdateParams params{};
    params.directory = local.c_str();
    params.callback = recordEvents;
    params.userData = &events;
    params.url = url.c_str();
    params.timeoutMs = 10000;
    ctx = vlmInitUpdate(&params);
    ASSERT_NE(nullptr, ctx);
  }
  void TearDown() override {
    // TearDown also runs after a failed ASSERT in SetUp, when ctx may still be null.
    if (ctx != nullptr) vlmTermUpdate(ctx);
  }
  int count(int code) const {
    return static_cast<int>(std::count_if(events.begin(), events.end(),
                                          [&](const Event &e) { return e.code == code; }));
  }

  TransmitterClient client;
  std::string published;
  std::string local;
  std::vector<Event> events;
  UpdateContext *ctx = nullptr;
};

TEST_F(PrepareThroughTransmitter, EmptyIndexMakesTheUpdateBringEveryFile) {
  ASSERT_EQ(0, vlmPrepareEx(ctx, 1, nullptr, 0));
  events.clear();
  ASSERT_EQ(0, vezUruate(ctx, nullptr, 0));
  EXPECT_EQ(2, count(200));  // both files are new to the index
  EXPECT_EQ("alpha", readFile(local + separator() + "a.txt"));
}

TEST_F(PrepareThroughTransmitter, ScannedIndexIsAlreadyUpToDate) {
  ASSERT_EQ(0, vlmPrepareEx(ctx, 2, nullptr, 0));
  events.clear();
  ASSERT_EQ(0, vezUruate(ctx, nullptr, 0));
  EXPECT_EQ(1, count(108));
  EXPECT_EQ(0, count(200));
}

TEST_F(PrepareThroughTransmitter, ListingTakenAsTheIndexFetchesNothing) {
  ASSERT_EQ(0, vlmPrepareEx(ctx, 3, nullptr, 0));
  EXPECT_EQ(0, vlmIsPrepareNeeded(ctx));
  // Reads back the index that the prepare saved; it must name both files, the nested one as d/x
  // whatever separator() gives. The loaded tree is the test's to free.
  IndexNode *index = indexLoad(ctx, ctx->indexPath);
  ASSERT_NE(nullptr, index);
  EXPECT_NE(nullptr, treeFind(index, "a.txt"));
  EXPECT_NE(nullptr, treeFind(index, "d/x"));
  treeFree(index);
  // Checked before the clear, while events still holds what the prepare reported.
  EXPECT_EQ(0, count(106));  // nothing installed
  events.clear();
  ASSERT_EQ(0, vezUruate(ctx, nullptr, 0));
  EXPECT_EQ(1, count(108));
}

}  // namespace
}  // namespace vz::test
