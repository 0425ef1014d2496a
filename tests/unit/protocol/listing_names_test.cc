// Which listing paths stay inside the channel directory on every platform.
#include "protocol/listing_names.h"

#include <gtest/gtest.h>

#include <string>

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
  };
  for (const Case &c : cases) {
    EXPECT_EQ(listingPathIsSafe(c.path), c.safe) << '"' << c.path << '"';
  }
}

}  // namespace
}  // namespace vz
