// The store's file and directory operations on the real file system. Where
// Windows and POSIX differ (case in names, hidden and archive attributes),
// each platform's own behaviour is asserted.
#include "store/file_utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "links.h"
#include "platform/files.h"
#include "platform/name_case.h"
#include "temp_dir.h"

namespace vz {
namespace {

using test::runningUnderWine;
using test::TempDir;

std::vector<std::string> listed(const std::string &path) {
  std::vector<std::string> result = listDirectory(path.c_str()).value_or(std::vector<std::string>{});
  std::sort(result.begin(), result.end());
  return result;
}

class FileUtils : public testing::Test {
 protected:
  std::string path(const std::string &relative) const { return dir.file(relative); }
  TempDir dir;
};

TEST_F(FileUtils, OpenModesCreateTruncateOrKeep) {
  std::string file = path("f");
  EXPECT_EQ(openRead(file.c_str()), -1);
  EXPECT_EQ(fileSize(file.c_str()), -1);

  int fd = openWrite(file.c_str());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(platform::writeDescriptor(fd, "abcdef", 6), 6);
  EXPECT_EQ(tell(fd), 6);
  EXPECT_EQ(fileLength(fd), 6);
  EXPECT_EQ(closeFile(fd), 0);
  EXPECT_EQ(isWritable(file.c_str()), 1);  // created writable

  fd = openUpdate(file.c_str());  // keeps the content
  ASSERT_GE(fd, 0);
  EXPECT_EQ(seekTo(fd, 4), 4);
  EXPECT_EQ(platform::writeDescriptor(fd, "XYZ", 3), 3);
  closeFile(fd);
  EXPECT_EQ(test::readFile(file), "abcdXYZ");
  EXPECT_EQ(fileSize(file.c_str()), 7);

  fd = openWrite(file.c_str());  // truncates
  closeFile(fd);
  EXPECT_EQ(fileSize(file.c_str()), 0);

  std::string fresh = path("u");
  fd = openUpdate(fresh.c_str());  // creates
  EXPECT_GE(fd, 0);
  closeFile(fd);
  EXPECT_EQ(pathExists(fresh.c_str()), 1);
}

TEST_F(FileUtils, OpenedFilesAreBinary) {
  std::string file = path("b");
  int fd = openWrite(file.c_str());
  platform::writeDescriptor(fd, "a\nb\r\n\x1a", 6);
  closeFile(fd);
  EXPECT_EQ(test::readFile(file), "a\nb\r\n\x1a");
  EXPECT_EQ(readWholeFile(file.c_str()), "a\nb\r\n\x1a");
}

TEST_F(FileUtils, ReadWholeFileOfEmptyMissingAndDirectory) {
  test::writeFile(path("empty"), "");
  EXPECT_EQ(readWholeFile(path("empty").c_str()), "");
  EXPECT_EQ(readWholeFile(path("missing").c_str()), std::nullopt);
  EXPECT_EQ(readWholeFile(dir.path().c_str()), std::nullopt);
}

// A file longer than a text can hold (over 1 GiB in a 32-bit process) is
// one that cannot be read, not an exception out of the reader. Where a text
// holds more, the file would have to be read whole: nothing to show there.
TEST_F(FileUtils, ReadWholeFileOfAFileLongerThanATextHolds) {
  std::uint64_t tooLong = static_cast<std::uint64_t>(std::string().max_size()) + 1;
  if (tooLong > 0x7FFFFFFF) GTEST_SKIP() << "a text here holds any file the reader takes";
  std::string file = path("long");
  int fd = openWrite(file.c_str());
  ASSERT_GE(fd, 0);
  // One byte at the end: the rest is a hole, which costs no disk.
  ASSERT_EQ(platform::seekDescriptor(fd, static_cast<std::int64_t>(tooLong) - 1,
                                     platform::SeekFrom::kStart),
            static_cast<std::int64_t>(tooLong) - 1);
  ASSERT_EQ(platform::writeDescriptor(fd, "x", 1), 1);
  closeFile(fd);
  EXPECT_EQ(readWholeFile(file.c_str()), std::nullopt);
}

TEST_F(FileUtils, MakeDirectoriesCreatesEveryLevel) {
  platform::makeDirectory(path("a").c_str());
  EXPECT_EQ(makeDirectories(path("a").c_str(), "b/c//d"), 0);
  EXPECT_EQ(isDirectory(path("a/b").c_str()), 1);
  EXPECT_EQ(isDirectory(path("a/b/c").c_str()), 1);
  EXPECT_EQ(isDirectory(path("a/b/c/d").c_str()), 1);
  EXPECT_EQ(makeDirectories(path("a").c_str(), "b/c/e/"), 0);  // partly there
  EXPECT_EQ(isDirectory(path("a/b/c/e").c_str()), 1);

  EXPECT_EQ(makeDirectories(path("none").c_str(), "x/y"), -1);
  EXPECT_EQ(pathExists(path("none").c_str()), 0);

  test::writeFile(path("a/file"), "");
  EXPECT_EQ(makeDirectories(path("a").c_str(), "file/x"), -1);
  EXPECT_EQ(makeDirectory(path("a").c_str()), 0);  // exists
  EXPECT_EQ(makeDirectory(path("a/file").c_str()), -1);
}

TEST_F(FileUtils, ListDirectoryGivesNamesWithoutDots) {
  platform::makeDirectory(path("d").c_str());
  std::optional<std::vector<std::string>> names = listDirectory(path("d").c_str());
  ASSERT_TRUE(names);
  EXPECT_TRUE(names->empty());

  test::writeFile(path("d/one"), "1");
  platform::makeDirectory(path("d/sub").c_str());
  EXPECT_EQ(listed(path("d")), (std::vector<std::string>{"one", "sub"}));

  for (const char *notDirectory : {"d/one", "nothing"}) {
    EXPECT_FALSE(listDirectory(path(notDirectory).c_str()));
  }
}

TEST_F(FileUtils, RemoveTreeTakesReadOnlyFilesAndWholeTrees) {
  test::writeFile(path("ro"), "x");
  ASSERT_EQ(makeReadOnly(path("ro").c_str()), 0);
  EXPECT_EQ(removeTree(path("ro").c_str()), 0);
  EXPECT_EQ(pathExists(path("ro").c_str()), 0);

  makeDirectories(dir.path().c_str(), "t/u/v");
  for (const char *file : {"t/a", "t/u/b", "t/u/v/c"}) {
    test::writeFile(path(file), "x");
    makeReadOnly(path(file).c_str());
  }
  EXPECT_EQ(removeTree(path("t").c_str()), 0);
  EXPECT_EQ(pathExists(path("t").c_str()), 0);

  EXPECT_EQ(removeTree(path("nothing").c_str()), -1);
}

TEST_F(FileUtils, RemoveTreeRemovesALinkButNotWhatItPointsTo) {
  makeDirectories(dir.path().c_str(), "target");
  test::writeFile(path("target/kept"), "x");
  makeDirectories(dir.path().c_str(), "tree");
  if (!test::makeLink("../target", path("tree/link"), true)) {
    GTEST_SKIP() << "no symbolic links here";
  }
  // Wine deviation: Win32 cannot remove a Unix link to a directory, so the
  // tree stays; Windows removes a directory link as itself.
  bool removable = !runningUnderWine();
  EXPECT_EQ(removeTree(path("tree").c_str()), removable ? 0 : -1);
  EXPECT_EQ(pathExists(path("tree").c_str()), removable ? 0 : 1);
  EXPECT_EQ(test::readFile(path("target/kept")), "x");
}

// "out" stands for a folder outside the channel, reached through links.
class FileUtilsLinks : public FileUtils {
 protected:
  void SetUp() override {
    makeDirectories(dir.path().c_str(), "out");
    test::writeFile(path("out/kept"), "outside");
    if (!test::makeLink("out", path("dlink"), true)) {
      GTEST_SKIP() << "no symbolic links here";
    }
    // Wine deviation: a Unix link to a file reads as the file itself
    // (attributes 0x20, no reparse point), so nothing can tell it from one;
    // Windows documents a file link as a reparse point.
    fileLinks = !runningUnderWine() && test::makeLink("out/kept", path("flink"), false);
  }
  bool fileLinks = false;
};

TEST_F(FileUtilsLinks, NothingIsMadeOrWrittenThroughALink) {
  EXPECT_EQ(isLink(path("dlink").c_str()), 1);
  EXPECT_EQ(isDirectory(path("dlink").c_str()), 1);
  EXPECT_EQ(isLink(path("out").c_str()), 0);
  EXPECT_EQ(makeDirectories(dir.path().c_str(), "dlink/made"), -1);
  EXPECT_EQ(makeDirectory(path("dlink").c_str()), -1);
  EXPECT_EQ(pathExists(path("out/made").c_str()), 0);

  if (!fileLinks) return;
  const std::string link = path("flink");
  EXPECT_EQ(isLink(link.c_str()), 1);
  EXPECT_EQ(openWrite(link.c_str()), -1);
  EXPECT_EQ(openUpdate(link.c_str()), -1);
  EXPECT_EQ(setFileMode(link.c_str(), 0x01), -1);
  EXPECT_EQ(makeReadOnly(link.c_str()), -1);
  EXPECT_EQ(makeWritable(link.c_str()), 0);  // nothing of its own to change
  EXPECT_EQ(test::readFile(path("out/kept")), "outside");
  EXPECT_EQ(isWritable(path("out/kept").c_str()), 1);
}

TEST_F(FileUtilsLinks, RenameAndDeleteTakeTheLinkItself) {
  if (runningUnderWine()) {
    // Wine deviation: renaming a Unix link moves what it points to, and
    // neither RemoveDirectoryA nor DeleteFileA removes a link to a
    // directory. Windows documents both as acting on the link itself.
    EXPECT_EQ(removeTree(path("dlink").c_str()), -1);
    EXPECT_EQ(test::readFile(path("out/kept")), "outside");
    ASSERT_EQ(renameFile(path("dlink").c_str(), path("moved").c_str()), 0);
    EXPECT_EQ(isLink(path("moved").c_str()), 0);
    EXPECT_EQ(test::readFile(path("moved/kept")), "outside");
    EXPECT_EQ(pathExists(path("out").c_str()), 0);
    return;
  }
  ASSERT_EQ(renameFile(path("dlink").c_str(), path("moved").c_str()), 0);
  EXPECT_EQ(isLink(path("moved").c_str()), 1);
  EXPECT_EQ(removeTree(path("moved").c_str()), 0);
  EXPECT_EQ(pathExists(path("moved").c_str()), 0);
  if (fileLinks) {
    EXPECT_EQ(deleteFile(path("flink").c_str()), 0);
    EXPECT_EQ(pathExists(path("flink").c_str()), 0);
  }
  EXPECT_EQ(test::readFile(path("out/kept")), "outside");
}

TEST_F(FileUtilsLinks, LinkBelowFindsTheFirstLinkUnderTheRoot) {
  struct Case {
    const char *path;
    const char *link;  // null: none
  } cases[] = {
      {"dlink/kept", "dlink"},
      {"dlink/a/b", "dlink"},
      {"dlink", "dlink"},
      {"out/kept", nullptr},
      {"plain", nullptr},
  };
  std::string base = dir.path();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    std::optional<std::string> found = linkBelow(base, path(c.path));
    if (c.link == nullptr) {
      EXPECT_FALSE(found);
    } else {
      EXPECT_EQ(found, path(c.link));
    }
  }
  // Links above the root are not the caller's concern.
  EXPECT_FALSE(linkBelow(path("dlink"), path("dlink/kept")));
  EXPECT_FALSE(linkBelow(path("out"), path("dlink/kept")));
  // Nothing lies below a root that is the path itself or only the start of
  // a component's name.
  EXPECT_FALSE(linkBelow(path("dlink"), path("dlink")));
  EXPECT_FALSE(linkBelow(path("dl"), path("dlink/kept")));
}

TEST_F(FileUtils, ALinkToNothingIsAnEntryThatNothingIsWrittenThrough) {
  if (runningUnderWine()) {
    GTEST_SKIP() << "Wine deviation: a Unix link to nothing is not there at all "
                    "for Win32, and opening its name creates its target; "
                    "Windows documents it as a reparse point";
  }
  if (!test::makeLink("missing", path("dangling"), false)) {
    GTEST_SKIP() << "no symbolic links here";
  }
  EXPECT_EQ(pathExists(path("dangling").c_str()), 1);
  EXPECT_EQ(isDirectory(path("dangling").c_str()), 0);
  EXPECT_EQ(openWrite(path("dangling").c_str()), -1);
  EXPECT_EQ(pathExists(path("missing").c_str()), 0);
}

TEST_F(FileUtils, RemoveTreeReportsADirectoryThatStays) {
  if (!platform::fileNamesIgnoreCase()) {
    GTEST_SKIP() << "POSIX deletes open files; as root, any file";
  }
  makeDirectories(dir.path().c_str(), "busy");
  test::writeFile(path("busy/open"), "x");
  int fd = openRead(path("busy/open").c_str());  // not shared for deletion
  EXPECT_EQ(removeTree(path("busy").c_str()), -1);
  EXPECT_EQ(isDirectory(path("busy").c_str()), 1);
  closeFile(fd);
}

TEST_F(FileUtils, RenameMovesAndRenamesCaseThroughTheTemporaryName) {
  test::writeFile(path("old"), "content");
  EXPECT_EQ(renameFile(path("old").c_str(), path("new").c_str()), 0);
  EXPECT_EQ(test::readFile(path("new")), "content");
  EXPECT_EQ(pathExists(path("old").c_str()), 0);
  EXPECT_EQ(renameFile(path("old").c_str(), path("other").c_str()), -1);

  test::writeFile(path("readme.txt"), "r");
  EXPECT_EQ(renameFile(path("readme.txt").c_str(), path("README.TXT").c_str()), 0);
  EXPECT_EQ(listed(dir.path()), (std::vector<std::string>{"README.TXT", "new"}));
  EXPECT_EQ(test::readFile(path("README.TXT")), "r");

  // With the temporary name taken, a case-only rename cannot start.
  platform::makeDirectory(path("~vlm~").c_str());
  EXPECT_EQ(renameFile(path("README.TXT").c_str(), path("ReadMe.txt").c_str()), -1);
  EXPECT_EQ(test::readFile(path("README.TXT")), "r");
}

TEST_F(FileUtils, ACaseOnlyRenameThatCannotFinishKeepsTheFile) {
  if (platform::fileNamesIgnoreCase()) GTEST_SKIP() << "one file on Windows";
  test::writeFile(path("a.txt"), "lower");
  test::writeFile(path("A.TXT"), "upper");
  EXPECT_EQ(renameFile(path("a.txt").c_str(), path("A.TXT").c_str()), -1);
  EXPECT_EQ(test::readFile(path("a.txt")), "lower");
  EXPECT_EQ(test::readFile(path("A.TXT")), "upper");
  EXPECT_EQ(pathExists(path("~vlm~").c_str()), 0);
}

TEST_F(FileUtils, ActualNameAndCaseMatchFollowThePlatform) {
  test::writeFile(path("ReadMe.TXT"), "");
  EXPECT_EQ(actualName(path("ReadMe.TXT").c_str()), "ReadMe.TXT");
  EXPECT_EQ(nameMatchesCase(path("ReadMe.TXT").c_str()), 1);

  std::optional<std::string> other = actualName(path("readme.txt").c_str());
  if (platform::fileNamesIgnoreCase()) {
    EXPECT_EQ(other, "ReadMe.TXT");
  } else {
    EXPECT_FALSE(other);  // a different, absent name
  }
  EXPECT_EQ(nameMatchesCase(path("readme.txt").c_str()), 0);
  EXPECT_FALSE(actualName(path("missing").c_str()));
  EXPECT_EQ(nameMatchesCase(path("missing").c_str()), 0);
}

// An install looks up every file it places; a lookup that lists the
// directory makes a directory of n files cost n listings.
TEST_F(FileUtils, NameLookupsListNoDirectory) {
  std::vector<std::string> names = {"ReadMe.TXT", "lower.dat", "UPPER", "123"};
  bool twoSpellings = !platform::fileNamesIgnoreCase();
  if (twoSpellings) names.push_back("readme.txt");  // another file on POSIX
  for (const std::string &name : names) test::writeFile(path(name), name);
  long before = platform::listingCount();
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(actualName(path(name).c_str()), name);
    EXPECT_EQ(nameMatchesCase(path(name).c_str()), 1);
  }
  EXPECT_EQ(platform::listingCount(), before);
}

TEST_F(FileUtils, ModesMapToAttributes) {
  std::string file = path("m");
  test::writeFile(file, "");
  bool stored = platform::storesHiddenAndArchive();
  bool wine = runningUnderWine();
  struct Case {
    std::uint32_t set;
    std::uint32_t windows;  // what Windows reads back
    std::uint32_t posix;    // only read-only is stored
  } cases[] = {
      {0x01, 0x01, 0x01},  // read-only
      {0x09, 0x09, 0x01},  // read-only, hidden
      {0x03, 0x03, 0x03},  // none: normal
      {0x13, 0x13, 0x03},  // archive
      {0x1B, 0x1B, 0x03},
      {0x27, 0x03, 0x03},  // 0x04 and 0x20 have no attribute
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.set);
    ASSERT_EQ(setFileMode(file.c_str(), c.set), 0);
    std::uint32_t mode = 0;
    ASSERT_EQ(getFileMode(file.c_str(), &mode), 0);
    if (!stored) {
      EXPECT_EQ(mode, c.posix);
    } else if (wine) {
      // Wine deviation: every file reports the archive attribute.
      EXPECT_EQ(mode, c.windows | 0x10);
    } else {
      EXPECT_EQ(mode, c.windows);
    }
    EXPECT_EQ(isWritable(file.c_str()), (c.set & 0x02) ? 1 : 0);
  }
  std::uint32_t mode = 0;
  EXPECT_EQ(getFileMode(path("missing").c_str(), &mode), -1);
  EXPECT_EQ(setFileMode(path("missing").c_str(), 0x03), -1);
}

TEST_F(FileUtils, ReadOnlyAndWritableKeepTheOtherAttributes) {
  std::string file = path("p");
  test::writeFile(file, "");
  EXPECT_EQ(isReadable(file.c_str()), 1);
  EXPECT_EQ(isWritable(file.c_str()), 1);
  ASSERT_EQ(setFileMode(file.c_str(), 0x0B), 0);  // writable, hidden
  ASSERT_EQ(makeReadOnly(file.c_str()), 0);
  EXPECT_EQ(isWritable(file.c_str()), 0);
  EXPECT_EQ(isReadable(file.c_str()), 1);
  std::uint32_t mode = 0;
  getFileMode(file.c_str(), &mode);
  EXPECT_EQ(mode & 0x0B, platform::storesHiddenAndArchive() ? 0x09u : 0x01u);
  ASSERT_EQ(makeWritable(file.c_str()), 0);
  EXPECT_EQ(isWritable(file.c_str()), 1);
  EXPECT_EQ(isReadable(path("missing").c_str()), 0);
  EXPECT_EQ(isWritable(path("missing").c_str()), 0);
  EXPECT_EQ(makeReadOnly(path("missing").c_str()), -1);
}

TEST(FileUtilsText, SlashesBecomeSeparators) {
  EXPECT_EQ(toBackslashes("a/b//c"), "a\\b\\\\c");
  EXPECT_EQ(toPlatformPath("a/b"), std::string("a") + platform::pathSeparator() + "b");
}

}  // namespace
}  // namespace vz
