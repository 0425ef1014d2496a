/*
 * Checks the binary form of an index tree in both directions, by comparing saved bytes with
 * strings built by hand and by loading whole, damaged and older files. The fixture opens an update
 * context on a temporary directory, and the tests save and load through one path there, while the
 * context's callback collects events in a vector. Loading yields a tree that the caller frees, or
 * null. Further tests cover how a save replaces the old file, which trees are refused before
 * writing, and the printed listing.
 */
#include "store/index_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/fault_file_system.h"
#include "event_log.h"
#include "protocol/update_context.h"
#include "store/file_utils.h"
#include "temp_dir.h"
#include "util/hash_table.h"

namespace vz {
namespace {

using test::Event;

// Takes ints so that values above 0x7F can stand in the braces; each one is narrowed to a single
// byte.
std::string bytesOf(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values) bytes.push_back(static_cast<char>(v));
  return bytes;
}

std::string u64Bytes(std::uint64_t v) {
  std::string bytes;
  // The highest byte goes first (shift 56 for i = 0), which is the order the index file uses: 3
  // becomes seven zero bytes and then 3.
  for (int i = 0; i < 8; i++) bytes.push_back(static_cast<char>(v >> (56 - 8 * i)));
  return bytes;
}

// The version-11 header of a tree whose root checksum is not set.
std::string header() {
  // Four bytes of magic, four of version and a two-byte length come first. The length 32 is that
  // of the URN text: 8 characters of "urn:md5:" and 24 of base64 for the 16 checksum bytes.
  return bytesOf({0xCA, 0xFE, 0xBE, 0xEF, 0, 0, 0, 11, 0, 32}) +
         "urn:md5:AAAAAAAAAAAAAAAAAAAAAA==" + std::string(12, '\xff');
}

// Holds the context, the tree under test and the events of one test. The context keeps a pointer
// to the events vector for its callback, so the vector must outlive it; TearDown ends the context
// before the members are destroyed.
class IndexFile : public testing::Test {
 protected:
  void SetUp() override {
    UpdateParams params{};
    params.directory = dir.path().c_str();
    params.callback = test::recordEvents;
    params.userData = &events;
    ctx = vlmInitUpdate(&params);
    ASSERT_NE(ctx, nullptr);
    path = dir.file("index.vlm");
  }
  void TearDown() override {
    treeFree(tree);
    vlmTermUpdate(ctx);
  }

  // The bytes indexSave writes for tree.
  std::string saved(const IndexNode *node) {
    // A failed save is only noted with EXPECT, so the bytes returned are then whatever the path
    // held before.
    EXPECT_EQ(indexSave(ctx, node, path), 0);
    return test::readFile(path);
  }
  // Overwrites the same file that saved() uses. The caller owns the result and must free it; null
  // means that the bytes were refused.
  IndexNode *loaded(const std::string &bytes) {
    test::writeFile(path, bytes);
    return indexLoad(ctx, path);
  }

  test::TempDir dir;
  std::vector<Event> events;
  UpdateContext *ctx = nullptr;
  std::string path;
  IndexNode *tree = treeNewDirectory(nullptr, 0);
};

TEST_F(IndexFile, EmptyRootBytes) {
  // A directory record is a kind byte 0, a two-byte mode (7) and a two-byte child count.
  EXPECT_EQ(saved(tree), header() + bytesOf({0, 0, 7, 0, 0}));
}

TEST_F(IndexFile, RootWithOneFileBytes) {
  tree = treeInsert(tree, "a", treeNewFile(Checksum{0x0102030405060708ull, 0x1112131415161718ull},
                                           0x13, 0x123456789A, 0x7F000001));
  // A file record is a kind byte 1, a two-byte mode, the size in 8 bytes, the URN hash in 4, a
  // checksum kind byte 1 and the two checksum halves. The name is not part of it: its two-byte
  // length and its characters follow the record.
  std::string file = bytesOf({1, 0, 0x13}) + u64Bytes(0x123456789A) +
                     bytesOf({0x7F, 0, 0, 1, 1}) + u64Bytes(0x0102030405060708ull) +
                     u64Bytes(0x1112131415161718ull);
  EXPECT_EQ(saved(tree), header() + bytesOf({0, 0, 7, 0, 1}) + file + bytesOf({0, 1, 'a'}));
}

TEST_F(IndexFile, HeaderCarriesTheRootChecksumAsItIs) {
  treeRefreshChecksums(tree);
  std::string bytes = saved(tree);
  // The URN starts at byte 10, after 4 + 4 + 2 bytes. A refreshed empty root has 0xDEADBEEF in
  // both halves, so the base64 text encodes 00 00 00 00 DE AD BE EF twice.
  EXPECT_EQ(bytes.substr(10, 32), "urn:md5:AAAAAN6tvu8AAAAA3q2+7w==");
}

// Compares the trees node by node. A file has childCount -1, so the first check also stops when a
// file meets a directory, before children are touched. Directory checksums are not stored in their
// records, so those of the loaded tree must be unset even where the saved tree had one.
void expectSameTree(const IndexNode *a, const IndexNode *b) {
  ASSERT_EQ(a->childCount, b->childCount);
  EXPECT_EQ(a->mode, b->mode);
  EXPECT_EQ(a->size, b->size);
  if (!treeIsDirectory(a)) {
    EXPECT_TRUE(checksumEquals(a->checksum, b->checksum));
    EXPECT_EQ(a->urnHash, b->urnHash);
    return;
  }
  EXPECT_FALSE(checksumIsSet(b->checksum));
  for (int i = 0; i < a->childCount; i++) {
    EXPECT_STREQ(a->children[i]->name, b->children[i]->name);
    EXPECT_EQ(b->children[i]->parent, b);
    expectSameTree(a->children[i], b->children[i]);
  }
}

TEST_F(IndexFile, ReadingBackGivesTheSameTree) {
  tree = treeInsert(tree, "bin/tool.exe", treeNewFile(checksumOf("x", 1), 0x17, 1, 0));
  // 5000000000 does not fit in 32 bits, so the size has to survive in full; 77 is a given URN hash
  // that must come back unchanged.
  tree = treeInsert(tree, "bin/readme", treeNewFile(checksumOf("y", 1), 0x29, 5000000000LL, 77));
  tree = treeInsert(tree, "docs/empty", treeNewDirectory(nullptr, 4));
  tree = treeInsert(tree, "z", treeNewFile(checksumOf("z", 1), 3, 0, 0));
  saved(tree);
  IndexNode *back = indexLoad(ctx, path);
  ASSERT_NE(back, nullptr);
  expectSameTree(tree, back);
  IndexNode *empty = treeFind(back, "docs/empty");
  // Capacities are not stored: a loaded directory gets room for exactly the children it has, and
  // an empty one gets no array although it was saved with room for 4. This matters to
  // treeRefreshChecksums, where the weight of an empty directory depends on that array.
  EXPECT_EQ(empty->capacity, 0);
  EXPECT_EQ(empty->children, nullptr);
  EXPECT_EQ(treeFind(back, "bin")->capacity, 2);
  treeFree(back);
  EXPECT_TRUE(events.empty());
}

TEST_F(IndexFile, DirectoryModesAreNotKept) {
  // The stored mode 0x21 is read past and the directory gets 7, unlike files, which keep their
  // stored mode.
  IndexNode *back = loaded(header() + bytesOf({0, 0, 0x21, 0, 0}));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->mode, 7);
  treeFree(back);
}

TEST_F(IndexFile, ZeroUrnHashIsComputedAgain) {
  Checksum abc = checksumOf("abc", 3);
  // The four zero bytes before the checksum kind are the URN hash. Zero counts as not given, so
  // the loader hashes the URN text of the checksum, as treeNewFile does.
  std::string file = bytesOf({1, 0, 3}) + u64Bytes(3) + bytesOf({0, 0, 0, 0, 1}) +
                     u64Bytes(abc.first) + u64Bytes(abc.second);
  IndexNode *back = loaded(header() + file);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->urnHash, static_cast<std::int32_t>(stringHash("urn:md5:sE/SPJhQAZByf+EofT+W1g==")));
  treeFree(back);
}

TEST_F(IndexFile, UnreadableFilesLoadAsNoneWithoutAnEvent) {
  // A valid record, so that a case built on it fails only through the part it changes.
  std::string aFile = bytesOf({1, 0, 3}) + u64Bytes(1) + bytesOf({0, 0, 0, 1, 1}) +
                      u64Bytes(1) + u64Bytes(2);
  auto rootWith = [&](const std::string &child, const std::string &name) {
    return header() + bytesOf({0, 0, 7, 0, 1}) + child + bytesOf({0, static_cast<int>(name.size())}) + name;
  };
  struct Case {
    const char *what;
    std::string bytes;
  };
  // Each entry breaks one rule of the format. The counts are 0x8000 = 32768, one above the limit,
  // and 0x7FFF = 32767, allowed but followed by a single record. Names are refused when empty, "."
  // or "..", or when they contain a separator or a NUL, since a path built from them would not
  // mean one entry of its directory.
  const Case cases[] = {
      {"empty file", ""},
      {"other magic", bytesOf({0xCA, 0xFE, 0xBA, 0xBE, 0, 0, 0, 11, 0, 0})},
      {"version 7", bytesOf({0xCA, 0xFE, 0xBE, 0xEF, 0, 0, 0, 7, 0, 0, 7, 0, 0})},
      {"node kind 2", header() + bytesOf({2, 0, 7, 0, 0})},
      {"checksum kind 2", rootWith(bytesOf({1, 0, 3}) + u64Bytes(1) + bytesOf({0, 0, 0, 1, 2}) +
                                       u64Bytes(1) + u64Bytes(2), "a")},
      {"fewer children than counted", header() + bytesOf({0, 0, 7, 0, 2}) + aFile + bytesOf({0, 1, 'a'})},
      {"child count above 32767", header() + bytesOf({0, 0, 7, 0x80, 0}) + std::string(70000, '\0')},
      {"huge count in a short file", header() + bytesOf({0, 0, 7, 0x7F, 0xFF}) + aFile},
      {"name ..", rootWith(aFile, "..")},
      {"name .", rootWith(aFile, ".")},
      {"empty name", rootWith(aFile, "")},
      {"name with a slash", rootWith(aFile, "a/b")},
      {"name with the path separator", rootWith(aFile, ".." + test::separator() + "x")},
      {"name with a NUL", rootWith(aFile, std::string("a\0b", 3))},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(loaded(c.bytes), nullptr) << c.what;
  }
  // indexLoad gives no event for damaged content; vlmPrintIndex adds its own 1012 in that case.
  EXPECT_TRUE(events.empty());
}

TEST_F(IndexFile, EveryTruncationIsRefused) {
  tree = treeInsert(tree, "d/e/f", treeNewFile(Checksum{5, 6}, 3, 9, 0));
  tree = treeInsert(tree, "g", treeNewFile(Checksum{7, 8}, 3, 9, 0));
  std::string whole = saved(tree);
  // Every proper prefix is tried, from the empty file to one byte short. Bytes after a complete
  // tree, however, are ignored.
  for (std::size_t length = 0; length < whole.size(); length++) {
    EXPECT_EQ(loaded(whole.substr(0, length)), nullptr) << length;
  }
  IndexNode *back = loaded(whole + "trailing bytes");
  EXPECT_NE(back, nullptr);
  treeFree(back);
}

// Nesting as deep as a 511-character path allows is read; deeper is not.
TEST_F(IndexFile, NestingBeyondTheLongestPathIsRefused) {
  // Builds depth directories inside each other around an empty one. The records open from the
  // outside in, and the names close from the inside out, because a name follows the whole record
  // of its child.
  auto nested = [](int depth) {
    std::string opening, closing;
    for (int i = 0; i < depth; i++) {
      opening += bytesOf({0, 0, 7, 0, 1});
      closing += bytesOf({0, 1, 'a'});
    }
    return header() + opening + bytesOf({0, 0, 7, 0, 0}) + closing;
  };
  IndexNode *deepest = loaded(nested(kMaxTreeDepth));
  ASSERT_NE(deepest, nullptr);
  // n one-letter components joined by slashes take 2n - 1 characters, so the 511-character limit
  // is met by 256 levels.
  std::string longest = "a";
  for (int i = 1; i < kMaxTreeDepth; i++) longest += "/a";
  EXPECT_EQ(longest.size(), static_cast<std::size_t>(kMaxChannelPath));
  EXPECT_NE(treeFind(deepest, longest.c_str()), nullptr);
  treeFree(deepest);
  EXPECT_EQ(loaded(nested(kMaxTreeDepth + 1)), nullptr);
  // Depth has to be checked on the way down; a reader that recursed through all 100000 levels
  // first could exhaust the stack.
  EXPECT_EQ(loaded(nested(100000)), nullptr);
}

TEST_F(IndexFile, OldVersionFourIsRead) {
  // The halves are the MD5 digest of "abc" with each group of 8 bytes read in little-endian order:
  // 90 01 50 98 3C D2 4F B0 becomes 0xB04FD23C98500190.
  std::string file = bytesOf({0xFF, 0xFF}) + u64Bytes(0xB04FD23C98500190ull) +
                     u64Bytes(0x727FE1287D3F96D6ull);
  // In this version a name comes before its record. A directory gives its child count where a file
  // has 0xFFFF, and a file ends with one more byte: 1 for "a" adds the excluded bit 0x20 to mode
  // 3, 0 for "p" leaves 3. Size and URN hash are absent, so the size is 0 and the hash is
  // computed.
  std::string bytes = bytesOf({0xCA, 0xFE, 0xBE, 0xEF, 0, 0, 0, 4, 0, 2}) +
                      bytesOf({0, 1, 'a'}) + file + bytesOf({1}) +
                      bytesOf({0, 1, 'd'}) + bytesOf({0, 1}) + bytesOf({0, 1, 'p'}) + file + bytesOf({0});
  IndexNode *back = loaded(bytes);
  ASSERT_NE(back, nullptr);
  IndexNode *a = treeFind(back, "a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->mode, 0x23);
  EXPECT_EQ(a->size, 0);
  EXPECT_EQ(a->urnHash, static_cast<std::int32_t>(stringHash("urn:md5:sE/SPJhQAZByf+EofT+W1g==")));
  IndexNode *p = treeFind(back, "d/p");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->mode, 3);
  EXPECT_EQ(p->parent, treeFind(back, "d"));
  treeFree(back);
  EXPECT_EQ(loaded(bytes.substr(0, bytes.size() - 1)), nullptr);
}

TEST_F(IndexFile, LoadAndSaveReportTheirFailures) {
  std::string missing = dir.file("missing.vlm");
  EXPECT_EQ(indexLoad(ctx, missing), nullptr);
  std::string nowhere = dir.file("no/such/dir/index.vlm");
  EXPECT_EQ(indexSave(ctx, tree, nowhere), -1);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].code, 1024);
  EXPECT_EQ(events[0].message, missing);
  EXPECT_EQ(events[1].code, 1011);
  // The event names the index path that was asked for, not the temporary file.
  EXPECT_EQ(events[1].message, nowhere);
}

// A save writes a temporary file and renames it over the index: failing at
// either change leaves the old index whole, and the leftover of a crash is
// neither read nor in the way of the next save.
TEST_F(IndexFile, ASaveReplacesTheIndexWholeOrNotAtAll) {
  std::string old = saved(tree);
  IndexNode *bigger = treeInsert(treeNewDirectory(nullptr, 0), "a",
                                 treeNewFile(Checksum{1, 2}, 3, 4, 0));
  // The first change is writing the temporary file (1011), the second is the rename (1016).
  for (int failAt : {1, 2}) {
    SCOPED_TRACE(failAt);
    events.clear();
    {
      // The inner block ends the life of the fault file system before the checks read the index.
      platform::FaultFileSystem faults;
      faults.failAt(failAt);
      EXPECT_EQ(indexSave(ctx, bigger, path), -1);
    }
    EXPECT_EQ(test::readFile(path), old);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, failAt == 1 ? 1011 : 1016);
    EXPECT_EQ(events[0].message, path);
  }
  std::string temporary = temporaryPathFor(path.c_str());
  EXPECT_EQ(temporary, dir.file("index.tmp"));
  // A half-written leftover: the load still finds the old empty tree, and the next save writes
  // over the leftover and renames it away.
  test::writeFile(temporary, "half an ind");
  IndexNode *back = indexLoad(ctx, path);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->childCount, 0);
  treeFree(back);
  EXPECT_EQ(indexSave(ctx, bigger, path), 0);
  EXPECT_FALSE(test::exists(temporary));
  back = indexLoad(ctx, path);
  ASSERT_NE(back, nullptr);
  EXPECT_NE(treeFind(back, "a"), nullptr);
  treeFree(back);
  treeFree(bigger);
}

TEST_F(IndexFile, AFailedWriteOfTheTreeIsReported) {
  test::writeFile(path, "");
  // The handle is open for reading only, so the writes fail and indexWrite has to pass that on.
  IoHandle *readOnly = ioOpenFile(openRead(path.c_str()));
  EXPECT_EQ(indexWrite(tree, readOnly), -1);
  ioClose(readOnly);
}

// A tree that the reader would refuse is never written: an index that
// cannot be read back would fail every later run.
TEST_F(IndexFile, NamesTheReaderRefusesAreNotWritten) {
  for (const char *name : {"..", "."}) {
    SCOPED_TRACE(name);
    IndexNode *bad = treeNewDirectory(nullptr, 0);
    // treeInsert accepts these components as plain names, whereas treeFind follows them. The bad
    // name stands one level down, so a check of the root's children alone would miss it.
    bad = treeInsert(bad, (std::string("a/") + name + "/x").c_str(),
                     treeNewFile(Checksum{1, 2}, 3, 1, 0));
    test::writeFile(path, "");
    IoHandle *out = ioOpenFile(openWrite(path.c_str()));
    EXPECT_EQ(indexWrite(bad, out), -1);
    ioClose(out);
    // The file is still empty, header included, so the names are checked before any byte goes out.
    EXPECT_EQ(test::readFile(path), "");
    treeFree(bad);
  }
}

TEST_F(IndexFile, PrintedIndex) {
  // The letters follow the mode bits from low to high: 0x1B = 1 + 2 + 8 + 16 prints "rw-ha-" and
  // 0x21 = 1 + 32 prints "r----e". Only the low 32 bits of the size are printed, signed, so
  // 0x100000005 shows as 5 and -2 stays -2. A name too long for the column gets no dots.
  tree = treeInsert(tree, "docs/readme.txt", treeNewFile(checksumOf("abc", 3), 0x1B, -2, 0));
  tree = treeInsert(tree, "docs/a-name-that-is-longer-than-the-column",
                    treeNewFile(Checksum{0, 0}, 0x21, 0x100000005LL, 0));
  // The context owns the tree from here on; clearing the pointer keeps TearDown from freeing it a
  // second time.
  ctx->index.reset(tree);
  tree = nullptr;
  testing::internal::CaptureStdout();
  vlmPrintIndex(ctx);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed,
            "/.............................. rwx---\n"
            " docs/......................... rwx---\n"
            "  a-name-that-is-longer-than-the-column  r----e urn:md5:AAAAAAAAAAAAAAAAAAAAAA== 5\n"
            "  readme.txt .................. rw-ha- urn:md5:sE/SPJhQAZByf+EofT+W1g== -2\n");
}

TEST_F(IndexFile, PrintLoadsTheIndexOrSaysThereIsNone) {
  testing::internal::CaptureStdout();
  vlmPrintIndex(ctx);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "NULL index\n");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, 1024);

  // A damaged index is a failure the caller hears of, not only a line.
  ASSERT_EQ(makeDirectory(ctx->metaDir.c_str()), 0);
  test::writeFile(ctx->indexPath, "not an index");
  testing::internal::CaptureStdout();
  vlmPrintIndex(ctx);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "NULL index\n");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].code, 1012);
  EXPECT_EQ(events[1].message, ctx->indexPath);

  ASSERT_EQ(indexSave(ctx, tree, ctx->indexPath), 0);
  testing::internal::CaptureStdout();
  vlmPrintIndex(ctx);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "/.............................. rwx---\n");
  // The index loaded for printing stays in the context.
  EXPECT_NE(ctx->index.get(), nullptr);
}

}  // namespace
}  // namespace vz
