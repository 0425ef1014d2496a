// Which listing paths stay inside the channel directory on every platform.
#include "protocol/listing_names.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/name_case.h"
#include "store/index_tree.h"

namespace vz {
namespace {

TEST(ListingNames, SafeAndUnsafePaths) {
  struct Case {
    std::string path;
    bool safe;
  } cases[] = {
      {"a", true},
      {"dir/sub/file.txt", true},
      {".hidden", true},
      {"a..b", true},
      {"con2", true},
      {"console", true},
      {"COM10", true},
      {"comX", true},
      {"a//b", true},  // the tree skips the empty component
      {"dir/", true},
      {std::string(259, 'x'), true},
      {std::string(260, 'x'), false},
      {"", false},
      {"/", false},
      {"//", false},
      {"/abs", false},
      {".", false},
      {"..", false},
      {"a/./b", false},
      {"a/../b", false},
      {"C:x", false},
      {"a\\b", false},
      {"a:b", false},
      {"a*b", false},
      {"a?b", false},
      {"a\"b", false},
      {"a<b", false},
      {"a>b", false},
      {"a|b", false},
      {"tab\tname", false},
      {"CON", false},
      {"con", false},
      {"Nul.txt", false},
      {"dir/aux", false},
      {"prn.tar.gz", false},
      {"COM1", false},
      {"lpt9", false},
      {"CONIN$", false},
      {"conout$.x", false},
      {"con .txt", false},
      {"name.", false},
      {"name ", false},
      {"...", false},
      {"COM0", false},
      {"com\xB9", false},
      {"LPT\xB2.txt", false},
      {"lpt\xB3", false},
      {"COM\xB4", true},
      {"CLOCK$", false},
      {"clock$.dat", false},
      {"nul..txt", false},
      {"con  .txt", false},
      // The metadata: in any case, with a suffix, at any depth.
      {".tidewell", false},
      {".tidewell/index.vlm", false},
      {".TIDEWELL/x", false},
      {".TideWell.beta/properties.txt", false},
      {".tidewell./x", false},
      {".tidewell /x", false},
      {"sub/.tidewell/x", false},
      {".tidewellx/x", true},
      {".tidewel/x", true},
      {"tidewell/x", true},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(listingPathIsSafe(c.path), c.safe) << '"' << c.path << '"';
  }
}

// A name in the form of an 8.3 short name may reach another entry where the
// file system makes short names; elsewhere it is a name like any other.
TEST(ListingNames, ShortNameForms) {
  struct Case {
    const char *name;
    bool shortForm;
  } cases[] = {
      {"TIDEWE~1", true},      // ".tidewell" on NTFS
      {"tidewe~1", true},      // looked up without regard to case
      {"PROGRA~1", true},
      {"TIDEWE~1.BET", true},  // ".tidewell.beta"
      {"_TID~AKD", true},      // ".tidewell" under Wine, which hashes
      {"A~1", true},
      {"TI1A2B~1.TXT", true},
      {"~INDEX~1.VLM", true},
      {"~a", false},           // the install's relocation names
      {"~~a.txt", false},
      {"a~", false},
      {"A~1.", false},
      {"NAME~1.TEXT", false},  // extension of four
      {"LONGNAME~1", false},   // base of ten
      {"A~B-C", false},
      {"A~01", false},
      {"AB~CDEF", false},
      {"a~1.b.c", false},
      {"plain.txt", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(looksLikeShortName(c.name), c.shortForm);
    std::string path = std::string("dir/") + c.name;
    if (c.shortForm) {
      EXPECT_EQ(listingPathIsSafe(path), !platform::fileNamesHaveShortAliases());
    }
  }
}

TEST(ListingNames, MetadataNames) {
  for (const char *name : {".tidewell", ".TIDEWELL", ".tidewell.", ".tidewell. .", ".tidewell.x",
                           ".tidewell..", ".Tidewell.beta"}) {
    EXPECT_TRUE(isMetadataName(name)) << name;
  }
  for (const char *name : {"", ".", ".tidewel", ".tidewellx", "x.tidewell", "tidewell"}) {
    EXPECT_FALSE(isMetadataName(name)) << name;
  }
}

// Names that differ only in case are one entry where case is ignored, two
// where it is not.
TEST(ListingNames, CaseCollisions) {
  IndexNode *tree = treeNewDirectory(nullptr, 0);
  tree = treeInsert(tree, "A", treeNewFile(Checksum{1, 2}, 3, 1, 0));
  tree = treeInsert(tree, "docs/readme.txt", treeNewFile(Checksum{1, 2}, 3, 1, 0));
  tree = treeInsert(tree, "docs/sub/x", treeNewFile(Checksum{1, 2}, 3, 1, 0));
  tree = treeInsert(tree, "\xE9t\xE9", treeNewFile(Checksum{1, 2}, 3, 1, 0));  // "été"
  bool ignored = platform::fileNamesIgnoreCase();
  std::string first, second;
  EXPECT_FALSE(findCaseCollision(tree, &first, &second));

  struct Case {
    const char *path;
    bool collides;  // where case is ignored
  } cases[] = {
      {"a", true},
      {"Docs/new.txt", true},
      {"docs/README.TXT", true},
      {"docs/SUB", true},
      {"docs/new.txt", false},
      {"docs/readme.txt", false},  // the entry itself
      {"docs/sub/y", false},
      {"b", false},
      {"\xC9T\xC9", true},  // letters of the Windows code page fold too
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(pathCollidesInCase(tree, c.path), c.collides && ignored);
  }

  tree = treeInsert(tree, "docs/sub/X", treeNewFile(Checksum{1, 2}, 3, 1, 0));
  ASSERT_EQ(findCaseCollision(tree, &first, &second), ignored);
  if (ignored) {
    EXPECT_EQ(first, "docs/sub/X");
    EXPECT_EQ(second, "docs/sub/x");
  }
  treeFree(tree);
}

}  // namespace
}  // namespace vz
