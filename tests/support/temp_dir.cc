/*
 * Makes a uniquely named directory under the system's temporary directory and removes it, with all
 * it holds, at destruction. Clean-up goes in a fixed order: links, then write permission, then the
 * tree. The file helpers work in binary, so tests compare exact bytes on every platform.
 */
#include "temp_dir.h"

#include "links.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace vz::test {

namespace {

// Separates directories made within one clock tick; the clock value in the name separates runs,
// since this starts at 0 in each process.
std::atomic<int> counter{0};

}  // namespace

TempDir::TempDir() {
  const testing::TestInfo *info =
      testing::UnitTest::GetInstance()->current_test_info();
  // Outside a running test there is no test info, and the name falls back to "test".
  std::string name = info != nullptr ? info->name() : "test";
  for (char &c : name) {
    // A parameterized test's name holds a slash: "Name/0" becomes "Name_0" instead of a nested
    // directory.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  fs::path dir = fs::temp_directory_path() /
                 ("vezuru-" + name + "-" + std::to_string(stamp) + "-" +
                  std::to_string(counter++));
  fs::create_directories(dir);
  path_ = dir.make_preferred().string();
}

TempDir::~TempDir() {
  // A link must go as itself before the tree is walked.
  removeLinksBelow(path_);
  std::error_code ignored;
  // Read-only files must become writable before Windows lets them go.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add,
                    ignored);
  }
  fs::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string &relative) const {
  // relative must not be absolute, since joining an absolute path would drop path_.
  return (fs::path(path_) / fs::path(relative)).make_preferred().string();
}

std::string separator() {
  return std::string(1, static_cast<char>(fs::path::preferred_separator));
}

void writeFile(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool exists(const std::string &path) {
  std::error_code ignored;
  // With an error code, a path that cannot be examined counts as absent instead of throwing.
  return fs::exists(path, ignored);
}

}  // namespace vz::test
