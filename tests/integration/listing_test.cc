// Update listings from the test transmitter through vezUruate: contents
// sent inline are staged, installed and then up to date; a check-only run
// counts them; a hostile listing is refused before anything is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "interface/update_context.h"
#include "platform/files.h"
#include "store/index_file.h"
#include "store/index_tree.h"
#include "event_log.h"
#include "temp_dir.h"
#include "transmitter_client.h"
#include "vezuru.h"

namespace vz {
namespace {

using test::Event;

using test::separator;
using test::TransmitterClient;

class ListingRun : public testing::Test {
 protected:
  void SetUp() override {
    client.reset();
    client.post("/config", R"({"listener": "transmitter", "inline_max": 100000})");
    published = client.scratchDir("published/inl");
    test::writeFile(published + separator() + "a.txt", "alpha");
    platform::makeDirectory((published + separator() + "dir").c_str());
    test::writeFile(published + separator() + "dir" + separator() + "b.txt", "beta!");
    local = client.scratchDir("local");
    std::string url = client.url("inl");
    UpdateParams params{};
    params.directory = local.c_str();
    params.callback = test::recordEvents;
    params.userData = &events;
    params.url = url.c_str();
    params.timeoutMs = 10000;
    ctx = vlmInitUpdate(&params);
    ASSERT_NE(ctx, nullptr);
    ASSERT_TRUE(platform::makeDirectory(ctx->metaDir.get()));
    IndexNode *empty = treeNewDirectory(nullptr, 0);
    ASSERT_EQ(indexSave(ctx, empty, ctx->indexPath.get()), 0);
    treeFree(empty);
  }
  void TearDown() override { vlmTermUpdate(ctx); }

  bool saw(int code, const std::string &message) {
    return std::find(events.begin(), events.end(), Event{code, message}) != events.end();
  }

  TransmitterClient client;
  std::string published, local;
  std::vector<Event> events;
  UpdateContext *ctx = nullptr;
};

TEST_F(ListingRun, InlineContentsAreInstalledAndThenUpToDate) {
  ASSERT_EQ(vezUruate(ctx, nullptr, 0), 0);
  EXPECT_TRUE(saw(200, "a.txt"));
  EXPECT_TRUE(saw(202, "dir"));
  EXPECT_TRUE(saw(200, "dir/b.txt"));
  EXPECT_TRUE(saw(105, "10/10/0%"));
  EXPECT_EQ(events.back(), (Event{110, ""}));
  EXPECT_EQ(test::readFile(local + separator() + "a.txt"), "alpha");
  EXPECT_EQ(test::readFile(local + separator() + "dir" + separator() + "b.txt"), "beta!");
  EXPECT_FALSE(test::exists(ctx->cacheDir.get()));
  EXPECT_FALSE(test::exists(ctx->holdingPath.get()));

  events.clear();
  ASSERT_EQ(vezUruate(ctx, nullptr, 0), 0);
  EXPECT_EQ(events.end()[-2], (Event{108, ""}));
}

TEST_F(ListingRun, ACheckOnlyRunCountsTheInlineBytes) {
  int size = -1;
  EXPECT_EQ(vlmIsUpdateAvailable(ctx, &size), 1);
  EXPECT_EQ(size, 10);
  EXPECT_TRUE(saw(109, "10/10"));
  EXPECT_FALSE(test::exists(local + separator() + "a.txt"));
}

TEST_F(ListingRun, AVersion12CheckOnlyRunAddsTheListedSizes) {
  client.post("/rule", R"({"match": "update", "command": 1, "version": 12})");
  int size = -1;
  EXPECT_EQ(vlmIsUpdateAvailable(ctx, &size), 1);
  EXPECT_EQ(size, 10);
  EXPECT_EQ(events.back(), (Event{109, ""}));
  EXPECT_NE(client.recordText().find("request_type=update/12"), std::string::npos);
}

TEST_F(ListingRun, ContentsNotSentInlineAreFetched) {
  client.post("/config", R"({"listener": "transmitter", "inline_max": -1})");
  ASSERT_EQ(vezUruate(ctx, nullptr, 0), 0);
  EXPECT_EQ(test::readFile(local + separator() + "dir" + separator() + "b.txt"), "beta!");
  EXPECT_NE(client.recordText().find("type=getfiles"), std::string::npos);
  EXPECT_EQ(events.back(), (Event{110, ""}));
}

TEST_F(ListingRun, AMovedFileIsCopiedFromItsOldPlace) {
  ASSERT_EQ(vezUruate(ctx, nullptr, 0), 0);
  client.post("/config", R"({"listener": "transmitter", "inline_max": -1})");
  ASSERT_EQ(std::rename((published + separator() + "a.txt").c_str(),
                        (published + separator() + "moved.txt").c_str()), 0);
  client.post("/record/clear");
  events.clear();
  ASSERT_EQ(vezUruate(ctx, nullptr, 0), 0);
  EXPECT_TRUE(saw(200, "moved.txt"));
  EXPECT_TRUE(saw(203, "a.txt"));
  EXPECT_EQ(test::readFile(local + separator() + "moved.txt"), "alpha");
  EXPECT_FALSE(test::exists(local + separator() + "a.txt"));
  EXPECT_EQ(client.recordText().find("type=getfiles"), std::string::npos);
}

TEST_F(ListingRun, AHostileListingIsRefused) {
  // Reply header, command 2, then a listing whose only file climbs out of
  // the channel directory, its content inline.
  std::string listing =
      "cafebeef" "000e" "00000000" "02"
      "00000003" "00000001"
      "01" "000a" "2e2e2f6f757473696465"  // "../outside"
      "00000000000000010000000000000002" "00000003" "4003"
      "00000003" "78797a";
  client.post("/rule", R"({"match": "update", "body_hex": ")" + listing + R"("})");
  EXPECT_EQ(vezUruate(ctx, nullptr, 0), -1);
  EXPECT_EQ(events.back(), (Event{1012, "../outside"}));
  std::string parent = local.substr(0, local.rfind(separator()[0]));
  EXPECT_FALSE(test::exists(parent + separator() + "outside"));
  EXPECT_FALSE(test::exists(ctx->holdingPath.get()));
}

}  // namespace
}  // namespace vz
