// POSIX files and directories. Names are case-sensitive; read-only is the
// absence of write permission bits; hidden and archive are not stored.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <strings.h>

namespace vz::platform {

namespace {

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// Counts calls of listNames, failed ones included, across all threads; listingCount reads it.
std::atomic<long> listings{0};

// The one mapping of errno values.
FileError errorFrom(int code) {
  switch (code) {
    case 0: return FileError::kNone;
    case ENOENT: return FileError::kNotFound;
    case EEXIST: return FileError::kExists;
    case EACCES:
    case EPERM:
    case EROFS:
    case EBUSY: return FileError::kDenied;
    case ENOTEMPTY: return FileError::kNotEmpty;
    case ENOTDIR: return FileError::kNotDirectory;
    case ENOSPC: return FileError::kNoSpace;
    default: return FileError::kOther;
  }
}

// kNone when a system call returned 0, else what errno says.
FileError result(int status) { return status == 0 ? FileError::kNone : errorFrom(errno); }

// The file name part of path (after its last '/').
std::string lastComponent(const char *path) {
  // Without a slash the whole path is the name; a path that ends in '/' gives an empty one.
  const char *slash = std::strrchr(path, '/');
  return slash != nullptr ? std::string(slash + 1) : std::string(path);
}

class PosixFileSystem final : public FileSystem {
 public:
  // stat follows links, so a link to a directory is a directory here, while entryKind calls the
  // same path a link.
  bool isDirectory(const char *path) override {
    struct stat status;
    return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
  }

  // Follows links as well: a link whose target is gone does not exist by this test, yet isLink is
  // true for it.
  bool exists(const char *path) override {
    struct stat status;
    return stat(path, &status) == 0;
  }

  bool isLink(const char *path) override {
    struct stat status;
    return lstat(path, &status) == 0 && S_ISLNK(status.st_mode);
  }

  // Looks at the entry itself, not at a link's target. Whatever is neither link nor directory,
  // such as a device or a pipe, counts as a file, and any failure of lstat counts as missing.
  EntryKind entryKind(const char *path) override {
    struct stat status;
    if (lstat(path, &status) != 0) return EntryKind::kMissing;
    if (S_ISLNK(status.st_mode)) return EntryKind::kLink;
    return S_ISDIR(status.st_mode) ? EntryKind::kDirectory : EntryKind::kFile;
  }

  FileError getAttributes(const char *path, FileAttributes *attributes) override {
    struct stat status;
    if (stat(path, &status) != 0) return errorFrom(errno);
    *attributes = FileAttributes{};
    // Read-only only when owner, group and others all lack the write bit: 0444 is, 0464 is not.
    attributes->readOnly = (status.st_mode & kWriteBits) == 0;
    return FileError::kNone;
  }

  bool storesHiddenAndArchive() override { return false; }

  // Looks at the mode bits alone: one read bit for owner, group or others is enough, whoever is
  // asking.
  bool hasReadPermission(const char *path) override {
    struct stat status;
    return stat(path, &status) == 0 &&
           (status.st_mode & (S_IRUSR | S_IRGRP | S_IROTH)) != 0;
  }

  bool hasWritePermission(const char *path) override {
    struct stat status;
    return stat(path, &status) == 0 && (status.st_mode & kWriteBits) != 0;
  }

  // Gives the names in the order the directory yields them, unsorted and without "." and "..".
  // When the directory cannot be opened, names keeps its old content.
  FileError listNames(const char *path, std::vector<std::string> *names) override {
    ++listings;
    DIR *directory = opendir(path);
    if (directory == nullptr) return errorFrom(errno);
    names->clear();
    while (struct dirent *entry = readdir(directory)) {
      if (std::strcmp(entry->d_name, ".") == 0 ||
          std::strcmp(entry->d_name, "..") == 0) {
        continue;
      }
      names->emplace_back(entry->d_name);
    }
    closedir(directory);
    return FileError::kNone;
  }

  FileError storedName(const char *path, std::string *name) override;

  FileError makeDirectory(const char *path) override {
    return result(mkdir(path, 0777));
  }

  FileError removeFile(const char *path) override { return result(unlink(path)); }

  FileError removeDirectory(const char *path) override { return result(rmdir(path)); }

  // Never replaces an existing newPath, unlike replacePath. The kernel does the check and the move
  // in one step where it can.
  FileError renamePath(const char *oldPath, const char *newPath) override {
    if (renameat2(AT_FDCWD, oldPath, AT_FDCWD, newPath, RENAME_NOREPLACE) == 0) {
      return FileError::kNone;
    }
    // Only these two codes say that the flag or the call is not supported; any other is the real
    // outcome of the rename. An EINVAL with another cause comes back from the plain rename below.
    if (errno != EINVAL && errno != ENOSYS) return errorFrom(errno);
    // A file system without RENAME_NOREPLACE: check first.
    struct stat status;
    // lstat rather than stat, so that a dangling link at newPath also counts as taken.
    if (lstat(newPath, &status) == 0) {
      // The successful lstat left the code of the failed rename in errno; this makes it agree with
      // the result.
      errno = EEXIST;
      return FileError::kExists;
    }
    return result(rename(oldPath, newPath));
  }

  // rename swaps the new entry in atomically: anyone opening newPath finds either the old file or
  // the new one.
  FileError replacePath(const char *oldPath, const char *newPath) override {
    return result(rename(oldPath, newPath));
  }

  FileError setAttributes(const char *path, const FileAttributes &attributes) override {
    struct stat status;
    if (stat(path, &status) != 0) return errorFrom(errno);
    // Keeps the permission and special bits and drops the file type, which chmod does not take.
    // From 0644, read-only gives 0444, and writable again gives 0644.
    mode_t mode = status.st_mode & 07777;
    // Writable means writable by the owner; group and other bits are left
    // to the permissions the file was created with.
    mode_t wanted = attributes.readOnly ? (mode & ~kWriteBits) : (mode | S_IWUSR);
    // Most files already have the mode asked for: no change to make.
    if (wanted == mode) return FileError::kNone;
    return result(chmod(path, wanted));
  }

  FileError makeWritable(const char *path) override {
    struct stat status;
    if (lstat(path, &status) != 0) return errorFrom(errno);
    // A link is left alone because chmod would follow it and change the target.
    if (S_ISLNK(status.st_mode) || (status.st_mode & S_IWUSR) != 0) return FileError::kNone;
    return result(chmod(path, (status.st_mode & 07777) | S_IWUSR));
  }

  // Writing empties an existing file, updating keeps its content, and both create a missing one
  // with 0666 less the umask. Returns the descriptor, or -1 with errno set. Close-on-exec keeps it
  // out of programs the process starts.
  int open(const char *path, OpenMode mode) override {
    int flags = O_RDONLY;
    if (mode == OpenMode::kWrite) flags = O_WRONLY | O_CREAT | O_TRUNC;
    if (mode == OpenMode::kUpdate) flags = O_RDWR | O_CREAT;
    int fd;
    do {
      fd = ::open(path, flags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
  }

  // Retries when a signal interrupts before any byte has moved. The count may be less than n, 0 is
  // the end of the file, and a negative n reads nothing.
  int read(int fd, void *buffer, int n) override {
    ssize_t count;
    do {
      count = ::read(fd, buffer, static_cast<size_t>(n < 0 ? 0 : n));
    } while (count < 0 && errno == EINTR);
    return static_cast<int>(count);
  }

  // May write fewer than n bytes; the caller has to go on with the rest.
  int write(int fd, const void *buffer, int n) override {
    ssize_t count;
    do {
      count = ::write(fd, buffer, static_cast<size_t>(n < 0 ? 0 : n));
    } while (count < 0 && errno == EINTR);
    return static_cast<int>(count);
  }

  std::int64_t seek(int fd, std::int64_t offset, SeekFrom from) override {
    return lseek(fd, static_cast<off_t>(offset),
                 from == SeekFrom::kStart ? SEEK_SET : SEEK_CUR);
  }

  int commit(int fd) override {
    if (fsync(fd) == 0) return 0;
    // Pipes and the like cannot be synced; there is nothing to force out.
    return errno == EINVAL ? 0 : -1;
  }

  std::int64_t length(int fd) override {
    struct stat status;
    if (fstat(fd, &status) != 0) return -1;
    return status.st_size;
  }

  // 1 at or past the end, 0 before it, -1 when the size or the position cannot be had, as for a
  // pipe, which has no position.
  int atEnd(int fd) override {
    std::int64_t size = length(fd);
    off_t position = lseek(fd, 0, SEEK_CUR);
    if (size < 0 || position < 0) return -1;
    return position >= size ? 1 : 0;
  }

  // Not retried on EINTR: Linux has released the descriptor by then, and a second close could hit
  // one that another thread just opened.
  int close(int fd) override { return ::close(fd); }
};

// Finds the spelling the directory holds for path's last component. If anything after the first
// lstat fails, the answer falls back to the spelling that was asked for.
FileError PosixFileSystem::storedName(const char *path, std::string *name) {
  struct stat found;
  if (lstat(path, &found) != 0) return errorFrom(errno);
  std::string wanted = lastComponent(path);
  *name = wanted;
  // The exact lookup found the entry. Only where the file system ignores
  // case can its stored spelling differ: then the same name in the other
  // case finds the same entry, and only then is the directory listed.
  std::string flipped = wanted;
  for (char &c : flipped) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  // A name without ASCII letters, such as "2024_01", has no other case to try.
  if (flipped == wanted) return FileError::kNone;
  // The part up to and including the last slash stays as it is: "/data/ReadMe.txt" becomes
  // "/data/rEADmE.TXT".
  std::string flippedPath = std::string(path, path + std::strlen(path) -
                                                  wanted.size()) + flipped;
  struct stat other;
  // Device and inode together identify an entry. A different pair means that both spellings exist
  // side by side, so the file system does tell case apart.
  if (lstat(flippedPath.c_str(), &other) != 0 || other.st_dev != found.st_dev ||
      other.st_ino != found.st_ino) {
    return FileError::kNone;
  }
  const char *slash = std::strrchr(path, '/');
  // "name" lies in ".", "/name" in "/", and "/data/name" in "/data".
  std::string parent = slash == nullptr ? std::string(".")
                       : slash == path  ? std::string("/")
                                        : std::string(path, slash);
  std::vector<std::string> names;
  if (listNames(parent.c_str(), &names) != FileError::kNone) return FileError::kNone;
  // The exact spelling is looked for first: two hard links that differ only in case share an
  // inode, and the loop below could otherwise pick the wrong one.
  for (const std::string &entry : names) {
    if (entry == wanted) return FileError::kNone;
  }
  for (const std::string &entry : names) {
    if (strcasecmp(entry.c_str(), wanted.c_str()) == 0) {
      *name = entry;
      return FileError::kNone;
    }
  }
  return FileError::kNone;
}

}  // namespace

char pathSeparator() { return '/'; }

// Created at the first call and never deleted, so it can still be used while static objects are
// destroyed at exit.
FileSystem &systemFileSystem() {
  static PosixFileSystem *const system = new PosixFileSystem;
  return *system;
}

long listingCount() { return listings.load(); }

// Does no work per descriptor; commitWrittenFiles syncs by path instead.
int commitWrittenDescriptor(int) { return 0; }

namespace {

enum class Sync { kFile, kFileSystem };

// 1 synced, 0 the path is gone, -1 failed.
int syncPath(const char *path, Sync what) {
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == ENOENT ? 0 : -1;
  int result = what == Sync::kFile ? systemFileSystem().commit(fd) : syncfs(fd);
  close(fd);
  return result == 0 ? 1 : -1;
}

}  // namespace

// Syncs each file by itself, then each file system under the directories once: three directories
// on two devices cost two syncfs calls. Paths that have vanished are passed over; the first other
// failure ends the work with false.
bool commitWrittenFiles(const std::vector<std::string> &files,
                        const std::vector<std::string> &directories) {
  for (const std::string &path : files) {
    if (syncPath(path.c_str(), Sync::kFile) < 0) return false;
  }
  std::vector<dev_t> synced;
  for (const std::string &path : directories) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
      if (errno == ENOENT) continue;
      return false;
    }
    if (std::find(synced.begin(), synced.end(), status.st_dev) != synced.end()) continue;
    int result = syncPath(path.c_str(), Sync::kFileSystem);
    if (result < 0) return false;
    // A directory that vanished between stat and open gives 0 and leaves its device unmarked, so a
    // later directory on the same device still gets it synced.
    if (result > 0) synced.push_back(status.st_dev);
  }
  return true;
}

}  // namespace vz::platform
