// Relocations through the exports, over a real index file.
#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "platform/name_case.h"
#include "protocol/update_context.h"
#include "store/index_file.h"
#include "store/index_tree.h"
#include "store/properties.h"
#include "temp_dir.h"
#include "test_context.h"

namespace vz {
namespace {

// Each test starts from a saved index that knows one file, docs/a.txt, because vlmSetLocation
// accepts only names it finds as files in the index on disk.
class Locations : public testing::Test {
 protected:
  void SetUp() override {
    ctx = test::openContext(dir.path());
    ASSERT_NE(ctx, nullptr);
    ASSERT_TRUE(platform::makeDirectory(ctx->metaDir.c_str()));
    IndexNode *root = treeNewDirectory(nullptr, 0);
    root = treeInsert(root, "docs/a.txt", treeNewFile(Checksum{1, 2}, 7, 3, 0));
    ASSERT_EQ(indexSave(ctx, root, ctx->indexPath), 0);
    treeFree(root);
  }
  void TearDown() override {
    // With the flag cleared, vlmTermUpdate has no changed properties to write, so the end of a
    // test does not save its relocations.
    ctx->propertiesDirty = 0;
    vlmTermUpdate(ctx);
  }
  std::string local(const std::string &relative) {
    return dir.path() + platform::pathSeparator() + relative;
  }

  test::TempDir dir;
  UpdateContext *ctx = nullptr;
};

TEST_F(Locations, StoredUnderTheRelocationKeyAndFoundWithEitherSeparator) {
  std::string elsewhere = dir.file("elsewhere.txt");
  ASSERT_EQ(vlmSetLocation(ctx, "docs\\a.txt", elsewhere.c_str()), 0);
  // Both separators are stored as '|', so "docs\a.txt" becomes the key "reloc.docs|a.txt" and the
  // lookup with '/' below reaches the same entry.
  EXPECT_EQ(propGet(ctx->properties.get(), "reloc.docs|a.txt", ""), elsewhere);
  EXPECT_EQ(ctx->propertiesDirty, 1);
  ASSERT_NE(vlmGetLocation(ctx, "docs\\a.txt"), nullptr);
  EXPECT_EQ(std::string(vlmGetLocation(ctx, "docs/a.txt")), elsewhere);
}

TEST_F(Locations, TheNaturalPlaceRemovesTheRelocation) {
  ASSERT_EQ(vlmSetLocation(ctx, "docs/a.txt", dir.file("x").c_str()), 0);
  // Where file names ignore case, docs/A.TXT is still the file's own place, so the comparison has
  // to ignore case there too; elsewhere the exact spelling is used.
  std::string natural = platform::fileNamesIgnoreCase()
                            ? local("docs") + platform::pathSeparator() + "A.TXT"
                            : local("docs") + platform::pathSeparator() + "a.txt";
  ASSERT_EQ(vlmSetLocation(ctx, "docs/a.txt", natural.c_str()), 0);
  EXPECT_EQ(vlmGetLocation(ctx, "docs/a.txt"), nullptr);
}

TEST_F(Locations, OnlyFilesOfTheIndexCanBeRelocated) {
  // "docs" is in the index but is a directory, and the second name is not in it at all. Both are
  // refused before the properties are touched, so the flag stays 0.
  EXPECT_EQ(vlmSetLocation(ctx, "docs", dir.file("x").c_str()), -1);
  EXPECT_EQ(vlmSetLocation(ctx, "docs/missing.txt", dir.file("x").c_str()), -1);
  EXPECT_EQ(ctx->propertiesDirty, 0);
}

TEST_F(Locations, RemovingAnAbsentRelocationStillMarksDirty) {
  // A null location asks for removal. Unlike vlmSetProperty with a null value for an absent key,
  // this sets the flag even though nothing was stored.
  EXPECT_EQ(vlmSetLocation(ctx, "docs/a.txt", nullptr), 0);
  EXPECT_EQ(ctx->propertiesDirty, 1);
}

// Names holding '=' or a TAB were cut at that byte in the properties file:
// the relocation was lost and one for the prefix appeared.
TEST_F(Locations, RelocationsOfAnyNameSurviveTheSavedProperties) {
  const std::string names[] = {"docs/a=b.txt", "docs/t\tb.txt", "docs/x y=z"};
  IndexNode *root = treeNewDirectory(nullptr, 0);
  for (const std::string &name : names) {
    root = treeInsert(root, name.c_str(), treeNewFile(Checksum{1, 2}, 7, 3, 0));
  }
  // This replaces the index from SetUp, so the three new names pass the check that a relocated
  // name is a file of the index.
  ASSERT_EQ(indexSave(ctx, root, ctx->indexPath), 0);
  treeFree(root);
  for (const std::string &name : names) {
    ASSERT_EQ(vlmSetLocation(ctx, name.c_str(), dir.file("moved/" + name).c_str()), 0);
  }
  vlmTermUpdate(ctx);  // saves the properties
  // The old context ended with vlmTermUpdate. The new one knows just what was read back from the
  // properties file, which is what the lookups below test.
  ctx = test::openContext(dir.path());
  ASSERT_NE(ctx, nullptr);
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    const char *location = vlmGetLocation(ctx, name.c_str());
    ASSERT_NE(location, nullptr);
    EXPECT_EQ(location, dir.file("moved/" + name));
  }
  // These are the names left when the three are cut at '=', at the TAB and at the blank; none of
  // them may have gained a relocation.
  EXPECT_EQ(vlmGetLocation(ctx, "docs/a"), nullptr);
  EXPECT_EQ(vlmGetLocation(ctx, "docs/t"), nullptr);
  EXPECT_EQ(vlmGetLocation(ctx, "docs/x"), nullptr);
}

TEST_F(Locations, WithoutAnIndexNothingCanBeRelocated) {
  // The context is already open, so the refusal shows that vlmSetLocation depends on the index
  // file at the time of the call.
  std::remove(ctx->indexPath.c_str());
  EXPECT_EQ(vlmSetLocation(ctx, "docs/a.txt", dir.file("x").c_str()), -1);
}

}  // namespace
}  // namespace vz
