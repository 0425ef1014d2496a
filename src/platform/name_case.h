// Whether the file system tells names apart by letter case.
#ifndef VEZURU_PLATFORM_NAME_CASE_H
#define VEZURU_PLATFORM_NAME_CASE_H

namespace vz::platform {

// True on Windows, where "ReadMe.txt" and "README.TXT" name one file; false
// on POSIX, where they are two.
bool fileNamesIgnoreCase();

}  // namespace vz::platform

#endif
