/*
 * Checks the in-memory index tree: inserting, finding, removing and copying nodes, building their
 * paths, and deriving directory checksums from the children. An insert can replace the node it is
 * given and the directories on the way, so the root it returns has to take the place of the old
 * pointer; the fixture's insert() does that and its destructor frees the final root. Checksums are
 * computed only where none is set, which is why several tests build a fresh tree for each case.
 * Expected sums come from small worked weights or from values given for the transmitter.
 */
#include "store/index_tree.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "util/hash_table.h"

namespace vz {
namespace {

// The default mode 3 is the one that leaves a file's weight unchanged. The final 0 lets
// treeNewFile compute the URN hash.
IndexNode *fileNode(std::uint64_t first, std::uint64_t second,
                    unsigned mode = 3, std::int64_t size = 0) {
  return treeNewFile(Checksum{first, second}, mode, size, 0);
}

// Owns a root directory for the length of a test.
class Tree : public testing::Test {
 protected:
  IndexNode *root = treeNewDirectory(nullptr, 0);
  ~Tree() override { treeFree(root); }

  void insert(const char *path, IndexNode *node) {
    // The returned root may be another record than the one passed in, so the old pointer must not
    // be used after the call.
    root = treeInsert(root, path, node);
  }
  // Computes only what is not set yet: a second call after an insert returns the earlier value.
  Checksum refreshed() {
    treeRefreshChecksums(root);
    return root->checksum;
  }
};

void expectChecksum(const Checksum &actual, std::uint64_t first,
                    std::uint64_t second) {
  EXPECT_EQ(actual.first, first);
  EXPECT_EQ(actual.second, second);
}

TEST_F(Tree, EmptyRootRefreshesToDeadBeef) {
  expectChecksum(refreshed(), 0xDEADBEEFull, 0xDEADBEEFull);
}

TEST_F(Tree, OneFileIsWeightedByItsNameHashAndTheFirstPrime) {
  insert("a", fileNode(1, 2, 3));
  // The weight is the name hash times the prime of the position: "a" hashes to 97 and the first
  // prime is 8803, so 97 * 8803 = 853891. The halves 1 and 2 are multiplied by it separately,
  // giving 853891 and 1707782.
  expectChecksum(refreshed(), 853891, 1707782);
}

TEST_F(Tree, ModeOtherThanTheDefaultChangesTheWeight) {
  insert("a", fileNode(1, 2, 7));
  // Mode 7 differs from the default 3 by 4, and 7159 * 4 = 28636 is XORed into the weight: 853891
  // ^ 28636 = 878687. The second half is twice that, 1757374.
  std::int64_t m = 853891 ^ (7159 * 4);
  expectChecksum(refreshed(), static_cast<std::uint64_t>(m),
                 static_cast<std::uint64_t>(2 * m));
}

// An empty directory counts with the default mode of a node that has a
// children array (7) or has none (3), against its own mode 7.
TEST_F(Tree, EmptyDirectoryWeightDependsOnItsChildrenArray) {
  struct Case {
    int capacity;
    std::int32_t weight;
  };
  auto nameHash = static_cast<std::int32_t>(stringHash("d"));
  // With room for 4 children the array exists, the default is 7 and the directory's own mode adds
  // nothing. Without an array the default is 3, and the difference of 4 is XORed in.
  const Case cases[] = {
      {4, nameHash * 8803},
      {0, (nameHash * 8803) ^ (7159 * 4)},
  };
  for (const Case &c : cases) {
    IndexNode *top = treeNewDirectory(nullptr, 1);
    top = treeInsert(top, "d", treeNewDirectory(nullptr, c.capacity));
    treeRefreshChecksums(top);
    // The 32-bit weight is sign-extended before the multiplication, so a negative one fills the
    // upper half with ones; the product then wraps modulo 2^64.
    auto weight = static_cast<std::uint64_t>(static_cast<std::int64_t>(c.weight));
    expectChecksum(top->checksum, 0xDEADBEEFull * weight, 0xDEADBEEFull * weight);
    treeFree(top);
  }
}

TEST_F(Tree, ExcludedChildrenDoNotCountNorAdvanceThePosition) {
  insert("a", fileNode(1, 2, 3));
  insert("b", fileNode(5, 6, 3 | kNodeExcluded));
  Checksum withExcluded = refreshed();
  // The same sum as for "a" alone.
  expectChecksum(withExcluded, 853891, 1707782);

  // A directory whose children are all excluded sums to 0, unlike an empty one, which gets
  // 0xDEADBEEF in both halves.
  IndexNode *onlyExcluded = treeNewDirectory(nullptr, 0);
  onlyExcluded = treeInsert(onlyExcluded, "x", fileNode(5, 6, 0x23));
  treeRefreshChecksums(onlyExcluded);
  expectChecksum(onlyExcluded->checksum, 0, 0);
  treeFree(onlyExcluded);
}

// Files without a checksum count as 0 but take their position, which lets
// one child's weight show alone.
TEST_F(Tree, PositionsBeyondThePrimeTable) {
  struct Case {
    int position;
    std::int32_t weight;
  };
  const Case cases[] = {{198, 609572538}, {199, 1354468911}};
  for (const Case &c : cases) {
    IndexNode *top = treeNewDirectory(nullptr, 0);
    for (int i = 0; i < 200; i++) {
      // Three digits and the NUL. The leading zeros make byte order equal to number order, so
      // child i stands at position i.
      char name[4];
      std::snprintf(name, sizeof name, "%03d", i);
      // With 1 in both halves of one child and 0 elsewhere, the sum is that child's weight itself.
      std::uint64_t half = i == c.position ? 1 : 0;
      top = treeInsert(top, name, fileNode(half, half));
    }
    treeRefreshChecksums(top);
    auto weight = static_cast<std::uint64_t>(static_cast<std::int64_t>(c.weight));
    expectChecksum(top->checksum, weight, weight);
    treeFree(top);
  }
}

// The transmitter's own computation of the same 200 children gives this.
TEST_F(Tree, TwoHundredChildrenMatchTheTransmitter) {
  for (int i = 0; i < 200; i++) {
    char name[4];
    std::snprintf(name, sizeof name, "%03d", i);
    // The first half fills all eight bytes with i + 1, so the products overflow and the sum wraps.
    // The second half has its low 40 bits clear, and they stay clear in the expected result. Every
    // third child, starting with 0, has mode 7 and takes the XOR term.
    std::uint64_t first = static_cast<std::uint64_t>(i + 1) * 0x0101010101010101ull;
    std::uint64_t second = static_cast<std::uint64_t>(i * 7 + 3) << 40;
    insert(name, fileNode(first, second, i % 3 ? 3 : 7));
  }
  expectChecksum(refreshed(), 0xdadadad086d1a116ull, 0x7a595a0000000000ull);
}

// Nested directories, an empty one without children array, a directory of
// excluded files only, a long name (the sampled hash) and a name with a byte
// above 0x7F (signed in the hash): the transmitter computes this root.
TEST_F(Tree, NestedTreeMatchesTheTransmitter) {
  auto md5 = [](const char *text) { return checksumOf(text, std::strlen(text)); };
  auto file = [&](const char *content, unsigned mode) {
    return treeNewFile(md5(content), mode, 1, 0);
  };
  insert("bin/a.exe", file("a.exe", 0x17));
  insert("bin/lib", treeNewDirectory(nullptr, 0));
  insert("bin/x", file("x", 0x23));
  insert("docs/only-excluded/e", file("e", 0x21));
  insert("long-name-of-more-than-sixteen-characters.html", file("long", 0x13));
  // The hex escapes end at 't' and '.', which are not hex digits; a letter from a to f there would
  // become part of the escape.
  insert("\xe9t\xe9.txt", file("ete", 3));
  expectChecksum(refreshed(), 0x61f7d1a40fe38700ull, 0x13a0bd7079f722c9ull);
  expectChecksum(treeFind(root, "docs/only-excluded")->checksum, 0, 0);
}

TEST_F(Tree, SetChecksumsAreKeptAndEmptyOnesComputedAgain) {
  insert("a", fileNode(1, 2, 3));
  Checksum first = refreshed();
  insert("b", fileNode(3, 4, 3));
  // The root kept its checksum through the insert, so the refresh leaves it alone although "b" is
  // new.
  expectChecksum(refreshed(), first.first, first.second);
  // A first half of 0 counts as not set even when the second is 9. Refreshing this file therefore
  // computes it again, and a file without children comes out as 0 in both halves.
  insert("c", fileNode(0, 9, 3));
  EXPECT_EQ(root->checksum.first, first.first);
  IndexNode *c = treeFind(root, "c");
  treeRefreshChecksums(c);
  expectChecksum(c->checksum, 0, 0);
}

TEST_F(Tree, FindSkipsEmptyComponentsAndFollowsDotAndDotDot) {
  insert("a/b", fileNode(1, 1));
  IndexNode *b = treeFind(root, "a/b");
  ASSERT_NE(b, nullptr);
  const char *samePaths[] = {"a//b/", "/a/./b", "a/../a/b", "a/b/."};
  for (const char *path : samePaths) EXPECT_EQ(treeFind(root, path), b) << path;
  EXPECT_EQ(treeFind(root, ""), root);
  EXPECT_EQ(treeFind(root, "//"), root);
  // Going up from the root finds nothing, and neither does going down from a file; ".." after a
  // file leads to its directory.
  EXPECT_EQ(treeFind(root, "../x"), nullptr);
  EXPECT_EQ(treeFind(root, "a/b/c"), nullptr);
  EXPECT_EQ(treeFind(root, "a/b/.."), treeFind(root, "a"));
  EXPECT_EQ(treeFind(root, "A/b"), nullptr);
}

TEST_F(Tree, FindNoCaseTakesTheFirstMatchWhereverItStands) {
  // In byte order "README" sorts before "beta", so a binary search for it would turn the wrong way
  // and miss "readme". The search without case has to look at the children one after another.
  const char *names[] = {"Alpha", "beta", "readme", "zeta"};
  for (const char *name : names) insert(name, fileNode(1, 1));
  IndexNode *readme = treeFind(root, "readme");
  EXPECT_EQ(treeFindNoCase(root, "README"), readme);
  EXPECT_EQ(treeFindNoCase(root, "ALPHA"), treeFind(root, "Alpha"));
  EXPECT_EQ(treeFind(root, "README"), nullptr);
  EXPECT_EQ(treeFindNoCase(root, "gamma"), nullptr);
}

TEST_F(Tree, InsertKeepsChildrenInByteOrderAndGrows) {
  const char *names[] = {"m", "b", "Z", "a", "\xe9", "c", "mm", "B"};
  for (const char *name : names) insert(name, fileNode(1, 1));
  // Bytes are compared unsigned: capitals come before small letters, a prefix before the longer
  // name, and 0xE9 last. As signed characters 0xE9 would come first.
  const char *sorted[] = {"B", "Z", "a", "b", "c", "m", "mm", "\xe9"};
  ASSERT_EQ(root->childCount, 8);
  EXPECT_GE(root->capacity, 8);
  for (int i = 0; i < 8; i++) {
    EXPECT_STREQ(root->children[i]->name, sorted[i]);
    EXPECT_EQ(root->children[i]->parent, root);
  }
}

TEST_F(Tree, InsertReplacesAnExistingNode) {
  insert("a", fileNode(1, 1, 3, 10));
  insert("a", fileNode(2, 2, 3, 20));
  ASSERT_EQ(root->childCount, 1);
  EXPECT_EQ(root->children[0]->size, 20);
  EXPECT_STREQ(root->children[0]->name, "a");
}

TEST_F(Tree, InsertBelowAFileReplacesItByADirectory) {
  insert("x", fileNode(1, 1));
  // "x" cannot stay a file once something lies below it, so a directory takes its place and the
  // file's own data is gone.
  insert("x/y", fileNode(2, 2));
  IndexNode *x = treeFind(root, "x");
  ASSERT_NE(x, nullptr);
  EXPECT_TRUE(treeIsDirectory(x));
  EXPECT_EQ(x->childCount, 1);
  EXPECT_EQ(treeFind(root, "x/y")->parent, x);
  EXPECT_EQ(treePath(treeFind(root, "x/y")), "x/y");
}

TEST_F(Tree, InsertIntoADirectoryWithAChecksumMakesANewRecord) {
  insert("d/a", fileNode(1, 2));
  treeRefreshChecksums(root);
  IndexNode *oldRoot = root;
  Checksum oldRootChecksum = root->checksum;
  Checksum oldD = treeFind(root, "d")->checksum;
  // The new records of the root and "d" carry over the old checksums, although the children have
  // changed.
  insert("d/b", fileNode(3, 4));
  EXPECT_NE(root, oldRoot);
  expectChecksum(root->checksum, oldRootChecksum.first, oldRootChecksum.second);
  IndexNode *d = treeFind(root, "d");
  expectChecksum(d->checksum, oldD.first, oldD.second);
  EXPECT_EQ(d->childCount, 2);
  EXPECT_EQ(d->parent, root);
  // This file was not inserted again; its parent link had to be moved from the old record of "d"
  // to the new one.
  EXPECT_EQ(treeFind(root, "d/a")->parent, d);
  EXPECT_EQ(treeFind(root, "d/b")->parent, d);
}

TEST_F(Tree, InsertRefusesPathsWithoutComponentsOrTooLong) {
  insert("//", fileNode(1, 1));
  // One character above the limit. Both this path and one made of slashes alone leave the tree as
  // it was.
  std::string longPath(kMaxChannelPath + 1, 'a');
  insert(longPath.c_str(), fileNode(1, 1));
  EXPECT_EQ(root->childCount, 0);
}

TEST_F(Tree, RemoveFreesTheSubtreeAndIgnoresMissingPaths) {
  insert("a/b/c", fileNode(1, 1));
  insert("a/d", fileNode(1, 1));
  insert("e", fileNode(1, 1));
  // A missing name in a directory, a path below a file and a missing top-level name all change
  // nothing.
  root = treeRemove(root, "a/x");
  root = treeRemove(root, "e/x");
  root = treeRemove(root, "q");
  EXPECT_EQ(root->childCount, 2);
  EXPECT_EQ(treeFind(root, "a")->childCount, 2);
  root = treeRemove(root, "a/b");
  EXPECT_EQ(treeFind(root, "a/b"), nullptr);
  EXPECT_EQ(treeFind(root, "a/d")->parent, treeFind(root, "a"));
  root = treeRemove(root, "a");
  ASSERT_EQ(root->childCount, 1);
  EXPECT_STREQ(root->children[0]->name, "e");
  // Removing a child closes the gap and clears the slot after the last child.
  EXPECT_EQ(root->children[1], nullptr);
}

TEST_F(Tree, PathsOfRootsChildrenAndUnnamedNodes) {
  // A root without a name prints as "." but is left out of its children's paths; a root that has a
  // name prints that name.
  EXPECT_EQ(treePath(root), ".");
  insert("a/b/c", fileNode(1, 1));
  IndexNode *c = treeFind(root, "a/b/c");
  EXPECT_EQ(treePath(c), "a/b/c");
  EXPECT_EQ(treePath(treeFind(root, "a")), "a");
  EXPECT_EQ(treePathAs(c, "z"), "a/b/z");
  IndexNode *named = treeNewDirectory("top", 0);
  EXPECT_EQ(treePath(named), "top");
  treeFree(named);
}

TEST_F(Tree, CopyIsDeepWithCapacitiesOfItsOwn) {
  insert("d/a", fileNode(1, 2, 5, 7));
  insert("d/e", treeNewDirectory(nullptr, 4));
  insert("f", fileNode(3, 4));
  // The requested capacity holds for the copied root only. Directories below it get room for
  // exactly their children.
  IndexNode *copy = treeCopy(root, 10);
  EXPECT_EQ(copy->capacity, 10);
  EXPECT_EQ(copy->childCount, 2);
  IndexNode *d = treeFind(copy, "d");
  EXPECT_EQ(d->capacity, 2);
  EXPECT_EQ(d->parent, copy);
  EXPECT_NE(d, treeFind(root, "d"));
  IndexNode *a = treeFind(copy, "d/a");
  EXPECT_EQ(a->mode, 5);
  EXPECT_EQ(a->size, 7);
  // A copy does not take over the URN hash, in contrast to the nodes that treeDetachFile and
  // treeLoneFile make.
  EXPECT_EQ(a->urnHash, kNoUrnHash);
  expectChecksum(a->checksum, 1, 2);
  IndexNode *e = treeFind(copy, "d/e");
  // The source had an array for 4 children and the copy has none, so a refresh would give this
  // empty directory another weight than in the original.
  EXPECT_EQ(e->capacity, 0);
  EXPECT_EQ(e->children, nullptr);
  treeFree(copy);
}

// Names are kept in the node's own block, short ones in its padding: every
// length reads back, through inserts, copies and the moves that give a
// node its name.
TEST_F(Tree, NamesOfEveryLengthSurviveInsertCopyAndReplace) {
  std::vector<std::string> names;
  for (std::size_t length : {1, 5, 6, 7, 13, 14, 40, 255}) names.emplace_back(length, 'n');
  // Lengths 14 and 40 both start with 'o' but differ in length, so the names stay distinct. None
  // starts with 'd', so none meets the directory "d".
  for (std::string &name : names) name[0] = static_cast<char>('a' + name.size() % 26);
  for (const std::string &name : names) {
    insert(("d/" + name).c_str(), fileNode(1, 1));
    insert((name + "/x").c_str(), fileNode(2, 2));
  }
  // A directory that a checksum makes a new record keeps its name too.
  treeRefreshChecksums(root);
  // The refresh has set the directory's checksum, so this insert has to rebuild the record of
  // names[4], the 13-character name.
  insert((names[4] + "/y").c_str(), fileNode(3, 3));
  IndexNode *copy = treeCopy(root, 0);
  for (const std::string &name : names) {
    for (IndexNode *tree : {root, copy}) {
      const IndexNode *file = treeFind(tree, ("d/" + name).c_str());
      ASSERT_NE(file, nullptr) << name;
      EXPECT_EQ(file->name, name);
      EXPECT_EQ(treePath(treeFind(tree, (name + "/x").c_str())), name + "/x");
    }
  }
  EXPECT_EQ(treePath(treeFind(root, (names[4] + "/y").c_str())), names[4] + "/y");
  treeFree(copy);
}

TEST_F(Tree, AnInsertedSubtreeKeepsItsParentLinks) {
  IndexNode *sub = treeNewDirectory(nullptr, 2);
  sub = treeInsert(sub, "p", fileNode(1, 1));
  sub = treeInsert(sub, "q/r", fileNode(2, 2));
  IndexNode *placed = nullptr;
  // The subtree's root gets its name here and may move to another block, so the final node is
  // taken from placed and its children must point to that one.
  root = treeInsert(root, "a/sub", sub, &placed);
  ASSERT_NE(placed, nullptr);
  EXPECT_EQ(placed, treeFind(root, "a/sub"));
  EXPECT_EQ(treeFind(root, "a/sub/p")->parent, placed);
  EXPECT_EQ(treePath(treeFind(root, "a/sub/q/r")), "a/sub/q/r");
  // A refused insert also clears placed, so a caller does not go on with the node of an earlier
  // call.
  root = treeInsert(root, "//", fileNode(3, 3), &placed);
  EXPECT_EQ(placed, nullptr);  // refused
}

TEST_F(Tree, ADetachedFileKeepsItsPathAndLeavesAnExactCopy) {
  insert("a/b", treeNewFile(Checksum{1, 2}, 5, 9, 77));
  IndexNode *file = treeFind(root, "a/b");
  treeDetachFile(file);
  EXPECT_EQ(file->parent, nullptr);
  EXPECT_EQ(treePath(file), "a/b");
  const IndexNode *standIn = treeFind(root, "a/b");
  ASSERT_NE(standIn, nullptr);
  EXPECT_NE(standIn, file);
  EXPECT_EQ(standIn->parent, treeFind(root, "a"));
  EXPECT_EQ(standIn->mode, 5);
  EXPECT_EQ(standIn->size, 9);
  EXPECT_EQ(standIn->urnHash, 77);
  expectChecksum(standIn->checksum, 1, 2);
  // The given path is kept letter for letter, doubled and trailing slashes included. The result is
  // a separate node, so both are freed.
  IndexNode *lone = treeLoneFile(file, "x//y/");
  EXPECT_EQ(treePath(lone), "x//y/");
  EXPECT_EQ(lone->urnHash, 77);
  treeFree(lone);
  treeFree(file);
}

TEST(TreeNodes, NewFileComputesItsUrnHash) {
  Checksum abc = checksumOf("abc", 3);
  IndexNode *file = treeNewFile(abc, 3, 3, 0);
  EXPECT_EQ(file->urnHash,
            static_cast<std::int32_t>(stringHash("urn:md5:sE/SPJhQAZByf+EofT+W1g==")));
  EXPECT_FALSE(treeIsDirectory(file));
  // A child count of -1 marks a file; an empty directory has 0.
  EXPECT_EQ(file->childCount, -1);
  treeFree(file);
  // A hash other than 0 is taken as given instead of being computed.
  IndexNode *given = treeNewFile(abc, 0x23, 3, 42);
  EXPECT_EQ(given->urnHash, 42);
  EXPECT_TRUE(treeIsExcluded(given));
  treeFree(given);
  IndexNode *directory = treeNewDirectory("d", 0);
  EXPECT_TRUE(treeIsDirectory(directory));
  EXPECT_EQ(directory->size, -1);
  EXPECT_EQ(directory->mode, 7);
  EXPECT_EQ(directory->children, nullptr);
  treeFree(directory);
}

}  // namespace
}  // namespace vz
