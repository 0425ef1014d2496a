// Preparing a channel: an empty index or a scan of the channel directory,
// each time with the metadata started afresh.
#include <gtest/gtest.h>

#include <string>

#include "../store/install_fixture.h"
#include "store/properties.h"

namespace vz::test {
namespace {

// Returning 0 leaves an entry out and 1 keeps it. The name is compared without its directory, so
// "temp" is dropped at every depth, as a directory or as a file.
int VEZURU_CALL dropTemp(void *, const char *, const char *name) {
  return std::string(name) == "temp" ? 0 : 1;
}

// Reads the index back from disk, so the tests see what was really saved. The caller frees the
// tree with treeFree.
IndexNode *savedIndex(UpdateContext *ctx) {
  return indexLoad(ctx, ctx->indexPath);
}

TEST(Prepare, NewChannelGetsAnIndexWithOnlyTheRoot) {
  TempDir dir;
  UpdateContext *ctx = openContext(dir.path());
  ASSERT_NE(nullptr, ctx);
  EXPECT_EQ(1, vlmIsPrepareNeeded(ctx));
  ASSERT_EQ(0, vlmPrepare(ctx));
  EXPECT_EQ(0, vlmIsPrepareNeeded(ctx));
  EXPECT_TRUE(isDirectory(ctx->metaDir.c_str()));
  EXPECT_NE(nullptr, vlmGetProperty(ctx, "prepare.time", nullptr));
  IndexNode *index = savedIndex(ctx);
  ASSERT_NE(nullptr, index);
  EXPECT_EQ(0, index->childCount);
  treeFree(index);
  vlmTermUpdate(ctx);
}

TEST(Prepare, ScanModeTakesTheChannelThroughTheFilter) {
  ChannelFixture channel;
  ASSERT_NE(nullptr, channel.ctx);
  // temp/x tests a dropped directory with its contents, d/temp a dropped file beside a kept one,
  // and Plugin a directory that the filter lets through but the scan leaves out by itself.
  channel.write({{"a.txt", "a"},
                 {"temp/x", "x"},
                 {"d/temp", "t"},
                 {"d/keep", "k"},
                 {"Plugin/p", "p"}});
  vlmSetPrepareFilter(channel.ctx, dropTemp);
  // Mode 2 is the scan of the channel directory; the filter has to be set before it runs.
  ASSERT_EQ(0, vlmPrepareEx(channel.ctx, 2, nullptr, 0));
  IndexNode *index = savedIndex(channel.ctx);
  ASSERT_NE(nullptr, index);
  EXPECT_NE(nullptr, treeFind(index, "a.txt"));
  EXPECT_NE(nullptr, treeFind(index, "d/keep"));
  EXPECT_EQ(nullptr, treeFind(index, "d/temp"));
  EXPECT_EQ(nullptr, treeFind(index, "temp"));
  EXPECT_EQ(nullptr, treeFind(index, "Plugin"));
  // The metadata directory lies inside the scanned directory and must not become part of the
  // index.
  EXPECT_EQ(nullptr, treeFind(index, ".tidewell"));
  EXPECT_TRUE(checksumEquals(checksumOf("a", 1), treeFind(index, "a.txt")->checksum));
  treeFree(index);
}

TEST(Prepare, UnknownModeFailsAfterEmptyingTheMetadata) {
  ChannelFixture channel;
  ASSERT_NE(nullptr, channel.ctx);
  ASSERT_EQ(0, vlmPrepare(channel.ctx));
  // The first prepare succeeded, so the 1 from vlmIsPrepareNeeded below shows that the failed call
  // had already removed the old index. The metadata directory itself is still there.
  EXPECT_EQ(-1, vlmPrepareEx(channel.ctx, 4, nullptr, 0));
  EXPECT_EQ(1, vlmIsPrepareNeeded(channel.ctx));
  EXPECT_TRUE(isDirectory(channel.ctx->metaDir.c_str()));
}

TEST(Prepare, AgainRemovesTheLastUpdateAndKeepsTheClientIdentity) {
  ChannelFixture channel;
  ASSERT_NE(nullptr, channel.ctx);
  ASSERT_EQ(0, vlmPrepare(channel.ctx));
  std::string id = propGet(channel.ctx->sharedProperties(), "id", "");
  EXPECT_FALSE(id.empty());
  makeDirectory(channel.ctx->cacheDir.c_str());
  // Going from "1" to "2" by an install leaves an update that can be undone, which gives the
  // second prepare something to remove.
  channel.setOld({{"a", "1"}});
  ASSERT_EQ(0, channel.install({{"a", "2"}}));
  vlmSetProperty(channel.ctx, "request.time", "1");
  ASSERT_EQ(1, vlmCanUndo(channel.ctx));
  // As the holding-area exports load it.
  channel.ctx->holdingIndex = channel.stage({{"a", "3"}});

  // The second prepare must drop the holding index in memory as well as the files on disk;
  // otherwise the browse below would still find the staged tree.
  ASSERT_EQ(0, vlmPrepare(channel.ctx));
  EXPECT_EQ(0, vlmCanUndo(channel.ctx));
  EXPECT_FALSE(exists(channel.ctx->undoLogPath));
  EXPECT_FALSE(exists(channel.ctx->holdingPath));
  HoldingBrowse browse{};
  EXPECT_EQ(-1, vlmBrowseHoldingAreaDir(channel.ctx, "", &browse));
  EXPECT_EQ(nullptr, vlmGetProperty(channel.ctx, "update.time", nullptr));
  EXPECT_EQ(nullptr, vlmGetProperty(channel.ctx, "request.time", nullptr));
  // The id lives in the shared properties and is carried over, while the channel's own update.time
  // and request.time are gone.
  EXPECT_EQ(id, propGet(channel.ctx->sharedProperties(), "id", ""));
  EXPECT_EQ((Files{{"a", "2"}}), channel.snapshot());  // the files stay
}

}  // namespace
}  // namespace vz::test
