/*
 * Runs vlmAddLocalFile on a real channel directory and checks its return codes, the index entry it
 * makes and the location it keeps for a file that lies elsewhere. The fixture saves an index that
 * lists docs/old.txt, without creating that file, and puts a source file beside the channel. The
 * tests then call through the fixture's context and look at ctx->index, vlmGetLocation,
 * localFilesAdded and the disk. The test of bad paths also compares the index file byte for byte,
 * since a refused path must leave no trace.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "platform/name_case.h"
#include "protocol/update_context.h"
#include "store/file_digest.h"
#include "store/file_utils.h"
#include "store/index_file.h"
#include "store/index_tree.h"
#include "temp_dir.h"
#include "test_context.h"

namespace vz {
namespace {

class AddLocalFile : public testing::Test {
 protected:
  void SetUp() override {
    channel = dir.file("channel");
    ASSERT_TRUE(platform::makeDirectory(channel.c_str()));
    ctx = test::openContext(channel);
    ASSERT_NE(ctx, nullptr);
    ASSERT_TRUE(platform::makeDirectory(ctx->metaDir.c_str()));
    // Only the index file is prepared here. The tree is freed after the save and not handed to
    // ctx, so the tests depend on vlmAddLocalFile loading the index itself.
    IndexNode *root = treeNewDirectory(nullptr, 0);
    root = treeInsert(root, "docs/old.txt", treeNewFile(Checksum{1, 2}, 3, 1, 0));
    ASSERT_EQ(indexSave(ctx, root, ctx->indexPath), 0);
    treeFree(root);
    outside = dir.file("movie.dat");
    test::writeFile(outside, "a large file");
  }
  void TearDown() override { vlmTermUpdate(ctx); }

  test::TempDir dir;
  std::string channel;
  std::string outside;
  UpdateContext *ctx = nullptr;
};

TEST_F(AddLocalFile, EntersTheFileWithItsLocationWithoutCopyingIt) {
  ASSERT_EQ(vlmAddLocalFile(ctx, outside.c_str(), "media\\movie.dat"), 0);
  const IndexNode *node = treeFind(ctx->index.get(), "media/movie.dat");
  ASSERT_NE(node, nullptr);
  Checksum expected{};
  ASSERT_EQ(md5File(outside.c_str(), &expected), 0);
  EXPECT_TRUE(checksumEquals(node->checksum, expected));
  // "a large file" is 12 bytes long; the size comes from the source outside the channel, as the
  // checksum does.
  EXPECT_EQ(node->size, 12);
  EXPECT_EQ(node->mode, 0x13);
  ASSERT_NE(vlmGetLocation(ctx, "media/movie.dat"), nullptr);
  EXPECT_EQ(std::string(vlmGetLocation(ctx, "media/movie.dat")), outside);
  // The parent directory is made even though nothing is copied into it.
  EXPECT_TRUE(isDirectory(dir.file("channel/media").c_str()));
  EXPECT_FALSE(test::exists(dir.file("channel/media/movie.dat")));
  EXPECT_EQ(ctx->localFilesAdded, 1);

  // Written at once, so a run that reloads the index keeps the entry.
  IndexNode *saved = indexLoad(ctx, ctx->indexPath);
  ASSERT_NE(saved, nullptr);
  EXPECT_NE(treeFind(saved, "media/movie.dat"), nullptr);
  treeFree(saved);
}

TEST_F(AddLocalFile, AFileInItsNaturalPlaceGetsNoLocation) {
  // The source already lies where the channel path docs/a.txt leads, so the entry alone is enough
  // to find it and vlmGetLocation answers null.
  ASSERT_TRUE(platform::makeDirectory(dir.file("channel/docs").c_str()));
  test::writeFile(dir.file("channel/docs/a.txt"), "a");
  ASSERT_EQ(vlmAddLocalFile(ctx, dir.file("channel/docs/a.txt").c_str(), "docs/a.txt"), 0);
  EXPECT_NE(treeFind(ctx->index.get(), "docs/a.txt"), nullptr);
  EXPECT_EQ(vlmGetLocation(ctx, "docs/a.txt"), nullptr);
}

TEST_F(AddLocalFile, Refusals) {
  // "docs" is a directory in the saved index because docs/old.txt was inserted below it, and a
  // file may not take its place.
  EXPECT_EQ(vlmAddLocalFile(ctx, outside.c_str(), "docs"), 1017);
  EXPECT_EQ(vlmAddLocalFile(ctx, dir.file("missing").c_str(), "x.dat"), 1015);
  EXPECT_EQ(vlmAddLocalFile(ctx, nullptr, "x.dat"), -1);
  EXPECT_EQ(vlmAddLocalFile(ctx, outside.c_str(), nullptr), -1);
  EXPECT_EQ(treeFind(ctx->index.get(), "x.dat"), nullptr);
  // The counter moves only for files that were entered, so four refusals leave it at 0.
  EXPECT_EQ(ctx->localFilesAdded, 0);
}

// A channel path that the index reader, a listing or the file system would
// take elsewhere is refused before anything is created.
TEST_F(AddLocalFile, PathsOutsideTheChannelOrInItsMetadataAreRefused) {
  std::string indexBefore = test::readFile(ctx->indexPath);
  // No case depends on the platform: names that are special only on Windows, such as CON,
  // docs/nul.txt, a:stream or a trailing dot, are refused everywhere. Backslashes count as
  // separators, so both spellings of ../evil/x.dat must fail.
  for (const char *path : {"../evil/x.dat", "..\\evil\\x.dat", "a/../../evil/x.dat", "./x.dat",
                           "docs/./x.dat", "docs/", "docs//x.dat", "/x.dat", ".",
                           ".tidewell/planted.txt", ".TIDEWELL/undo.vlm",
                           ".tidewell.beta/properties.txt", "C:x.dat", "a:stream", "CON",
                           "docs/nul.txt", "x.dat.", "x.dat ", ""}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(vlmAddLocalFile(ctx, outside.c_str(), path), -1);
  }
  EXPECT_FALSE(test::exists(dir.file("evil")));
  EXPECT_FALSE(test::exists(dir.file("channel/docs")));
  EXPECT_FALSE(test::exists(dir.file("channel/.tidewell/planted.txt")));
  EXPECT_FALSE(test::exists(dir.file("channel/.tidewell.beta")));
  EXPECT_EQ(test::readFile(ctx->indexPath), indexBefore);
  EXPECT_EQ(ctx->localFilesAdded, 0);
  EXPECT_EQ(vlmGetLocation(ctx, "../evil/x.dat"), nullptr);
}

// Where the file system ignores case, "Docs/new.txt" would be written into
// "docs" on disk while the index listed two directories.
TEST_F(AddLocalFile, APathThatDiffersInCaseFromAnEntry) {
  int result = vlmAddLocalFile(ctx, outside.c_str(), "Docs/new.txt");
  if (platform::fileNamesIgnoreCase()) {
    EXPECT_EQ(result, -1);
    EXPECT_EQ(treeFind(ctx->index.get(), "Docs"), nullptr);
    EXPECT_FALSE(test::exists(dir.file("channel/docs")));
    // The same source under the listed spelling is accepted, which shows that letter case alone
    // caused the refusal.
    EXPECT_EQ(vlmAddLocalFile(ctx, outside.c_str(), "docs/new.txt"), 0);
  } else {
    EXPECT_EQ(result, 0);
    EXPECT_NE(treeFind(ctx->index.get(), "Docs/new.txt"), nullptr);
  }
}

TEST_F(AddLocalFile, ReplacesAFileEntry) {
  ASSERT_EQ(vlmAddLocalFile(ctx, outside.c_str(), "docs/old.txt"), 0);
  const IndexNode *node = treeFind(ctx->index.get(), "docs/old.txt");
  ASSERT_NE(node, nullptr);
  // Checksum{1, 2} is the made-up value from SetUp; a differing one proves that the old entry was
  // replaced and not kept.
  EXPECT_FALSE(checksumEquals(node->checksum, Checksum{1, 2}));
}

TEST_F(AddLocalFile, WithoutAnIndex) {
  // Removed before the first call, while the index exists only as this file.
  std::remove(ctx->indexPath.c_str());
  EXPECT_EQ(vlmAddLocalFile(ctx, outside.c_str(), "x.dat"), 1024);
}

}  // namespace
}  // namespace vz
