// POSIX files and directories.
#include "platform/files.h"

#include <sys/stat.h>

namespace vz::platform {

char pathSeparator() { return '/'; }

bool isDirectory(const char *path) {
  struct stat status;
  return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

bool fileExists(const char *path) {
  struct stat status;
  return stat(path, &status) == 0;
}

bool makeDirectory(const char *path) { return mkdir(path, 0777) == 0; }

}  // namespace vz::platform
