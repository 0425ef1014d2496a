// Files and directories as the operating system names them.
#ifndef VEZURU_PLATFORM_FILES_H
#define VEZURU_PLATFORM_FILES_H

namespace vz::platform {

// The separator of file-system paths: '\\' on Windows, '/' on POSIX.
// Channel paths always use '/', whatever the platform.
char pathSeparator();

bool isDirectory(const char *path);
bool fileExists(const char *path);

// Creates one directory level; true on success.
bool makeDirectory(const char *path);

}  // namespace vz::platform

#endif
