#include "protocol/fetch_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace vz {
namespace {

// The paths of the list, in order.
std::vector<std::string> paths(PtrVector *list) {
  std::vector<std::string> out;
  for (int i = 0; i < vecCount(list); i++) {
    out.emplace_back(static_cast<const FetchEntry *>(vecAt(list, i))->path);
  }
  return out;
}

TEST(FetchListSweep, TakenEntriesLeaveTheListInOrderWhenTheSweepEnds) {
  struct Case {
    const char *what;
    std::vector<std::uint64_t> taken;  // checksums taken, in that order
    std::vector<std::string> left;
    std::vector<std::string> gotten;   // paths that take returned ("" for null)
  } cases[] = {
      {"nothing taken", {}, {"a", "b", "c", "dup1", "dup2"}, {}},
      {"out of order", {3, 1}, {"b", "dup1", "dup2"}, {"c", "a"}},
      {"an unknown checksum", {9}, {"a", "b", "c", "dup1", "dup2"}, {""}},
      // Two entries of one checksum: the first goes, once.
      {"a shared checksum", {4, 4}, {"a", "b", "c", "dup2"}, {"dup1", ""}},
      {"everything", {1, 2, 3, 4}, {"dup2"}, {"a", "b", "c", "dup1"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PtrVector *list = fetchListCreate();
    const std::pair<const char *, std::uint64_t> entries[] = {
        {"a", 1}, {"b", 2}, {"c", 3}, {"dup1", 4}, {"dup2", 4}};
    for (const auto &[path, sum] : entries) {
      vecAppend(list, fetchEntryNew(path, Checksum{sum, sum}, 1, nullptr, 0));
    }
    std::vector<std::string> gotten;
    {
      FetchListSweep sweep(list);
      for (std::uint64_t sum : c.taken) {
        void *entry = sweep.take(Checksum{sum, sum});
        gotten.emplace_back(entry != nullptr ? static_cast<FetchEntry *>(entry)->path : "");
        std::free(entry);
      }
    }
    EXPECT_EQ(paths(list), c.left);
    EXPECT_EQ(gotten, c.gotten);
    vecDestroy(list);
  }
}

}  // namespace
}  // namespace vz
