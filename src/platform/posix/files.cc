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

std::atomic<long> listings{0};

// The file name part of path (after its last '/').
std::string lastComponent(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash != nullptr ? std::string(slash + 1) : std::string(path);
}

}  // namespace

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

int openDescriptor(const char *path, OpenMode mode) {
  int flags = O_RDONLY;
  if (mode == OpenMode::kWrite) flags = O_WRONLY | O_CREAT | O_TRUNC;
  if (mode == OpenMode::kUpdate) flags = O_RDWR | O_CREAT;
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int readDescriptor(int fd, void *buffer, int n) {
  ssize_t count;
  do {
    count = read(fd, buffer, static_cast<size_t>(n < 0 ? 0 : n));
  } while (count < 0 && errno == EINTR);
  return static_cast<int>(count);
}

int writeDescriptor(int fd, const void *buffer, int n) {
  ssize_t count;
  do {
    count = write(fd, buffer, static_cast<size_t>(n < 0 ? 0 : n));
  } while (count < 0 && errno == EINTR);
  return static_cast<int>(count);
}

std::int64_t seekDescriptor(int fd, std::int64_t offset, SeekFrom from) {
  return lseek(fd, static_cast<off_t>(offset),
               from == SeekFrom::kStart ? SEEK_SET : SEEK_CUR);
}

int commitDescriptor(int fd) {
  if (fsync(fd) == 0) return 0;
  // Pipes and the like cannot be synced; there is nothing to force out.
  return errno == EINVAL ? 0 : -1;
}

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
  int result = what == Sync::kFile ? commitDescriptor(fd) : syncfs(fd);
  close(fd);
  return result == 0 ? 1 : -1;
}

}  // namespace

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
    if (result > 0) synced.push_back(status.st_dev);
  }
  return true;
}

std::int64_t descriptorLength(int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0) return -1;
  return status.st_size;
}

int descriptorAtEnd(int fd) {
  std::int64_t length = descriptorLength(fd);
  off_t position = lseek(fd, 0, SEEK_CUR);
  if (length < 0 || position < 0) return -1;
  return position >= length ? 1 : 0;
}

int closeDescriptor(int fd) { return close(fd); }

void setRuntimeError(int code) { errno = code; }

bool isLink(const char *path) {
  struct stat status;
  return lstat(path, &status) == 0 && S_ISLNK(status.st_mode);
}

bool removeFile(const char *path) { return unlink(path) == 0; }

bool removeDirectory(const char *path) { return rmdir(path) == 0; }

bool renamePath(const char *oldPath, const char *newPath) {
  if (renameat2(AT_FDCWD, oldPath, AT_FDCWD, newPath, RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without RENAME_NOREPLACE: check first.
  struct stat status;
  if (lstat(newPath, &status) == 0) {
    errno = EEXIST;
    return false;
  }
  return rename(oldPath, newPath) == 0;
}

bool replacePath(const char *oldPath, const char *newPath) {
  return rename(oldPath, newPath) == 0;
}

bool getAttributes(const char *path, FileAttributes *attributes) {
  struct stat status;
  if (stat(path, &status) != 0) return false;
  *attributes = FileAttributes{};
  attributes->readOnly = (status.st_mode & kWriteBits) == 0;
  return true;
}

bool storesHiddenAndArchive() { return false; }

bool setAttributes(const char *path, const FileAttributes &attributes) {
  struct stat status;
  if (stat(path, &status) != 0) return false;
  mode_t mode = status.st_mode & 07777;
  // Writable means writable by the owner; group and other bits are left to
  // the permissions the file was created with.
  mode = attributes.readOnly ? (mode & ~kWriteBits) : (mode | S_IWUSR);
  return chmod(path, mode) == 0;
}

bool hasReadPermission(const char *path) {
  struct stat status;
  return stat(path, &status) == 0 &&
         (status.st_mode & (S_IRUSR | S_IRGRP | S_IROTH)) != 0;
}

bool hasWritePermission(const char *path) {
  struct stat status;
  return stat(path, &status) == 0 && (status.st_mode & kWriteBits) != 0;
}

bool listNames(const char *path, std::vector<std::string> *names) {
  ++listings;
  DIR *directory = opendir(path);
  if (directory == nullptr) return false;
  names->clear();
  while (struct dirent *entry = readdir(directory)) {
    if (std::strcmp(entry->d_name, ".") == 0 ||
        std::strcmp(entry->d_name, "..") == 0) {
      continue;
    }
    names->emplace_back(entry->d_name);
  }
  closedir(directory);
  return true;
}

bool storedName(const char *path, std::string *name) {
  struct stat found;
  if (lstat(path, &found) != 0) return false;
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
  if (flipped == wanted) return true;
  std::string flippedPath = std::string(path, path + std::strlen(path) -
                                                  wanted.size()) + flipped;
  struct stat other;
  if (lstat(flippedPath.c_str(), &other) != 0 || other.st_dev != found.st_dev ||
      other.st_ino != found.st_ino) {
    return true;
  }
  const char *slash = std::strrchr(path, '/');
  std::string parent = slash == nullptr ? std::string(".")
                       : slash == path  ? std::string("/")
                                        : std::string(path, slash);
  std::vector<std::string> names;
  if (!listNames(parent.c_str(), &names)) return true;
  for (const std::string &entry : names) {
    if (entry == wanted) return true;
  }
  for (const std::string &entry : names) {
    if (strcasecmp(entry.c_str(), wanted.c_str()) == 0) {
      *name = entry;
      return true;
    }
  }
  return true;
}

long listingCount() { return listings.load(); }

}  // namespace vz::platform
