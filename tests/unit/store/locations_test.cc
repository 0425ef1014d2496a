/*
 * Checks how a channel path becomes a relocation key and when two spellings name the same path.
 */
#include "store/locations.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/name_case.h"

namespace vz {
namespace {

TEST(RelocKey, BlanksAndSeparatorsAreReplaced) {
  EXPECT_EQ(relocKey("docs/read me.txt"), "reloc.docs|read?me.txt");
  EXPECT_EQ(relocKey("a\\b "), "reloc.a|b?");
}

TEST(SamePath, NormalisesSeparators) {
  std::string s(1, platform::pathSeparator());
  // Doubled separators collapse and a final one is dropped.
  EXPECT_TRUE(samePath("c" + s + s + "dir" + s + "a.txt" + s, "c/dir/a.txt"));
  EXPECT_FALSE(samePath("c/dir/a.txt", "c/dir/b.txt"));
  // Separators are folded, not ignored: "dir/a.txt" must stay apart from "dira.txt".
  EXPECT_FALSE(samePath("c/dir/a.txt", "c/dira.txt"));
}

TEST(SamePath, LetterCaseCountsOnlyWhereTheFileSystemTellsItApart) {
  EXPECT_EQ(samePath("c/Docs/A.TXT", "c/docs/a.txt"), platform::fileNamesIgnoreCase());
}

}  // namespace
}  // namespace vz
