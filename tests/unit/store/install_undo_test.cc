// Installing a new version from the holding area, undoing it, and rolling
// back an install that fails at any of its file-system changes.
#include "store/install.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "install_fixture.h"
#include "platform/name_case.h"
#include "platform/testing/fault_file_system.h"
#include "store/undo.h"

namespace vz::test {
namespace {

TEST(Install, ChangedFileIsSavedAsStepOneAndComesBackByUndo) {
  ChannelFixture channel;
  ASSERT_NE(nullptr, channel.ctx);
  channel.setOld({{"a.txt", "old"}});
  ASSERT_EQ(0, channel.install({{"a.txt", "new"}}));

  EXPECT_EQ((Files{{"a.txt", "new"}}), channel.snapshot());
  std::string step1 = undoFilePath(channel.ctx, 1, 0);
  EXPECT_EQ("old", readFile(step1.c_str()));
  std::string held = holdingFilePath(channel.ctx, checksumOf("new", 3));
  EXPECT_FALSE(exists(held.c_str()));
  EXPECT_TRUE(channel.hasEvent(106, "a.txt"));
  IndexNode *undoLog = indexLoad(channel.ctx, channel.ctx->undoLogPath);
  ASSERT_NE(nullptr, undoLog);
  ASSERT_NE(nullptr, treeFind(undoLog, "a.txt"));
  EXPECT_TRUE(checksumEquals(checksumOf("old", 3),
                             treeFind(undoLog, "a.txt")->checksum));
  treeFree(undoLog);
  EXPECT_FALSE(exists(channel.ctx->holdingPath));
  EXPECT_NE(nullptr, vlmGetProperty(channel.ctx, "update.time", nullptr));
  EXPECT_EQ(1, vlmCanUndo(channel.ctx));

  channel.events.clear();
  ASSERT_EQ(0, vlmUndo(channel.ctx));
  EXPECT_EQ((Files{{"a.txt", "old"}}), channel.snapshot());
  EXPECT_TRUE(channel.hasEvent(401, channel.local("a.txt")));
  EXPECT_EQ(0, vlmCanUndo(channel.ctx));
  IndexNode *index = indexLoad(channel.ctx, channel.ctx->indexPath);
  ASSERT_NE(nullptr, index);
  EXPECT_TRUE(checksumEquals(checksumOf("old", 3),
                             treeFind(index, "a.txt")->checksum));
  treeFree(index);
}

struct RoundTrip {
  const char *name;
  Files old;
  Files unlisted;  // on disk, not in the old index
  Files next;
  Files installed;  // on disk after the install
  std::vector<int> undoEvents;  // codes reported by vlmUndo, in order
};

class InstallRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(InstallRoundTrip, InstallsAndUndoes) {
  const RoundTrip &c = GetParam();
  ChannelFixture channel;
  ASSERT_NE(nullptr, channel.ctx);
  channel.setOld(c.old);
  channel.write(c.unlisted);
  Files before = channel.snapshot();

  ASSERT_EQ(0, channel.install(c.next));
  EXPECT_EQ(c.installed, channel.snapshot());

  channel.events.clear();
  ASSERT_EQ(0, vlmUndo(channel.ctx));
  EXPECT_EQ(before, channel.snapshot());
  EXPECT_EQ(c.undoEvents, channel.codes());
}

const RoundTrip kRoundTrips[] = {
    {"NewFile", {}, {}, {{"b.txt", "b"}}, {{"b.txt", "b"}}, {403}},
    {"RemovedFile", {{"a.txt", "a"}}, {}, {}, {}, {400}},
    {"NewDirectoryWithFiles",
     {},
     {},
     {{"e", kDir}, {"e/1", "one"}, {"e/2", "two"}},
     {{"e", kDir}, {"e/1", "one"}, {"e/2", "two"}},
     {403, 403, 403}},
    {"RemovedDirectory",
     {{"d", kDir}, {"d/x", "x"}, {"d/y/z", "z"}},
     {},
     {},
     {},
     {402}},
    {"FileBecomesDirectoryThenLaterEntries",
     {{"f", "file"}, {"g", "g-old"}},
     {},
     {{"f", kDir}, {"f/1", "one"}, {"f/2", "two"}, {"g", "g-new"}},
     {{"f", kDir}, {"f/1", "one"}, {"f/2", "two"}, {"g", "g-new"}},
     {401, 401}},
    {"DirectoryBecomesFile",
     {{"f", kDir}, {"f/1", "one"}, {"g", "g-old"}},
     {},
     {{"f", "file"}, {"g", "g-new"}},
     {{"f", "file"}, {"g", "g-new"}},
     {401, 401}},
    {"NestedChangeAndRemoval",
     {{"d/a", "a"}, {"d/b", "b"}, {"top", "t"}},
     {},
     {{"d/a", "a2"}, {"d/c", "c"}, {"top", "t"}},
     {{"d", kDir}, {"d/a", "a2"}, {"d/c", "c"}, {"top", "t"}},
     {401, 400, 403}},
    {"DuplicatesAreCopied",
     {},
     {},
     {{"x", "same"}, {"y", "same"}},
     {{"x", "same"}, {"y", "same"}},
     {403, 403}},
    {"UnlistedFileMovesToTildeName",
     {},
     {{"b.txt", "mine"}},
     {{"b.txt", "theirs"}},
     {{"b.txt", "theirs"}, {"~b.txt", "mine"}},
     {403}},
    {"TakenTildeNameGivesTwoTildes",
     {},
     {{"b.txt", "mine"}, {"~b.txt", "older"}},
     {{"b.txt", "theirs"}},
     {{"b.txt", "theirs"}, {"~b.txt", "older"}, {"~~b.txt", "mine"}},
     {403}},
    {"UsersOwnTildeFileStaysAsItIs",
     {},
     {{"~b.txt", "my own"}},
     {{"b.txt", "theirs"}},
     {{"b.txt", "theirs"}, {"~b.txt", "my own"}},
     {403}},
    {"UnlistedFileWithTheNewContentStaysInPlace",
     {},
     {{"b.txt", "same"}},
     {{"b.txt", "same"}},
     {{"b.txt", "same"}},
     {403}},
    {"UnlistedFileWhereDirectoryGoes",
     {},
     {{"e", "mine"}},
     {{"e/1", "one"}},
     {{"e", kDir}, {"e/1", "one"}, {"~e", "mine"}},
     {403, 403}},
    {"RenamedCase",
     {{"readme.txt", "old"}},
     {},
     {{"README.TXT", "new"}},
     {{"README.TXT", "new"}},
     {403, 400}},
};

INSTANTIATE_TEST_SUITE_P(Cases, InstallRoundTrip, testing::ValuesIn(kRoundTrips),
                         [](const auto &info) { return info.param.name; });

TEST(Install, DuplicateHoldingFileStaysInTheCache) {
  ChannelFixture channel;
  ASSERT_NE(nullptr, channel.ctx);
  channel.setOld({{"solo", "z"}});
  ASSERT_EQ(0, channel.install({{"solo", "moved"}, {"x", "same"}, {"y", "same"}}));
  std::string shared = holdingFilePath(channel.ctx, checksumOf("same", 4));
  std::string moved = holdingFilePath(channel.ctx, checksumOf("moved", 5));
  EXPECT_TRUE(exists(shared.c_str()));
  EXPECT_FALSE(exists(moved.c_str()));
}

TEST(Install, MissingRemovedEntryTakesItsStepSilently) {
  ChannelFixture channel;
  ASSERT_NE(nullptr, channel.ctx);
  channel.setOld({{"a", "a"}, {"b", "b"}});
  deleteFile(channel.local("a").c_str());
  ASSERT_EQ(0, channel.install({{"b", "b2"}}));
  std::string step1 = undoFilePath(channel.ctx, 1, 0);
  std::string step2 = undoFilePath(channel.ctx, 2, 0);
  EXPECT_FALSE(exists(step1.c_str()));
  EXPECT_EQ("b", readFile(step2.c_str()));
  for (const Event &event : channel.events) EXPECT_LT(event.code, 1000);
}

TEST(Install, NoUndoDeletesOldFilesAndKeepsNoLog) {
  ChannelFixture channel(NO_UNDO);
  ASSERT_NE(nullptr, channel.ctx);
  channel.setOld({{"a", "a"}, {"gone", "g"}});
  ASSERT_EQ(0, channel.install({{"a", "a2"}}));
  EXPECT_EQ((Files{{"a", "a2"}}), channel.snapshot());
  EXPECT_FALSE(exists(channel.ctx->undoDir));
  EXPECT_FALSE(exists(channel.ctx->undoLogPath));
  EXPECT_TRUE(exists(channel.ctx->indexPath));
  EXPECT_EQ(0, vlmCanUndo(channel.ctx));
  channel.events.clear();
  EXPECT_EQ(-1, vlmUndo(channel.ctx));
  EXPECT_EQ(std::vector<int>{1040}, channel.codes());
}

TEST(Install, OverwriteUnlistedSavesTheLocalFileAndUndoBringsItBack) {
  ChannelFixture channel(OVERWRITE_UNLISTED);
  ASSERT_NE(nullptr, channel.ctx);
  channel.setOld({});
  channel.write({{"b.txt", "mine"}});
  ASSERT_EQ(0, channel.install({{"b.txt", "theirs"}}));
  EXPECT_EQ((Files{{"b.txt", "theirs"}}), channel.snapshot());
  std::string step1 = undoFilePath(channel.ctx, 1, 0);
  EXPECT_EQ("mine", readFile(step1.c_str()));
  ASSERT_EQ(0, vlmUndo(channel.ctx));
  EXPECT_EQ((Files{{"b.txt", "mine"}}), channel.snapshot());
}

TEST(Install, KeepAttributesAppliesAndUndoesAModeOnlyChange) {
  ChannelFixture channel(KEEP_ATTRIBUTES);
  ASSERT_NE(nullptr, channel.ctx);
  const unsigned writable = kModePresent | kModeWritable;
  channel.write({{"a", "a"}});
  channel.ctx->index.reset(treeOf({{"a", "a"}}, writable));
  ASSERT_EQ(0, indexSave(channel.ctx, channel.ctx->index.get(),
                         channel.ctx->indexPath));
  ASSERT_EQ(0, channel.install({{"a", "a"}}, kModePresent));
  std::uint32_t mode = 0;
  ASSERT_EQ(0, getFileMode(channel.local("a").c_str(), &mode));
  EXPECT_EQ(0u, mode & kModeWritable);
  std::string step1 = undoFilePath(channel.ctx, 1, 0);
  EXPECT_FALSE(exists(step1.c_str()));  // nothing was saved
  ASSERT_EQ(0, vlmUndo(channel.ctx));
  ASSERT_EQ(0, getFileMode(channel.local("a").c_str(), &mode));
  EXPECT_NE(0u, mode & kModeWritable);
  EXPECT_EQ("a", readFile(channel.local("a")));
}

TEST(Install, UnlistedDirectoryTakesTheNewSpellingWhereCaseIsIgnored) {
  ChannelFixture channel;
  ASSERT_NE(nullptr, channel.ctx);
  channel.setOld({});
  channel.write({{"Docs/mine.txt", "mine"}});
  ASSERT_EQ(0, channel.install({{"docs/new.txt", "new"}}));
  if (platform::fileNamesIgnoreCase()) {
    EXPECT_EQ((Files{{"docs", kDir},
                     {"docs/mine.txt", "mine"},
                     {"docs/new.txt", "new"}}),
              channel.snapshot());
  } else {
    EXPECT_EQ((Files{{"Docs", kDir},
                     {"Docs/mine.txt", "mine"},
                     {"docs", kDir},
                     {"docs/new.txt", "new"}}),
              channel.snapshot());
  }
}

TEST(Install, OtherSpellingIsSavedUnderTheStepAboutToBeTaken) {
  if (!platform::fileNamesIgnoreCase()) GTEST_SKIP() << "two spellings, two files";
  ChannelFixture channel;
  ASSERT_NE(nullptr, channel.ctx);
  channel.setOld({{"readme.txt", "old"}});
  ASSERT_EQ(0, channel.install({{"README.TXT", "new"}}));
  std::string step1 = undoFilePath(channel.ctx, 1, 0);
  EXPECT_EQ("old", readFile(step1.c_str()));
  EXPECT_EQ(actualName(channel.local("readme.txt").c_str()), "README.TXT");
}

TEST(Install, MultiChannelPlacesTheChannelsOwnFilesInItsRoot) {
  ChannelFixture channel(MULTI_CHANNEL, "http://127.0.0.1:1/multi");
  ASSERT_NE(nullptr, channel.ctx);
  ASSERT_FALSE(channel.ctx->multiRootDir.empty());
  channel.setOld({});
  ASSERT_EQ(0, channel.install({{"properties.txt", "k=v\n"}, {"other", "o"}}));
  std::string own = channel.ctx->multiRootDir + separator() +
                    "properties.txt";
  EXPECT_EQ("k=v\n", readFile(own));
  EXPECT_EQ((Files{{"other", "o"}}), channel.snapshot());
  const char *location = vlmGetLocation(channel.ctx, "properties.txt");
  ASSERT_NE(nullptr, location);
  EXPECT_EQ(own, location);

  ASSERT_EQ(0, vlmUndo(channel.ctx));
  EXPECT_FALSE(exists(own));
  EXPECT_EQ(Files{}, channel.snapshot());
}

TEST(Install, StartsByClearingTheLastUndo) {
  ChannelFixture channel;
  ASSERT_NE(nullptr, channel.ctx);
  channel.setOld({{"a", "1"}});
  ASSERT_EQ(0, channel.install({{"a", "2"}}));
  ASSERT_EQ(0, channel.install({{"a", "3"}}));
  std::string step1 = undoFilePath(channel.ctx, 1, 0);
  EXPECT_EQ("2", readFile(step1.c_str()));
  ASSERT_EQ(0, vlmUndo(channel.ctx));
  EXPECT_EQ((Files{{"a", "2"}}), channel.snapshot());
}

// An update with every kind of change, failed at each of its file-system
// changes in turn: either rolled back to the old version byte for byte with
// the old index still the index, or (when only the index swap failed) with
// every file placed and the metadata in a state that repair completes.
TEST(Install, FailureAtAnyChangeLeavesAKnownState) {
  platform::FaultFileSystem faults;
  const Files old = {{"a", "a"},         {"d", kDir},   {"d/x", "x"},
                     {"f", "file"},      {"keep", "k"}, {"readme.txt", "r"},
                     {"sub/deep", "s"}, {"sub/readme.txt", "r2"}};
  const Files unlisted = {{"b", "mine"}, {"e", "my file"}};
  const Files next = {{"README.TXT", "R"}, {"a", "a2"},    {"b", "theirs"},
                      {"e/1", "one"},      {"f/1", "one"}, {"keep", "k"},
                      {"n1", "dup"},       {"n2", "dup"},
                      {"sub/README.TXT", "R2"}, {"sub/deep", "s2"}};
  long changes = 0;
  Files installed;
  {
    ChannelFixture channel;
    ASSERT_NE(nullptr, channel.ctx);
    channel.setOld(old);
    channel.write(unlisted);
    UniqueTree tree = channel.stage(next);
    faults.failAt(0);
    ASSERT_EQ(0, installFromHolding(channel.ctx, std::move(tree)));
    changes = faults.changes();
    installed = channel.snapshot();
  }
  ASSERT_GT(changes, 10);
  long rolledBack = 0;
  for (long failAt = 1; failAt <= changes; ++failAt) {
    SCOPED_TRACE("failing change " + std::to_string(failAt));
    ChannelFixture channel;
    ASSERT_NE(nullptr, channel.ctx);
    channel.setOld(old);
    channel.write(unlisted);
    Files before = channel.snapshot();
    std::string indexBytes = readFile(channel.ctx->indexPath);
    UniqueTree tree = channel.stage(next);
    faults.failAt(static_cast<int>(failAt));
    int result = installFromHolding(channel.ctx, std::move(tree));
    faults.failAt(0);
    if (result == 0) {
      EXPECT_EQ(installed, channel.snapshot());
      continue;
    }
    if (channel.snapshot() == before) {
      ++rolledBack;
      EXPECT_EQ(indexBytes, readFile(channel.ctx->indexPath));
      EXPECT_EQ(0, vlmCanUndo(channel.ctx));
      continue;
    }
    // Only the swap of the index files failed.
    EXPECT_EQ(installed, channel.snapshot());
    EXPECT_TRUE(exists(channel.ctx->holdingPath));
    EXPECT_NE(exists(channel.ctx->indexPath),
              exists(channel.ctx->undoLogPath));
  }
  // Most changes are inside the walk, whose failures are rolled back.
  EXPECT_GE(rolledBack, 10);
}

// The same kind of update with the process dying at each change in turn
// (every later change fails too): what is left on disk is one of the
// documented states, the repair of a new context brings the channel to the
// new version, and undo then gives the old version byte for byte (without
// NO_UNDO). The old version holds a user's own "~" file beside a name that
// the update adds, and an unlisted file where the update puts one.
class DyingInstall : public testing::TestWithParam<unsigned> {};

TEST_P(DyingInstall, RepairCompletesItAndUndoGivesTheOldVersion) {
  platform::FaultFileSystem faults;
  const unsigned flags = GetParam();
  const Files old = {{"a", "a"},     {"d/x", "x"},         {"f", "file"},
                     {"keep", "k"},  {"readme.txt", "r"},  {"gone/y", "y"}};
  const Files unlisted = {{"b", "mine"}, {"~c", "my own"}};
  const Files next = {{"README.TXT", "R"}, {"a", "a2"},    {"b", "theirs"},
                      {"c", "new"},        {"e/1", "one"}, {"f/1", "one"},
                      {"keep", "k"},       {"n1", "dup"},  {"n2", "dup"}};
  long changes = 0;
  Files before;
  Files installed;
  {
    ChannelFixture channel(flags);
    ASSERT_NE(nullptr, channel.ctx);
    channel.setOld(old);
    channel.write(unlisted);
    before = channel.snapshot();
    UniqueTree tree = channel.stage(next);
    faults.failAt(0);
    ASSERT_EQ(0, installFromHolding(channel.ctx, std::move(tree)));
    changes = faults.changes();
    installed = channel.snapshot();
    if ((flags & NO_UNDO) == 0) {
      ASSERT_EQ(0, vlmUndo(channel.ctx));
      ASSERT_EQ(before, channel.snapshot());
    }
  }
  for (long dieAt = 1; dieAt <= changes; ++dieAt) {
    SCOPED_TRACE("dying at change " + std::to_string(dieAt));
    ChannelFixture channel(flags);
    ASSERT_NE(nullptr, channel.ctx);
    channel.setOld(old);
    channel.write(unlisted);
    UniqueTree tree = channel.stage(next);
    faults.failAt(static_cast<int>(dieAt), true);
    installFromHolding(channel.ctx, std::move(tree));
    faults.failAt(0);
    bool hasIndex = exists(channel.ctx->indexPath);
    bool hasHolding = exists(channel.ctx->holdingPath);
    bool hasUndoLog = exists(channel.ctx->undoLogPath);
    // Never without both the index and the holding index.
    EXPECT_TRUE(hasIndex || (hasHolding && hasUndoLog));
    channel.ctx->propertiesDirty = 0;  // a dead process saves nothing
    vlmTermUpdate(channel.ctx);

    channel.ctx = openContext(channel.dir.path(), flags, recordEvents,
                              &channel.events);
    ASSERT_NE(nullptr, channel.ctx);
    ASSERT_EQ(0, vlmRepair(channel.ctx));
    EXPECT_EQ(0, vlmIsRepairNeeded(channel.ctx));
    EXPECT_EQ(installed, channel.snapshot());
    if ((flags & NO_UNDO) != 0) {
      EXPECT_EQ(0, vlmCanUndo(channel.ctx));
      continue;
    }
    ASSERT_EQ(1, vlmCanUndo(channel.ctx));
    EXPECT_EQ(0, vlmUndo(channel.ctx));
    EXPECT_EQ(before, channel.snapshot());
  }
}

INSTANTIATE_TEST_SUITE_P(Flags, DyingInstall, testing::Values(0u, NO_UNDO),
                         [](const auto &info) {
                           return info.param == 0 ? "WithUndo" : "NoUndo";
                         });

// An undo that dies at any of its changes is finished by the next undo in a
// new context: the old version byte for byte, with its index in place.
TEST(Install, DyingUndoIsFinishedByTheNextOne) {
  platform::FaultFileSystem faults;
  const Files old = {{"a", "a"}, {"d/x", "x"}, {"f", "file"}, {"keep", "k"}};
  const Files next = {{"a", "a2"}, {"e/1", "one"}, {"f/1", "one"},
                      {"keep", "k"}};
  long changes = 0;
  {
    ChannelFixture channel;
    ASSERT_NE(nullptr, channel.ctx);
    channel.setOld(old);
    ASSERT_EQ(0, channel.install(next));
    faults.failAt(0);
    ASSERT_EQ(0, vlmUndo(channel.ctx));
    changes = faults.changes();
  }
  for (long dieAt = 1; dieAt <= changes; ++dieAt) {
    SCOPED_TRACE("undo dying at change " + std::to_string(dieAt));
    ChannelFixture channel;
    ASSERT_NE(nullptr, channel.ctx);
    channel.setOld(old);
    Files before = channel.snapshot();
    ASSERT_EQ(0, channel.install(next));
    faults.failAt(static_cast<int>(dieAt), true);
    vlmUndo(channel.ctx);
    faults.failAt(0);
    channel.ctx->propertiesDirty = 0;
    vlmTermUpdate(channel.ctx);
    channel.ctx =
        openContext(channel.dir.path(), 0, recordEvents, &channel.events);
    ASSERT_NE(nullptr, channel.ctx);
    if (vlmCanUndo(channel.ctx) == 1) {
      EXPECT_EQ(0, vlmUndo(channel.ctx));
    }
    EXPECT_EQ(before, channel.snapshot());
    EXPECT_EQ(0, vlmIsRepairNeeded(channel.ctx));
    EXPECT_EQ(0, vlmVerifyEx(channel.ctx, VERIFY_CHECK));
  }
}

// Without undo the new index takes the old one's place in one rename; a
// store left between the two steps of the earlier swap (the old index
// deleted, the holding index not yet renamed) is completed.
TEST(Install, NoUndoWindowBetweenTheIndexFilesIsRepaired) {
  ChannelFixture channel(NO_UNDO);
  ASSERT_NE(nullptr, channel.ctx);
  channel.setOld({{"a", "a"}});
  ASSERT_EQ(0, channel.install({{"a", "a2"}}));
  std::string index = readFile(channel.ctx->indexPath);
  writeFile(channel.ctx->holdingPath, index);
  ASSERT_EQ(0, deleteFile(channel.ctx->indexPath.c_str()));
  EXPECT_EQ(0, vlmIsRepairNeeded(channel.ctx));
  EXPECT_EQ(0, vlmRepair(channel.ctx));
  EXPECT_EQ(index, readFile(channel.ctx->indexPath));
  EXPECT_FALSE(exists(channel.ctx->holdingPath));
}

// An install that fails and cannot be put back (without undo, or when the
// rollback stops too) leaves the holding index, so that repair sees the
// channel between versions and finishes the install.
TEST(Install, AFailureThatCannotBeRolledBackIsLeftForRepair) {
  platform::FaultFileSystem faults;
  for (unsigned flags : {0u, NO_UNDO}) {
    SCOPED_TRACE(flags);
    ChannelFixture channel(flags);
    ASSERT_NE(nullptr, channel.ctx);
    channel.setOld({{"a", "a"}, {"b", "b"}, {"c", "c"}});
    const Files next = {{"a", "a2"}, {"b", "b2"}, {"c", "c2"}, {"d", "d"}};
    UniqueTree tree = channel.stage(next);
    // The failing change, and with undo every one after it (the rollback's).
    faults.failAt(8, flags == 0);
    ASSERT_EQ(-1, installFromHolding(channel.ctx, std::move(tree)));
    faults.failAt(0);
    EXPECT_NE(channel.snapshot(), (Files{{"a", "a"}, {"b", "b"}, {"c", "c"}}));
    EXPECT_EQ(1, vlmIsRepairNeeded(channel.ctx));
    ASSERT_EQ(0, vlmRepair(channel.ctx));
    EXPECT_EQ(next, channel.snapshot());
  }
}

// A repair that goes on with an interrupted install and fails (at any of
// its changes) is not rolled back, which would miss the steps the first
// process took: everything stays for the next repair, and undo after that
// one is still exact.
TEST(Install, AFailedRepairKeepsWhatTheInterruptedInstallSaved) {
  platform::FaultFileSystem faults;
  const Files old = {{"a", "a"}, {"b", "b"}, {"c", "c"}, {"d/x", "x"}};
  const Files next = {{"a", "a2"}, {"b", "b2"}, {"c", "c2"}, {"e", "e"}};
  long failed = 0;
  for (int failAt = 1; failAt <= 12; ++failAt) {
    SCOPED_TRACE("repair failing at change " + std::to_string(failAt));
    ChannelFixture channel;
    ASSERT_NE(nullptr, channel.ctx);
    channel.setOld(old);
    Files before = channel.snapshot();
    UniqueTree tree = channel.stage(next);
    faults.failAt(10, true);  // the first process dies half way
    installFromHolding(channel.ctx, std::move(tree));
    faults.failAt(0);
    channel.ctx->propertiesDirty = 0;
    vlmTermUpdate(channel.ctx);
    channel.ctx =
        openContext(channel.dir.path(), 0, recordEvents, &channel.events);
    ASSERT_NE(nullptr, channel.ctx);
    faults.failAt(failAt);
    int repaired = vlmRepair(channel.ctx);
    faults.failAt(0);
    if (repaired != 0) {
      ++failed;
      // Cut short between the two renames of the index swap, the check
      // finishes the swap itself; anything else waits for the next repair.
      bool swapCutShort = pathExists(channel.ctx->indexPath.c_str()) == 0 &&
                          pathExists(channel.ctx->undoLogPath.c_str()) == 1;
      EXPECT_EQ(swapCutShort ? 0 : 1, vlmIsRepairNeeded(channel.ctx));
      ASSERT_EQ(0, vlmRepair(channel.ctx));
    }
    EXPECT_EQ(next, channel.snapshot());
    // Undo works from the index on disk, also when the check finished the
    // swap after the context's install had failed.
    ASSERT_EQ(0, vlmUndo(channel.ctx));
    EXPECT_EQ(before, channel.snapshot());
  }
  EXPECT_GT(failed, 0);
}

// A holding index that the application browsed is released when repair
// installs the file's tree (the leak checker of the native build sees it).
TEST(Install, RepairReleasesABrowsedHoldingIndex) {
  ChannelFixture channel;
  ASSERT_NE(nullptr, channel.ctx);
  channel.setOld({{"a", "a"}});
  channel.stage({{"a", "a2"}});
  HoldingBrowse browse{};
  ASSERT_EQ(0, vlmBrowseHoldingAreaDir(channel.ctx, "", &browse));
  ASSERT_NE(nullptr, channel.ctx->holdingIndex.get());
  ASSERT_EQ(0, vlmRepair(channel.ctx));
  EXPECT_EQ((Files{{"a", "a2"}}), channel.snapshot());
  HoldingEntry entry{};
  EXPECT_EQ(-1, vlmNextHoldingAreaFile(&browse, &entry));
}

TEST(Install, RollbackAfterTheThirdStepUndoesOnlyThoseSteps) {
  ChannelFixture channel;
  ASSERT_NE(nullptr, channel.ctx);
  channel.setOld({{"a", "a"}, {"b", "b"}, {"c", "c"}, {"d", "d"}});
  UniqueTree tree = channel.stage({{"a", "a2"}, {"b", "b2"}, {"c", "c2"}, {"d", "d2"}});
  // The third file's content is neither held nor in place.
  std::string held = holdingFilePath(channel.ctx, checksumOf("c2", 2));
  deleteFile(held.c_str());
  deleteFile(channel.local("c").c_str());
  ASSERT_EQ(-1, installFromHolding(channel.ctx, std::move(tree)));
  EXPECT_TRUE(channel.hasEvent(1021, channel.local("c")));
  std::vector<int> codes = channel.codes();
  EXPECT_NE(codes.end(), std::find(codes.begin(), codes.end(), 1019));
  EXPECT_EQ((Files{{"a", "a"}, {"b", "b"}, {"d", "d"}}), channel.snapshot());
  EXPECT_FALSE(exists(channel.ctx->holdingPath));
  EXPECT_FALSE(exists(channel.ctx->undoDir));
}

}  // namespace
}  // namespace vz::test
