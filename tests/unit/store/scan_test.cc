// The directory scan and its filter.
#include "store/scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install_fixture.h"

namespace vz::test {
namespace {

struct Asked {
  std::string dir;
  std::string name;
};

// Global because dropTemp ignores its context pointer. It keeps growing across scans, so a test
// must clear it before it starts one.
std::vector<Asked> asked;

// Returning 0 leaves the name out together with what lies below it; 1 keeps it. The match is on
// the bare name, so it drops both the file "temp" and the directory "a/temp".
int VEZURU_CALL dropTemp(void *, const char *dir, const char *name) {
  asked.push_back({dir, name});
  return std::string(name) == "temp" ? 0 : 1;
}

int VEZURU_CALL keepAll(void *, const char *, const char *) { return 1; }

// Lists each directory before its contents, in child order, so the result also shows how the tree
// is sorted. The starting node itself is not listed.
std::vector<std::string> pathsOf(IndexNode *node) {
  std::vector<std::string> paths;
  for (int i = 0; i < node->childCount; ++i) {
    IndexNode *child = node->children[i];
    std::string path = treePath(child);
    paths.push_back(path.c_str());
    if (treeIsDirectory(child)) {
      for (const std::string &below : pathsOf(child)) paths.push_back(below);
    }
  }
  return paths;
}

TEST(Scan, FilesInByteOrderWithChecksumsAndFilterApplied) {
  ChannelFixture channel;
  ASSERT_NE(nullptr, channel.ctx);
  channel.write({{"b", "bee"},
                 {"a/x", "ex"},
                 {"a/temp/y", "why"},
                 {"temp", "t"},
                 {"C", "upper"}});
  asked.clear();
  channel.ctx->prepareFilter = dropTemp;
  IndexNode *tree = scanTree(channel.ctx, channel.ctx->channelDir.c_str(), "");
  ASSERT_NE(nullptr, tree);
  // 'C' is 0x43 and 'a' is 0x61, so byte order puts the capital first. a/temp/y is gone because
  // its directory was dropped.
  EXPECT_EQ((std::vector<std::string>{"C", "a", "a/x", "b"}), pathsOf(tree));
  IndexNode *b = treeFind(tree, "b");
  ASSERT_NE(nullptr, b);
  EXPECT_TRUE(checksumEquals(checksumOf("bee", 3), b->checksum));
  EXPECT_EQ(3, b->size);
  EXPECT_EQ(kNodeDefaultMode, treeFind(tree, "a")->mode);
  treeFree(tree);

  // The filter is asked about the scanned root too, with both strings empty; a filter has to
  // accept that. Nested names come with a directory relative to the root.
  bool sawRoot = false, sawNested = false;
  for (const Asked &a : asked) {
    sawRoot |= a.dir.empty() && a.name.empty();
    sawNested |= a.dir == "a" && a.name == "temp";
  }
  EXPECT_TRUE(sawRoot);
  EXPECT_TRUE(sawNested);
  // The event names the directory with forward slashes and a final one on every platform.
  std::string listed = channel.dir.path() + "/";
  for (char &c : listed) c = c == '\\' ? '/' : c;
  EXPECT_TRUE(channel.hasEvent(204, listed));
}

// A filter that keeps everything cannot bring these names back. Near misses show the limits:
// "plugins" is not "Plugin", and ".tidewellish" lacks the dot that ".TIDEWELL.old" has after the
// name, where letter case is ignored.
TEST(Scan, MetadataAndPluginNamesAreAlwaysLeftOut) {
  ChannelFixture channel;
  ASSERT_NE(nullptr, channel.ctx);
  channel.write({{"Plugin/p", "p"},
                 {".TIDEWELL.old/x", "x"},
                 {".tidewellish", "kept"},
                 {"plugins", "kept"}});
  channel.ctx->prepareFilter = keepAll;
  IndexNode *tree = scanTree(channel.ctx, channel.ctx->channelDir.c_str(), "");
  ASSERT_NE(nullptr, tree);
  EXPECT_EQ((std::vector<std::string>{".tidewellish", "plugins"}), pathsOf(tree));
  treeFree(tree);
}

}  // namespace
}  // namespace vz::test
