// Win32 files and directories.
#include "platform/files.h"

#include <windows.h>

namespace vz::platform {

char pathSeparator() { return '\\'; }

bool isDirectory(const char *path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool fileExists(const char *path) {
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

bool makeDirectory(const char *path) {
  return CreateDirectoryA(path, nullptr) != 0;
}

}  // namespace vz::platform
