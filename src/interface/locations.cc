/*
 * Builds the property key for a relocated channel path and compares two file-system paths after
 * bringing both to one form. Neither function touches the disk, so links and relative parts are
 * not resolved.
 */
#include "interface/locations.h"

#include "platform/files.h"
#include "platform/name_case.h"
#include "util/text.h"

namespace vz {

namespace {

// Where the separator is '/', "a//b/" becomes "a/b", and "/" alone becomes empty.
std::string normalised(const std::string &path) {
  const char separator = platform::pathSeparator();
  std::string result;
  for (char c : path) {
    if (c == '/') c = separator;
    if (c == separator && !result.empty() && result.back() == separator) continue;
    result += c;
  }
  while (!result.empty() && result.back() == separator) result.pop_back();
  return result;
}

}  // namespace

// For example, "docs/my file.txt" becomes "reloc.docs|my?file.txt".
std::string relocKey(const std::string &path) {
  std::string key = "reloc.";
  for (char c : path) {
    if (c == ' ') c = '?';
    if (c == '/' || c == '\\') c = '|';
    key += c;
  }
  return key;
}

bool samePath(const std::string &a, const std::string &b) {
  std::string first = normalised(a);
  std::string second = normalised(b);
  return platform::fileNamesIgnoreCase() ? textEqualsNoCase(first, second)
                                         : first == second;
}

}  // namespace vz
