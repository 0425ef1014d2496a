// Symbolic links for tests of what the library does when it meets one.
#ifndef VEZURU_TESTS_LINKS_H
#define VEZURU_TESTS_LINKS_H

#include <string>

namespace vz::test {

// Makes the symbolic link linkPath to target, a path relative to the
// link's directory with '/' between components; directory says what target
// is. True when the link is there afterwards. On Windows this needs the
// right to make links; Wine's CreateSymbolicLinkA reports success and makes
// nothing, so there the link is a Unix one, made by /bin/ln, as a user of
// the Unix side would make it.
bool makeLink(const std::string &target, const std::string &linkPath,
              bool directory);

// Removes every link below directory (never what a link points to), so that
// the directory can be removed whole. Under Wine, where Win32 cannot remove
// a Unix link to a directory, /bin/rm does it.
void removeLinksBelow(const std::string &directory);

// True when the program runs under Wine.
bool runningUnderWine();

}  // namespace vz::test

#endif
