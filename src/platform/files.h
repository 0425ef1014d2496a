// Files and directories as the operating system names them, and the
// runtime library's file descriptors.
#ifndef VEZURU_PLATFORM_FILES_H
#define VEZURU_PLATFORM_FILES_H

#include <cstdint>
#include <string>
#include <vector>

namespace vz::platform {

// The separator of file-system paths: '\\' on Windows, '/' on POSIX.
// Channel paths always use '/', whatever the platform.
char pathSeparator();

bool isDirectory(const char *path);
bool fileExists(const char *path);

// Creates one directory level; true on success.
bool makeDirectory(const char *path);

// --- Descriptors -----------------------------------------------------------
// Runtime-library descriptors (msvcrt's _open family on Windows, open(2) on
// POSIX), always binary. Every call returns -1 on failure.

enum class OpenMode {
  kRead,    // read-only
  kWrite,   // write-only, created when missing, truncated
  kUpdate,  // read-write, created when missing, not truncated
};
// Files created here are writable.
int openDescriptor(const char *path, OpenMode mode);
int readDescriptor(int fd, void *buffer, int n);    // 0 at end of file
int writeDescriptor(int fd, const void *buffer, int n);
enum class SeekFrom { kStart, kCurrent };
std::int64_t seekDescriptor(int fd, std::int64_t offset, SeekFrom from);
int commitDescriptor(int fd);                       // data to disk: 0
// Written contents are made durable once per batch where the system allows
// it, instead of file by file. A writer calls commitWrittenDescriptor(fd)
// before closing a file it wrote and keeps its path; commitWrittenFiles
// then makes durable, before the point that names them (an index, a
// record), the files at files (one by one) and every file written on the
// file systems that hold directories (once each). POSIX commits nothing at
// close and syncs a file system with syncfs; Windows flushes each file
// through the handle that wrote it (a file that went read-only cannot be
// opened to flush later), so there commitWrittenFiles has nothing left to
// do. 0 / true on success; a path that no longer exists is skipped.
int commitWrittenDescriptor(int fd);
bool commitWrittenFiles(const std::vector<std::string> &files,
                        const std::vector<std::string> &directories);
std::int64_t descriptorLength(int fd);
int descriptorAtEnd(int fd);                        // 1 at end, 0 before
int closeDescriptor(int fd);
// Sets the runtime library's errno of this thread.
void setRuntimeError(int code);

// --- Paths -----------------------------------------------------------------

// True when path itself is a symbolic link (or, on Windows, a reparse point
// such as a junction), whatever it points to.
bool isLink(const char *path);

bool removeFile(const char *path);
bool removeDirectory(const char *path);
// One system rename; fails when newPath exists (as on Windows).
bool renamePath(const char *oldPath, const char *newPath);
// One system rename of the file oldPath that takes the place of the file
// newPath when there is one, so that newPath always names either file whole.
bool replacePath(const char *oldPath, const char *newPath);

// The attributes that the index's mode bits stand for. On POSIX, readOnly is
// "no write permission bit" and hidden and archive are never stored: they
// read as false and setting them has no effect.
struct FileAttributes {
  bool readOnly = false;
  bool hidden = false;
  bool archive = false;
};
bool getAttributes(const char *path, FileAttributes *attributes);
// True where hidden and archive are stored on disk (Windows).
bool storesHiddenAndArchive();
// All false makes the file normal.
bool setAttributes(const char *path, const FileAttributes &attributes);
// Whether path exists with its read / write permission.
bool hasReadPermission(const char *path);
bool hasWritePermission(const char *path);

// The entry names of directory path except "." and "..", in the system's
// order. False when it cannot be listed.
bool listNames(const char *path, std::vector<std::string> *names);
// The last component of path as stored on disk (found by the system's own
// name lookup: case-insensitive on Windows, exact on POSIX). False when
// path does not exist. Costs no listing of the directory where names are
// told apart by case, so that looking up every file of a directory stays
// linear in its size.
bool storedName(const char *path, std::string *name);
// The directory listings made by listNames since the process started, for
// tests that check what a lookup costs.
long listingCount();

}  // namespace vz::platform

#endif
