// Files and directories as the operating system names them, and the
// runtime library's file descriptors.
//
// Every call goes through one FileSystem: the platform's own (the posix or
// win32 backend) unless a test or fuzzer has put another in its place (an
// in-memory one, or a wrapper that injects faults). The free functions below
// are the core's way in; they forward to fileSystem().
#ifndef VEZURU_PLATFORM_FILES_H
#define VEZURU_PLATFORM_FILES_H

#include <cstdint>
#include <string>
#include <vector>

namespace vz::platform {

// The separator of file-system paths: '\\' on Windows, '/' on POSIX.
// Channel paths always use '/', whatever the platform.
char pathSeparator();

enum class OpenMode {
  kRead,    // read-only
  kWrite,   // write-only, created when missing, truncated
  kUpdate,  // read-write, created when missing, not truncated
};
enum class SeekFrom { kStart, kCurrent };

// The attributes that the index's mode bits stand for. On POSIX, readOnly is
// "no write permission bit" and hidden and archive are never stored: they
// read as false and setting them has no effect.
struct FileAttributes {
  bool readOnly = false;
  bool hidden = false;
  bool archive = false;
};

// What stands at a path, the path's last component not followed when it is
// a link (on Windows a reparse point such as a junction counts as a link).
enum class EntryKind { kMissing, kFile, kDirectory, kLink };

// Why a path operation failed. Each backend maps its system's error codes
// to these in one function.
enum class FileError {
  kNone,         // success
  kNotFound,     // the path or a directory on the way does not exist
  kExists,       // the new name is taken
  kDenied,       // permission, a read-only file, or a file in use
  kNotEmpty,     // a directory that still has entries
  kNotDirectory, // a directory was needed
  kNoSpace,      // the disk is full
  kRefused,      // a test's fault wrapper failed the change on purpose
  kOther,
};

// The operations the core needs of a file system. Paths are in the
// platform's own form (see pathSeparator).
//
// Threads: the posix and win32 backends may be called from any thread;
// other implementations say what they allow. Descriptors follow the runtime
// library's conventions: -1 on failure with errno set.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual bool isDirectory(const char *path) = 0;
  virtual bool exists(const char *path) = 0;
  // True when path itself is a symbolic link (or, on Windows, a reparse
  // point such as a junction), whatever it points to.
  virtual bool isLink(const char *path) = 0;
  // What isLink, isDirectory and exists together tell, found with one
  // lookup where the system allows it.
  virtual EntryKind entryKind(const char *path);
  virtual FileError getAttributes(const char *path, FileAttributes *attributes) = 0;
  // True where hidden and archive are stored on disk (Windows).
  virtual bool storesHiddenAndArchive() = 0;
  // Whether path exists with its read / write permission.
  virtual bool hasReadPermission(const char *path) = 0;
  virtual bool hasWritePermission(const char *path) = 0;
  // The entry names of directory path except "." and "..", in the system's
  // order.
  virtual FileError listNames(const char *path, std::vector<std::string> *names) = 0;
  // The last component of path as stored on disk (found by the system's own
  // name lookup: case-insensitive on Windows, exact on POSIX). Costs no
  // listing of the directory where names are told apart by case, so that
  // looking up every file of a directory stays linear in its size.
  virtual FileError storedName(const char *path, std::string *name) = 0;

  // The store calls this once before each change it makes (one change may
  // take several of the calls below); anything but kNone makes it fail that
  // change without touching anything. The system backends accept every
  // change; a test's wrapper counts them, fails one, or ends the process.
  virtual FileError beginChange() { return FileError::kNone; }

  // Creates one directory level.
  virtual FileError makeDirectory(const char *path) = 0;
  virtual FileError removeFile(const char *path) = 0;
  virtual FileError removeDirectory(const char *path) = 0;
  // One system rename; fails when newPath exists (as on Windows).
  virtual FileError renamePath(const char *oldPath, const char *newPath) = 0;
  // One system rename of the file oldPath that takes the place of the file
  // newPath when there is one, so that newPath always names either file
  // whole.
  virtual FileError replacePath(const char *oldPath, const char *newPath) = 0;
  // All false makes the file normal.
  virtual FileError setAttributes(const char *path, const FileAttributes &attributes) = 0;
  // Makes the file writable, its other attributes kept; a link is left as
  // it is, having no permission of its own. One lookup where the system
  // allows it, as most files need no change.
  virtual FileError makeWritable(const char *path);

  // Always binary; files created here are writable.
  virtual int open(const char *path, OpenMode mode) = 0;
  virtual int read(int fd, void *buffer, int n) = 0;  // 0 at end of file
  virtual int write(int fd, const void *buffer, int n) = 0;
  virtual std::int64_t seek(int fd, std::int64_t offset, SeekFrom from) = 0;
  virtual int commit(int fd) = 0;  // data to disk: 0
  virtual std::int64_t length(int fd) = 0;
  virtual int atEnd(int fd) = 0;   // 1 at end, 0 before, -1 on failure
  virtual int close(int fd) = 0;
};

// The platform's own file system (one per process, never destroyed).
FileSystem &systemFileSystem();
// The file system every call below goes through.
FileSystem &fileSystem();
// Puts replacement (null: the platform's own) in place and returns the one
// it replaces. For tests and fuzzers only; the library never calls it.
// REQUIRES: no context is open and no other thread touches files while it
// runs; replacement stays alive until it is replaced in turn.
FileSystem *replaceFileSystem(FileSystem *replacement);

// --- The core's calls, each forwarded to fileSystem() ---------------------

bool isDirectory(const char *path);
bool fileExists(const char *path);
// Creates one directory level; true on success.
bool makeDirectory(const char *path);

// Runtime-library descriptors (msvcrt's _open family on Windows, open(2) on
// POSIX, or the replacement's own), always binary. Every call returns -1 on
// failure.
int openDescriptor(const char *path, OpenMode mode);
int readDescriptor(int fd, void *buffer, int n);    // 0 at end of file
int writeDescriptor(int fd, const void *buffer, int n);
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
// These act on the platform's own file system only.
int commitWrittenDescriptor(int fd);
bool commitWrittenFiles(const std::vector<std::string> &files,
                        const std::vector<std::string> &directories);
std::int64_t descriptorLength(int fd);
int descriptorAtEnd(int fd);                        // 1 at end, 0 before
int closeDescriptor(int fd);
// Sets the runtime library's errno of this thread.
void setRuntimeError(int code);

bool isLink(const char *path);
EntryKind entryKind(const char *path);
bool removeFile(const char *path);
bool removeDirectory(const char *path);
bool renamePath(const char *oldPath, const char *newPath);
bool replacePath(const char *oldPath, const char *newPath);
bool getAttributes(const char *path, FileAttributes *attributes);
bool storesHiddenAndArchive();
bool setAttributes(const char *path, const FileAttributes &attributes);
bool makeWritable(const char *path);
bool hasReadPermission(const char *path);
bool hasWritePermission(const char *path);
// False when path cannot be listed.
bool listNames(const char *path, std::vector<std::string> *names);
// False when path does not exist.
bool storedName(const char *path, std::string *name);
// The directory listings the platform's own file system has made since the
// process started, for tests that check what a lookup costs.
long listingCount();

}  // namespace vz::platform

#endif
