// Links inside the channel: the install and undo never rename, delete,
// create or write anything through a symbolic link or junction. Where they
// must put an entry at or below one they refuse with the link's path, and
// what they would only have removed there is left as it is.
#include <gtest/gtest.h>

#include <string>

#include "install_fixture.h"
#include "links.h"
#include "store/undo.h"

namespace vz::test {
namespace {

// The folder outside the channel that the links point to, as it was made.
const Files kOutside = {{"keep", "k1"}, {"gone", "g"}};

// A folder beside the channel directory, filled with kOutside; link is the
// target that a link directly in the channel directory gives for it.
struct Outside {
  Outside() {
    for (const auto &[name, content] : kOutside) writeFile(dir.file(name), content);
    link = "../" + dir.path().substr(dir.path().find_last_of("/\\") + 1);
  }
  // Byte for byte as it was made.
  void expectUntouched() const {
    EXPECT_EQ(listDirectory(dir.path().c_str()).value_or(std::vector<std::string>{}).size(),
              kOutside.size());
    for (const auto &[name, content] : kOutside) {
      EXPECT_EQ(readFile(dir.file(name)), content) << name;
    }
  }
  TempDir dir;
  std::string link;
};

// A channel whose listed directory "d" was replaced by a link to a folder
// outside, and which holds an unlisted link "n" to the same folder.
class LinkedChannel : public ChannelFixture {
 public:
  bool setUp() {
    setOld({{"d", kDir}, {"d/keep", "k1"}, {"d/gone", "g"}, {"top", "t1"}});
    if (removeTree(local("d").c_str()) != 0) return false;
    return makeLink(outside.link, local("d"), true) &&
           makeLink(outside.link, local("n"), true);
  }

  // The outside folder as it was made, and both links still in place.
  void expectUntouched() const {
    outside.expectUntouched();
    EXPECT_EQ(isLink(local("d").c_str()), 1);
    EXPECT_EQ(isLink(local("n").c_str()), 1);
  }

  Outside outside;
};

struct LinkCase {
  const char *name;
  Files next;
  int result;
  const char *refusedAt;  // the link named by event 1021, or null
  const char *top;        // "top" after the install
};

class InstallMeetsLinks : public testing::TestWithParam<LinkCase> {};

TEST_P(InstallMeetsLinks, NothingChangesThroughALink) {
  const LinkCase &c = GetParam();
  LinkedChannel channel;
  ASSERT_NE(nullptr, channel.ctx);
  if (!channel.setUp()) GTEST_SKIP() << "no symbolic links here";

  EXPECT_EQ(channel.install(c.next), c.result);
  channel.expectUntouched();
  EXPECT_EQ(readFile(channel.local("top")), c.top);
  if (c.refusedAt != nullptr) {
    EXPECT_TRUE(channel.hasEvent(1021, channel.local(c.refusedAt)));
    EXPECT_TRUE(channel.hasEvent(1019, ""));
    return;
  }
  ASSERT_EQ(0, undoLastUpdate(channel.ctx));
  channel.expectUntouched();
  EXPECT_EQ(readFile(channel.local("top")), "t1");
}

INSTANTIATE_TEST_SUITE_P(
    Links, InstallMeetsLinks,
    testing::Values(
        LinkCase{"ChangeBelowAListedDirectoryNowALink",
                 {{"d/keep", "k2"}, {"d/gone", "g"}, {"top", "t2"}}, -1, "d", "t1"},
        LinkCase{"NewFileBelowIt",
                 {{"d/keep", "k1"}, {"d/gone", "g"}, {"d/x", "x"}, {"top", "t1"}},
                 -1, "d", "t1"},
        LinkCase{"ListedDirectoryBecomesAFile", {{"d", "file"}, {"top", "t1"}},
                 -1, "d", "t1"},
        LinkCase{"NewDirectoryWhereAnUnlistedLinkStands",
                 {{"d/keep", "k1"}, {"d/gone", "g"}, {"n/f", "f"}, {"top", "t1"}},
                 -1, "n", "t1"},
        LinkCase{"RemovalBelowTheLinkLeavesWhatItPointsTo",
                 {{"d/keep", "k1"}, {"top", "t2"}}, 0, nullptr, "t2"},
        LinkCase{"RemovedDirectoryThatIsALinkStays", {{"top", "t2"}}, 0, nullptr,
                 "t2"}),
    [](const testing::TestParamInfo<LinkCase> &info) { return info.param.name; });

TEST(InstallLinks, AListedFileThatBecameALinkIsRefused) {
  if (runningUnderWine()) {
    GTEST_SKIP() << "Wine deviation: a Unix link to a file reads as the file "
                    "itself, so it cannot be told from one (and renaming it "
                    "moves the file it points to); Windows documents a file "
                    "link as a reparse point";
  }
  ChannelFixture channel;
  ASSERT_NE(nullptr, channel.ctx);
  channel.setOld({{"f", "old"}});
  Outside outside;
  deleteFile(channel.local("f").c_str());
  if (!makeLink(outside.link + "/keep", channel.local("f"), false)) {
    GTEST_SKIP() << "no symbolic links here";
  }
  EXPECT_EQ(-1, channel.install({{"f", "new"}}));
  EXPECT_TRUE(channel.hasEvent(1021, channel.local("f")));
  EXPECT_EQ(isLink(channel.local("f").c_str()), 1);
  outside.expectUntouched();
}

// After the update the user put links where its directories were: undo
// leaves what the link at an added directory points to, and refuses to
// restore an old file through a link.
TEST(UndoLinks, ChangesNothingThroughALink) {
  ChannelFixture channel;
  ASSERT_NE(nullptr, channel.ctx);
  channel.setOld({{"c", kDir}, {"c/gone", "old"}, {"top", "t1"}});
  ASSERT_EQ(0, channel.install({{"a/keep", "A"}, {"c/gone", "new"}, {"top", "t2"}}));
  Outside outside;
  ASSERT_EQ(0, removeTree(channel.local("a").c_str()));
  ASSERT_EQ(0, removeTree(channel.local("c").c_str()));
  if (!makeLink(outside.link, channel.local("a"), true) ||
      !makeLink(outside.link, channel.local("c"), true)) {
    GTEST_SKIP() << "no symbolic links here";
  }
  channel.events.clear();
  EXPECT_EQ(-1, undoLastUpdate(channel.ctx));
  EXPECT_TRUE(channel.hasEvent(1021, channel.local("c")));
  outside.expectUntouched();
  EXPECT_EQ(isLink(channel.local("a").c_str()), 1);
}

}  // namespace
}  // namespace vz::test
