#include "links.h"

#include <unistd.h>

namespace vz::test {

bool makeLink(const std::string &target, const std::string &linkPath, bool) {
  return symlink(target.c_str(), linkPath.c_str()) == 0;
}

// POSIX removes a link as an entry of its own.
void removeLinksBelow(const std::string &) {}

bool runningUnderWine() { return false; }

}  // namespace vz::test
