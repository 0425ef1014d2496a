// Whether the file system tells names apart by letter case, and which other
// spellings of a name it resolves to the same entry.
#ifndef VEZURU_PLATFORM_NAME_CASE_H
#define VEZURU_PLATFORM_NAME_CASE_H

#include <string>
#include <string_view>

namespace vz::platform {

// True on Windows, where "ReadMe.txt" and "README.TXT" name one file; false
// on POSIX, where they are two.
bool fileNamesIgnoreCase();

// name as the file system compares it when it ignores case: two names that
// give the same text name one entry. Where case matters, name unchanged.
// Letters beyond ASCII fold as the system's code page says.
std::string foldedFileName(std::string_view name);

// True where an entry can also be reached by a generated 8.3 short name
// (Windows: "TIDEWE~1" for ".tidewell"); false on POSIX, which has none.
bool fileNamesHaveShortAliases();

// The 8.3 short name that the file system gave the last component of path
// (an existing entry) in *name: true, or false when it gave none (POSIX,
// or a volume that makes none).
bool generatedShortName(const char *path, std::string *name);

}  // namespace vz::platform

#endif
