// Verify in its three modes, repair of interrupted installs, and clean, on a
// real channel directory and index file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "event_log.h"
#include "links.h"
#include "platform/files.h"
#include "protocol/update_context.h"
#include "store/file_digest.h"
#include "store/file_utils.h"
#include "store/index_file.h"
#include "store/index_tree.h"
#include "temp_dir.h"
#include "test_context.h"

namespace vz {
namespace {

using test::Event;

// A channel with a.txt and docs/b.txt on disk and in its index.
class Store : public testing::Test {
 protected:
  // The directories must exist before the files and the index are written into them. Checksums are
  // refreshed after the last insert, so the saved tree reflects both files. ctx->index stays
  // unset, which makes the first verify load the file.
  void SetUp() override {
    ctx = test::openContext(dir.path(), 0, test::recordEvents, &events);
    ASSERT_NE(ctx, nullptr);
    ASSERT_TRUE(platform::makeDirectory(ctx->metaDir.c_str()));
    ASSERT_TRUE(platform::makeDirectory(local("docs").c_str()));
    IndexNode *root = treeNewDirectory(nullptr, 0);
    root = add(root, "a.txt", "alpha");
    root = add(root, "docs/b.txt", "beta");
    treeRefreshChecksums(root);
    ASSERT_EQ(indexSave(ctx, root, ctx->indexPath), 0);
    treeFree(root);
  }
  void TearDown() override { vlmTermUpdate(ctx); }

  // Takes a channel path with '/' and returns it with the platform's separators, the form in which
  // verify reports paths in its events.
  std::string local(const std::string &relative) {
    return dir.path() + test::separator() + toPlatformPath(relative);
  }
  // Writes the file and enters it with the digest read back from disk, so the two agree by
  // construction. Callers must go on with the returned root.
  IndexNode *add(IndexNode *root, const std::string &path, const std::string &content) {
    test::writeFile(local(path), content);
    Checksum checksum{};
    EXPECT_EQ(md5File(local(path).c_str(), &checksum), 0);
    return treeInsert(root, path.c_str(), treeNewFile(checksum, 3, static_cast<std::int64_t>(content.size()), 0));
  }
  // Loads a separate tree, leaving ctx->index alone, so tests can compare memory with disk. The
  // events are put back because a load made by the test must not show among those of the call
  // under test. The caller frees the tree.
  IndexNode *savedIndex() {
    std::vector<Event> keep = events;
    IndexNode *tree = indexLoad(ctx, ctx->indexPath);
    events = keep;
    return tree;
  }
  // An index that cannot be loaded counts as not listing the path.
  bool savedIndexLists(const char *path) {
    IndexNode *tree = savedIndex();
    bool found = tree != nullptr && treeFind(tree, path) != nullptr;
    treeFree(tree);
    return found;
  }

  test::TempDir dir;
  std::vector<Event> events;
  UpdateContext *ctx = nullptr;
};

TEST_F(Store, AnUntouchedChannelVerifiesInEveryMode) {
  for (int mode : {VERIFY_CHECK, VERIFY_DROP, VERIFY_ACCEPT}) {
    EXPECT_EQ(vlmVerifyEx(ctx, mode), 0) << mode;
  }
  // The message is evaluated only when the expectation fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(events.empty()) << events.front();
}

TEST_F(Store, AnEditedFileInEachMode) {
  test::writeFile(local("a.txt"), "changed");
  std::vector<Event> expected = {{306, local("a.txt")}};

  // Check mode reports the edit and returns -1, but leaves the entry in memory and in the file.
  EXPECT_EQ(vlmVerifyEx(ctx, VERIFY_CHECK), -1);
  EXPECT_EQ(events, expected);
  EXPECT_NE(treeFind(ctx->index.get(), "a.txt"), nullptr);
  EXPECT_TRUE(savedIndexLists("a.txt"));

  events.clear();
  // Copied by value, because accept mode changes the entry this would otherwise point into.
  Checksum before = treeFind(ctx->index.get(), "a.txt")->checksum;
  EXPECT_EQ(vlmVerifyEx(ctx, VERIFY_ACCEPT), 0);
  EXPECT_EQ(events, expected);
  Checksum accepted = treeFind(ctx->index.get(), "a.txt")->checksum;
  EXPECT_FALSE(checksumEquals(accepted, before));
  IndexNode *saved = savedIndex();
  ASSERT_NE(saved, nullptr);
  EXPECT_TRUE(checksumEquals(treeFind(saved, "a.txt")->checksum, accepted));
  treeFree(saved);

  // The accepted content now matches the index, so another edit is needed to give verify something
  // to find.
  test::writeFile(local("a.txt"), "changed again");
  events.clear();
  // The plain call behaves as drop mode here: it reports the file, removes its entry from memory
  // and disk, and still returns 0.
  EXPECT_EQ(vlmVerify(ctx), 0);
  expected = {{306, local("a.txt")}};
  EXPECT_EQ(events, expected);
  EXPECT_EQ(treeFind(ctx->index.get(), "a.txt"), nullptr);
  EXPECT_FALSE(savedIndexLists("a.txt"));
  EXPECT_TRUE(savedIndexLists("docs/b.txt"));
}

TEST_F(Store, ADeletedFile) {
  std::remove(local("docs/b.txt").c_str());
  EXPECT_EQ(vlmVerifyEx(ctx, VERIFY_CHECK), -1);
  EXPECT_EQ(events, (std::vector<Event>{{300, local("docs/b.txt")}}));
  // A missing file has no content to accept, so both modes end the same way, with the entry
  // removed and 0 returned.
  for (int mode : {VERIFY_DROP, VERIFY_ACCEPT}) {
    SCOPED_TRACE(mode);
    // The end of the loop rewrites the index file without touching ctx, so the loaded tree would
    // be out of date in the next pass.
    ctx->index.reset();  // from the file again
    events.clear();
    EXPECT_EQ(vlmVerifyEx(ctx, mode), 0);
    EXPECT_EQ(events, (std::vector<Event>{{300, local("docs/b.txt")}}));
    EXPECT_FALSE(savedIndexLists("docs/b.txt"));
    EXPECT_TRUE(savedIndexLists("a.txt"));
    // Put the entry back for the next mode.
    IndexNode *root = savedIndex();
    root = add(root, "docs/b.txt", "beta");
    ASSERT_EQ(indexSave(ctx, root, ctx->indexPath), 0);
    treeFree(root);
    // add() created the file again along with its entry; only the entry is wanted.
    std::remove(local("docs/b.txt").c_str());
  }
}

// "docs" replaced by a link to a folder outside the channel that holds a
// read-only b.txt of the listed content: the entry is not in the channel,
// and no mode may change the outside file (accept would make it writable).
TEST_F(Store, ADirectoryReplacedByALinkIsMissingAndNothingOutsideChanges) {
  test::TempDir outside;
  const std::string outsideFile = outside.path() + test::separator() + "b.txt";
  test::writeFile(outsideFile, "beta");
  ASSERT_EQ(makeReadOnly(outsideFile.c_str()), 0);
  ASSERT_EQ(removeTree(local("docs").c_str()), 0);
  // The link lies directly in the channel, so "../" plus the last part of the outside path reaches
  // it, given that both temporary directories share a parent.
  std::string target = "../" + outside.path().substr(outside.path().find_last_of("/\\") + 1);
  if (!test::makeLink(target, local("docs"), true)) GTEST_SKIP() << "no symbolic links here";

  EXPECT_EQ(vlmVerifyEx(ctx, VERIFY_CHECK), -1);
  EXPECT_TRUE(savedIndexLists("docs/b.txt"));
  for (int mode : {VERIFY_DROP, VERIFY_ACCEPT}) {
    SCOPED_TRACE(mode);
    ctx->index.reset();
    events.clear();
    EXPECT_EQ(vlmVerifyEx(ctx, mode), 0);
    // The link itself is reported missing, in one event for "docs". Had it been followed, b.txt
    // would have matched its entry and nothing would be reported.
    EXPECT_EQ(events, (std::vector<Event>{{300, local("docs")}}));
    EXPECT_FALSE(savedIndexLists("docs/b.txt"));
    EXPECT_TRUE(savedIndexLists("a.txt"));
    IndexNode *root = savedIndex();
    Checksum checksum{};
    ASSERT_EQ(md5File(outsideFile.c_str(), &checksum), 0);
    // Built by hand and not with add(), which would write through the link into the outside file.
    // The size 4 is that of "beta".
    root = treeInsert(root, "docs/b.txt", treeNewFile(checksum, 3, 4, 0));
    treeRefreshChecksums(root);
    ASSERT_EQ(indexSave(ctx, root, ctx->indexPath), 0);
    treeFree(root);
  }
  EXPECT_EQ(isWritable(outsideFile.c_str()), 0);
  EXPECT_EQ(test::readFile(outsideFile), "beta");
  // Undone before the temporary directories are destroyed: the read-only state first, then the
  // link that joins the two.
  makeWritable(outsideFile.c_str());
  test::removeLinksBelow(dir.path());
}

TEST_F(Store, AFileReplacedByADirectoryIsScannedInAcceptMode) {
  std::remove(local("a.txt").c_str());
  ASSERT_TRUE(platform::makeDirectory(local("a.txt").c_str()));
  test::writeFile(local("a.txt/inner"), "x");
  EXPECT_EQ(vlmVerifyEx(ctx, VERIFY_ACCEPT), 0);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0], (Event{304, local("a.txt")}));
  std::vector<std::string> scanned;
  // Picks out the scan events (204) from the rest, to show that accept mode walked the new
  // directory and did not merely change the type of the entry.
  for (const Event &e : events) {
    if (e.code == 204) scanned.push_back(e.message);
  }
  std::string base = local("a.txt");
  // Scan events use forward slashes, while local() gives the platform's separators, so the
  // expected path is converted first.
  for (char &c : base) {
    if (c == '\\') c = '/';
  }
  // The scan reports "inner" with a final slash as well, although it is a file.
  EXPECT_EQ(scanned, (std::vector<std::string>{base + "/", base + "/inner/"}));
  IndexNode *entry = treeFind(ctx->index.get(), "a.txt");
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(treeIsDirectory(entry));
  EXPECT_NE(treeFind(ctx->index.get(), "a.txt/inner"), nullptr);
  EXPECT_TRUE(savedIndexLists("a.txt/inner"));
}

TEST_F(Store, ADirectoryReplacedByAFile) {
  removeTree(local("docs").c_str());
  test::writeFile(local("docs"), "now a file");
  EXPECT_EQ(vlmVerifyEx(ctx, VERIFY_CHECK), -1);
  // Only the first event is compared, so the test says nothing about reports for docs/b.txt, which
  // vanished with its directory.
  EXPECT_EQ(events[0], (Event{303, local("docs")}));
  events.clear();
  EXPECT_EQ(vlmVerifyEx(ctx, VERIFY_ACCEPT), 0);
  IndexNode *entry = treeFind(ctx->index.get(), "docs");
  ASSERT_NE(entry, nullptr);
  // Accept mode turns the directory entry into a file entry, so docs/b.txt can no longer be listed
  // below it.
  EXPECT_FALSE(treeIsDirectory(entry));
  EXPECT_EQ(entry->mode, 0x13);
}

// Which files of the metadata directory exist: index, holding, undo log.
struct StoreState {
  bool index, holding, undo;
  int repairNeeded;
  // The query can itself move files, so what exists afterwards is part of the expected result.
  bool indexAfter, holdingAfter;
};

TEST_F(Store, RepairNeededByTheFilesOfTheMetadataDirectory) {
  // A holding index beside a current index means the swap has not happened, and the answer is 1.
  // With holding and undo but no index, the call finishes the swap: holding becomes the index and
  // the answer is 0. Without index and holding there is nothing to finish from, so the answer is 1
  // even if an undo log exists.
  StoreState states[] = {
      {true, false, false, 0, true, false},
      {true, false, true, 0, true, false},
      {false, true, true, 0, true, false},  // stopped between the two renames
      {false, false, true, 1, false, false},
      {true, true, false, 1, true, true},
      {false, false, false, 1, false, false},
  };
  std::string index = test::readFile(ctx->indexPath);
  for (const StoreState &s : states) {
    SCOPED_TRACE(std::to_string(s.index) + std::to_string(s.holding) + std::to_string(s.undo));
    // Each state starts with none of the three files, since the previous query may have renamed
    // some.
    for (const char *path : {ctx->indexPath.c_str(), ctx->holdingPath.c_str(), ctx->undoLogPath.c_str()}) {
      std::remove(path);
    }
    if (s.index) test::writeFile(ctx->indexPath, index);
    // All three files get the same valid index bytes, so only their presence differs between the
    // states.
    if (s.holding) test::writeFile(ctx->holdingPath, index);
    if (s.undo) test::writeFile(ctx->undoLogPath, index);
    EXPECT_EQ(vlmIsRepairNeeded(ctx), s.repairNeeded);
    EXPECT_EQ(test::exists(ctx->indexPath), s.indexAfter);
    EXPECT_EQ(test::exists(ctx->holdingPath), s.holdingAfter);
  }
}

TEST_F(Store, RepairInstallsTheHoldingIndex) {
  // The holding index is the current one: the install has nothing to fetch.
  test::writeFile(ctx->holdingPath, test::readFile(ctx->indexPath));
  EXPECT_EQ(vlmRepair(ctx), 0);
  EXPECT_EQ(events.front(), (Event{107, ""}));
  EXPECT_FALSE(test::exists(ctx->holdingPath));
  // The finished install leaves an undo log beside the index, the second row of the table above,
  // so no further repair is needed and the next vlmRepair returns 0.
  EXPECT_TRUE(test::exists(ctx->undoLogPath));
  EXPECT_EQ(vlmIsRepairNeeded(ctx), 0);
  EXPECT_EQ(vlmRepair(ctx), 0);
}

TEST_F(Store, AnUpdateRunRepairsFirst) {
  test::writeFile(ctx->holdingPath, test::readFile(ctx->indexPath));
  // The call fails for want of a transmitter, yet the repair before it is complete: its event
  // comes first and the holding index is gone.
  EXPECT_EQ(vezUruate(ctx, nullptr, 0), -1);  // no transmitter is known
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (Event{107, ""}));
  EXPECT_EQ(events[1], (Event{1025, "transmitter"}));
  EXPECT_FALSE(test::exists(ctx->holdingPath));
}

TEST_F(Store, CleanRemovesCacheAndUndoUnlessARepairIsPending) {
  ASSERT_TRUE(platform::makeDirectory(ctx->cacheDir.c_str()));
  test::writeFile(ctx->cacheDir + test::separator() + "held", "x");
  ASSERT_TRUE(platform::makeDirectory(ctx->undoDir.c_str()));

  // The content is no valid index; its presence alone is enough to make clean refuse and keep both
  // directories.
  test::writeFile(ctx->holdingPath, "pending");  // stopped before the swap
  EXPECT_EQ(vlmClean(ctx), -1);
  EXPECT_TRUE(test::exists(ctx->cacheDir));
  EXPECT_TRUE(test::exists(ctx->undoDir));
  std::remove(ctx->holdingPath.c_str());

  // An undo log beside a current index is the state after a finished install, so clean may go
  // ahead. It deletes the log too, and with it the ability to undo.
  test::writeFile(ctx->undoLogPath, test::readFile(ctx->indexPath));
  EXPECT_EQ(vlmClean(ctx), 0);
  EXPECT_FALSE(test::exists(ctx->cacheDir));
  EXPECT_FALSE(test::exists(ctx->undoDir));
  EXPECT_FALSE(test::exists(ctx->undoLogPath));
  EXPECT_EQ(vlmCanUndo(ctx), 0);
  // Neither the refusal nor the successful clean reports an event; callers have only the return
  // code.
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace vz
