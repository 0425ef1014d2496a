/*
 * Checks the list of files to fetch, which is keyed by checksum, and the map that finds local
 * files by checksum. Taking an entry removes it from lookup at once, and after endSweep a walk
 * over the list shows the remaining entries in the order they were added. The trees use one small
 * number for both halves of a checksum, so a case can name a content by that number.
 */
#include "protocol/fetch_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/index_tree.h"

namespace vz {
namespace {

// A tree of files named by their paths, each with the checksum {sum, sum}.
struct Tree {
  explicit Tree(const std::vector<std::pair<const char *, std::uint64_t>> &files) {
    for (const auto &[path, sum] : files) {
      // The third argument is the size, 1 for each file here, which the list's entries give back
      // as size(). An insert returns the root to go on with.
      root = treeInsert(root, path, treeNewFile(Checksum{sum, sum}, 3, 1, 0));
    }
  }
  ~Tree() { treeFree(root); }
  const IndexNode *at(const char *path) { return treeFind(root, path); }
  // Initialised before the constructor's body runs, so the inserts start from an empty directory.
  IndexNode *root = treeNewDirectory(nullptr, 0);
};

std::vector<std::string> paths(const FetchList &list) {
  std::vector<std::string> out;
  for (const FetchEntry &entry : list) out.push_back(entry.path());
  return out;
}

TEST(FetchList, TakenEntriesLeaveTheListInOrderWhenTheSweepEnds) {
  struct Case {
    const char *what;
    std::vector<std::uint64_t> taken;  // checksums taken, in that order
    std::vector<std::string> left;
    std::vector<bool> gotten;          // what take returned
  } cases[] = {
      {"nothing taken", {}, {"a", "d/b", "c"}, {}},
      {"out of order", {3, 1}, {"d/b"}, {true, true}},
      {"an unknown checksum", {9}, {"a", "d/b", "c"}, {false}},
      {"one checksum twice", {2, 2}, {"a", "c"}, {true, false}},
      {"everything", {1, 2, 3}, {}, {true, true, true}},
  };
  // In "one checksum twice" the first take of 2 removes d/b and gives true, the second finds
  // nothing and gives false, and a and c stay.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree({{"a", 1}, {"d/b", 2}, {"c", 3}});
    FetchList list;
    for (const char *path : {"a", "d/b", "c"}) EXPECT_TRUE(list.add(tree.at(path), nullptr, 0));
    std::vector<bool> gotten;
    for (std::uint64_t sum : c.taken) {
      gotten.push_back(list.take(Checksum{sum, sum}));
      EXPECT_EQ(list.find(Checksum{sum, sum}), nullptr);  // gone from the index at once
    }
    list.endSweep();
    EXPECT_EQ(paths(list), c.left);
    EXPECT_EQ(gotten, c.gotten);
    // The sweep may move entries, so lookup has to give the address where each one stands now.
    for (const FetchEntry &entry : list) EXPECT_EQ(list.find(entry.checksum()), &entry);
  }
}

TEST(FetchList, KeepsOneEntryPerChecksum) {
  Tree tree({{"a", 1}, {"b", 1}, {"c", 2}});
  FetchList list;
  EXPECT_TRUE(list.add(tree.at("a"), nullptr, 64));
  EXPECT_FALSE(list.add(tree.at("b"), nullptr, 0));
  EXPECT_TRUE(list.add(tree.at("c"), nullptr, 0));
  EXPECT_EQ(paths(list), (std::vector<std::string>{"a", "c"}));
  const FetchEntry *first = list.find(Checksum{1, 1});
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->path(), "a");
  // The refused add of b came with offset 0; the entry keeps the 64 it was added with.
  EXPECT_EQ(first->offset, 64);
  EXPECT_EQ(first->size(), 1);
}

// Enough entries to grow the index several times, taken in part.
TEST(FetchList, FindsEveryEntryOfALargeList) {
  std::vector<std::pair<std::string, std::uint64_t>> names;
  for (std::uint64_t i = 1; i <= 5000; i++) names.emplace_back("f" + std::to_string(i), i);
  // These pointers refer to the strings in names, so names must be complete first: growing it
  // would move the strings.
  std::vector<std::pair<const char *, std::uint64_t>> files;
  for (const auto &[name, sum] : names) files.emplace_back(name.c_str(), sum);
  Tree tree(files);
  FetchList list;
  for (const auto &[name, sum] : files) {
    ASSERT_TRUE(list.add(tree.at(name), nullptr, 0));
  }
  // Takes the 2500 odd checksums, so exactly the even ones must still be found after the sweep.
  for (std::uint64_t sum = 1; sum <= 5000; sum += 2) {
    ASSERT_TRUE(list.take(Checksum{sum, sum}));
  }
  list.endSweep();
  ASSERT_EQ(list.size(), 2500u);
  for (std::uint64_t sum = 1; sum <= 5000; sum++) {
    const FetchEntry *entry = list.find(Checksum{sum, sum});
    ASSERT_EQ(entry != nullptr, sum % 2 == 0) << sum;
    if (entry != nullptr) {
      EXPECT_EQ(entry->path(), "f" + std::to_string(sum));
    }
  }
}

TEST(LocalByChecksum, TheFirstFileInChildOrderWins) {
  // The insertion order differs from the expected winners: b/x goes in before a/y, and c before
  // a/z, yet the files under a win. Being nearer the root gives c no advantage either.
  Tree tree({{"b/x", 1}, {"a/y", 1}, {"c", 2}, {"a/z", 2}, {"d", 0}});
  NodesByChecksum local = localByChecksumBuild(tree.root);
  EXPECT_EQ(local.find(Checksum{1, 1}), tree.at("a/y"));
  EXPECT_EQ(local.find(Checksum{2, 2}), tree.at("a/z"));
  EXPECT_EQ(local.find(Checksum{0, 0}), nullptr);  // no checksum: not a local copy
  EXPECT_EQ(local.find(Checksum{3, 3}), nullptr);
  EXPECT_EQ(localByChecksumBuild(nullptr).count(), 0u);
}

}  // namespace
}  // namespace vz
