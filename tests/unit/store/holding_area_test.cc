// Holding-area paths, copies, lookups and the exports that browse the
// holding index.
#include "store/holding_area.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "install_fixture.h"

namespace vz::test {
namespace {

// Puts one separator between base and relative and turns each '/' of the relative part into the
// platform's separator, so the tests can write expected paths with slashes: "49/x" below "c"
// becomes "c\49\x" where the separator is a backslash.
std::string joined(const std::string &base, const std::string &relative) {
  std::string path = base;
  for (char c : "/" + relative) path += c == '/' ? separator()[0] : c;
  return path;
}

TEST(HoldingPaths, HoldingFileOfTheEmptyContentAndItsDirectory) {
  ChannelFixture channel;
  ASSERT_NE(nullptr, channel.ctx);
  // No holding file has to exist for this: the path comes from cacheDir and the checksum. The call
  // also creates the two-character subdirectory, which the last check looks for.
  std::string held = holdingFilePath(channel.ctx, checksumOf("", 0));
  std::string cache = channel.ctx->cacheDir;
  EXPECT_EQ(joined(cache, "49/09CG0HVCOO7EKx7SGNOTIC0J079"), held.c_str());
  EXPECT_TRUE(isDirectory(joined(cache, "49").c_str()));
}

TEST(HoldingPaths, UndoFilesBySubdirectoryOfStepBits) {
  ChannelFixture channel;
  ASSERT_NE(nullptr, channel.ctx);
  makeDirectory(channel.ctx->undoDir.c_str());
  // Bits 6 and 9 of the step show in the first and second digit of the subdirectory: 64 gives
  // "10", 512 gives "01" and 600 = 512 + 64 + 24 gives "11". Lower bits have no effect (63 stays
  // in "00"), nor has bit 12: 4097 = 4096 + 1 is back in "00", so steps far apart can share a
  // directory.
  const struct {
    int step;
    const char *relative;
  } cases[] = {{1, "00/1"}, {63, "00/63"}, {64, "10/64"}, {512, "01/512"},
               {600, "11/600"}, {4097, "00/4097"}};
  std::string undo = channel.ctx->undoDir;
  for (const auto &c : cases) {
    // With 0 as the last argument only the path is computed. The check after the loop relies on
    // it: step 600 was asked for, yet "11" must not exist until the call with 1 makes it.
    std::string asked = undoFilePath(channel.ctx, c.step, 0);
    EXPECT_EQ(joined(undo, c.relative), asked.c_str());
  }
  EXPECT_FALSE(exists(joined(undo, "11")));
  std::string made = undoFilePath(channel.ctx, 600, 1);
  EXPECT_TRUE(isDirectory(joined(undo, "11").c_str()));
}

TEST(HoldingPaths, LocalAndSiblingPaths) {
  ChannelFixture channel;
  ASSERT_NE(nullptr, channel.ctx);
  IndexNode *tree = treeOf({{"docs/a.txt", "a"}, {"top", "t"}});
  IndexNode *file = treeFind(tree, "docs/a.txt");
  std::string local = localFilePath(channel.ctx, file);
  EXPECT_EQ(channel.local("docs/a.txt"), local.c_str());
  // A sibling keeps the directory of the node and swaps the last component, with the case of the
  // new name as given.
  std::string sibling = siblingPath(channel.ctx, file, "B.TXT");
  EXPECT_EQ(channel.local("docs/B.TXT"), sibling.c_str());
  // A top-level file and the root have no directory part, so their siblings land directly in the
  // channel directory.
  std::string topSibling = siblingPath(channel.ctx, treeFind(tree, "top"), "x");
  EXPECT_EQ(channel.local("x"), topSibling.c_str());
  std::string rootSibling = siblingPath(channel.ctx, tree, "y");
  EXPECT_EQ(channel.local("y"), rootSibling.c_str());
  treeFree(tree);
}

TEST(CopyFile, CopiesEveryByteAndReportsEachSide) {
  ChannelFixture channel;
  ASSERT_NE(nullptr, channel.ctx);
  std::string big(1300, '\0');
  // Because 7 is odd, i * 7 passes through all 256 byte values before it repeats, so NULs and
  // bytes above 0x7F are copied too. 1300 is no multiple of 8 or of a larger power of two, so a
  // copy in blocks of such a size ends with a partial one.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  writeFile(channel.local("big"), big);
  writeFile(channel.local("empty"), "");
  EXPECT_EQ(0, copyFile(channel.ctx, channel.local("big").c_str(),
                        channel.local("big2").c_str()));
  EXPECT_EQ(big, readFile(channel.local("big2")));
  // A source without any bytes must still leave a destination file behind.
  EXPECT_EQ(0, copyFile(channel.ctx, channel.local("empty").c_str(),
                        channel.local("empty2").c_str()));
  EXPECT_TRUE(exists(channel.local("empty2")));

  // The event tells which side failed: 1012 carries the source path, 1011 the destination path.
  // The second failure also shows that a missing parent directory is not created.
  EXPECT_EQ(-1, copyFile(channel.ctx, channel.local("none").c_str(),
                         channel.local("x").c_str()));
  EXPECT_TRUE(channel.hasEvent(1012, channel.local("none")));
  std::string noDirectory = channel.local("missing/x");
  EXPECT_EQ(-1, copyFile(channel.ctx, channel.local("big").c_str(),
                         noDirectory.c_str()));
  EXPECT_TRUE(channel.hasEvent(1011, noDirectory));
}

// Copies are noted and made durable in one pass before a commit point. A
// noted file that went away since (a holding file that failed its checksum,
// a directory removed) must neither fail that pass nor come back.
TEST(WrittenFiles, CommittedTogetherWhateverWentAwaySince) {
  for (int copies : {1, 64, 65, 300}) {
    SCOPED_TRACE(copies);
    ChannelFixture channel;
    ASSERT_NE(nullptr, channel.ctx);
    writeFile(channel.local("source"), "content");
    ASSERT_EQ(0, makeDirectory(channel.local("gone").c_str()));
    for (int i = 0; i < copies; ++i) {
      // Odd numbers go into "gone", even ones beside the source. With 65 copies that is 32 files
      // in "gone" (1 to 63) and 33 outside it (0 to 64).
      std::string to = channel.local((i % 2 ? "gone/" : "") + std::to_string(i));
      ASSERT_EQ(0, copyFile(channel.ctx, channel.local("source").c_str(), to.c_str()));
    }
    ASSERT_EQ(0, deleteFile(channel.local("0").c_str()));
    // A single copy puts nothing into "gone", so the directory is left standing, and the check
    // further down expects it to exist in that case alone.
    if (copies > 1) {
      ASSERT_EQ(0, removeTree(channel.local("gone").c_str()));
    }

    ASSERT_EQ(0, makeDirectory(channel.ctx->undoDir.c_str()));
    std::string record = asideRecordPath(channel.ctx, 1, 1);
    // Writing a record is the commit point here: it works off both lists of noted paths, so they
    // must be empty afterwards although some of the noted files no longer exist.
    EXPECT_EQ(0, writeRecord(channel.ctx, record.c_str(), "x"));
    EXPECT_TRUE(channel.ctx->unsyncedFiles.empty());
    EXPECT_TRUE(channel.ctx->unsyncedDirectories.empty());
    // Opening a noted file with the right to create it would bring it back empty, which this check
    // would catch.
    EXPECT_FALSE(exists(channel.local("0")));
    EXPECT_EQ(copies == 1, exists(channel.local("gone")));
    if (copies > 2) {
      EXPECT_EQ("content", readFile(channel.local("2")));
    }
  }
}

TEST(Duplicates, OnlyContentsThatTwoFilesShare) {
  IndexNode *tree = treeOf({{"a", "same"}, {"d/b", "same"}, {"c", "solo"}});
  // The table spans the whole tree and is asked by checksum, so "a" and "d/b" count as sharing
  // although they differ in name and directory.
  HashTable *duplicates = duplicatesBuild(tree);
  EXPECT_EQ(1, duplicatesHas(duplicates, checksumOf("same", 4)));
  EXPECT_EQ(0, duplicatesHas(duplicates, checksumOf("solo", 4)));
  duplicatesFree(duplicates);
  treeFree(tree);
}

TEST(RelocationName, SkipsNamesOnDiskAndInTheNewDirectory) {
  ChannelFixture channel;
  ASSERT_NE(nullptr, channel.ctx);
  writeFile(channel.local("b.txt"), "mine");
  writeFile(channel.local("~b.txt"), "older");
  // Candidates gain one '~' at a time: "~b.txt" is on disk and "~~b.txt" is listed in the new tree
  // without being on disk, so "~~~b.txt" is the first free name.
  IndexNode *tree = treeOf({{"b.txt", "new"}, {"~~b.txt", "listed"}});
  std::string name = relocationName(channel.ctx, channel.local("b.txt").c_str(), tree);
  EXPECT_EQ(channel.local("~~~b.txt"), name.c_str());
  ASSERT_EQ(0, renameFile(channel.local("b.txt").c_str(), name.c_str()));
  // Without a record of the move nothing comes back; with one, exactly the
  // recorded entry does.
  restoreRelocated(channel.ctx, channel.local("b.txt").c_str(), 1);
  EXPECT_FALSE(exists(channel.local("b.txt")));
  ASSERT_EQ(0, makeDirectory(channel.ctx->undoDir.c_str()));
  std::string record = asideRecordPath(channel.ctx, 1, 1);
  // The record holds the last component only; the directory comes from the path handed to
  // restoreRelocated.
  ASSERT_EQ(0, writeRecord(channel.ctx, record.c_str(), lastComponent(name.c_str())));
  EXPECT_EQ("~~~b.txt", readFile(record.c_str()));
  restoreRelocated(channel.ctx, channel.local("b.txt").c_str(), 1);
  EXPECT_EQ("mine", readFile(channel.local("b.txt")));
  // This name fits the pattern as well but is not the recorded one, so the file must stay where it
  // is.
  EXPECT_EQ("older", readFile(channel.local("~b.txt")));
  treeFree(tree);
}

// Stages a small tree for the tests below: the root holds "docs" and "top.txt", and "docs" holds a
// file and an empty directory. A fatal failure in SetUp keeps the test body from running, so the
// bodies use channel.ctx without checking it again.
class HoldingExports : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, channel.ctx);
    // The exports load the holding index themselves.
    channel.stage({{"docs/a.txt", "a"}, {"docs/sub", kDir}, {"top.txt", "t"}});
  }
  ChannelFixture channel;
};

TEST_F(HoldingExports, LookupGivesTheHeldFileCutToTheBuffer) {
  std::string held = holdingFilePath(channel.ctx, checksumOf("a", 1));
  // The buffer is input and output at once: it brings the channel path, here with a backslash, and
  // receives the path of the held file.
  char path[260] = "docs\\a.txt";
  ASSERT_EQ(0, vlmLookupHoldingAreaFile(channel.ctx, path, sizeof path));
  EXPECT_STREQ(held.c_str(), path);

  // Ten bytes leave room for 9 characters and the NUL. The cut result still returns 0, so success
  // alone does not tell a caller that the path is complete.
  char small[10] = "top.txt";
  ASSERT_EQ(0, vlmLookupHoldingAreaFile(channel.ctx, small, sizeof small));
  std::string top = holdingFilePath(channel.ctx, checksumOf("t", 1));
  EXPECT_EQ(std::string(top.c_str()).substr(0, 9), small);

  char missing[260] = "nothing";
  EXPECT_EQ(-1, vlmLookupHoldingAreaFile(channel.ctx, missing, sizeof missing));
  std::string tooLong(260, 'x');
  EXPECT_EQ(-1, vlmLookupHoldingAreaFile(channel.ctx, tooLong.data(), 300));
  // The index still lists docs/a.txt after this, but a lookup also needs the held file on disk.
  deleteFile(held.c_str());
  char gone[260] = "docs/a.txt";
  EXPECT_EQ(-1, vlmLookupHoldingAreaFile(channel.ctx, gone, sizeof gone));
}

TEST_F(HoldingExports, BrowseListsChildrenInOrderAndStaysAtTheEnd) {
  HoldingBrowse browse{};
  HoldingEntry entry{};
  ASSERT_EQ(0, vlmBrowseHoldingAreaDir(channel.ctx, "", &browse));
  ASSERT_EQ(0, vlmNextHoldingAreaFile(&browse, &entry));
  EXPECT_EQ(1, entry.isDirectory);
  EXPECT_STREQ("docs", entry.name);
  ASSERT_EQ(0, vlmNextHoldingAreaFile(&browse, &entry));
  EXPECT_EQ(0, entry.isDirectory);
  EXPECT_STREQ("top.txt", entry.name);
  EXPECT_EQ(-1, vlmNextHoldingAreaFile(&browse, &entry));
  // Asking again past the end must not wrap round to the first child.
  EXPECT_EQ(-1, vlmNextHoldingAreaFile(&browse, &entry));

  // Setting up a used record again starts at the first child of the new directory, and the
  // trailing backslash is ignored.
  ASSERT_EQ(0, vlmBrowseHoldingAreaDir(channel.ctx, "docs\\", &browse));
  ASSERT_EQ(0, vlmNextHoldingAreaFile(&browse, &entry));
  EXPECT_STREQ("a.txt", entry.name);
  ASSERT_EQ(0, vlmNextHoldingAreaFile(&browse, &entry));
  EXPECT_STREQ("sub", entry.name);

  EXPECT_EQ(-1, vlmBrowseHoldingAreaDir(channel.ctx, "top.txt", &browse));
  EXPECT_EQ(-1, vlmBrowseHoldingAreaDir(channel.ctx, "nothing", &browse));
  // A record filled in by hand, with a live context and directory but not set up by
  // vlmBrowseHoldingAreaDir, is refused.
  HoldingBrowse unset{};
  unset.magic = 0xCAFEBEEEu;
  unset.ctx = channel.ctx;
  unset.dir = channel.ctx->holdingIndex.get();
  EXPECT_EQ(-1, vlmNextHoldingAreaFile(&unset, &entry));
}

// Every run releases the holding index; a record set up before must not
// read the freed tree (the sanitizers watch). The reloaded tree may reuse
// the address, and then the record lists a real directory of it.
TEST_F(HoldingExports, ARecordOfAReleasedHoldingIndexReadsNoFreedNode) {
  HoldingBrowse browse{};
  HoldingEntry entry{};
  ASSERT_EQ(0, vlmBrowseHoldingAreaDir(channel.ctx, "docs", &browse));
  channel.ctx->holdingIndex.reset();
  // Refusing is fine as well. If the old address was reused, the node there may now be the root,
  // whose first child is "docs", or "docs" itself, whose first child is "a.txt".
  if (vlmNextHoldingAreaFile(&browse, &entry) == 0) {
    ASSERT_NE(nullptr, channel.ctx->holdingIndex.get());
    EXPECT_TRUE(std::string(entry.name) == "docs" ||
                std::string(entry.name) == "a.txt");
  }
}

TEST(HoldingExportsWithoutIndex, RefuseWhenThereIsNoHoldingIndex) {
  // Nothing is staged here, so the exports find no index to load and both return -1.
  ChannelFixture channel;
  ASSERT_NE(nullptr, channel.ctx);
  HoldingBrowse browse{};
  char path[260] = "a";
  EXPECT_EQ(-1, vlmBrowseHoldingAreaDir(channel.ctx, "", &browse));
  EXPECT_EQ(-1, vlmLookupHoldingAreaFile(channel.ctx, path, sizeof path));
}

}  // namespace
}  // namespace vz::test
