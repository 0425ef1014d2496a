// Win32 files and directories; descriptors from the runtime library
// (msvcrt).
#include "platform/files.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>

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

int openDescriptor(const char *path, OpenMode mode) {
  switch (mode) {
    case OpenMode::kRead:
      return _open(path, _O_RDONLY | _O_BINARY);
    case OpenMode::kWrite:
      return _open(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY,
                   _S_IREAD | _S_IWRITE);
    case OpenMode::kUpdate:
      return _open(path, _O_RDWR | _O_CREAT | _O_BINARY,
                   _S_IREAD | _S_IWRITE);
  }
  return -1;
}

int readDescriptor(int fd, void *buffer, int n) {
  return _read(fd, buffer, static_cast<unsigned>(n < 0 ? 0 : n));
}

int writeDescriptor(int fd, const void *buffer, int n) {
  return _write(fd, buffer, static_cast<unsigned>(n < 0 ? 0 : n));
}

std::int64_t seekDescriptor(int fd, std::int64_t offset, SeekFrom from) {
  return _lseeki64(fd, offset, from == SeekFrom::kStart ? SEEK_SET : SEEK_CUR);
}

int commitDescriptor(int fd) { return _commit(fd); }

int commitWrittenDescriptor(int fd) { return _commit(fd); }

bool commitWrittenFiles(const std::vector<std::string> &,
                        const std::vector<std::string> &) {
  return true;
}

std::int64_t descriptorLength(int fd) { return _filelengthi64(fd); }

int descriptorAtEnd(int fd) { return _eof(fd); }

int closeDescriptor(int fd) { return _close(fd); }

void setRuntimeError(int code) { errno = code; }

bool isLink(const char *path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool removeFile(const char *path) { return DeleteFileA(path) != 0; }

bool removeDirectory(const char *path) { return RemoveDirectoryA(path) != 0; }

bool renamePath(const char *oldPath, const char *newPath) {
  return MoveFileA(oldPath, newPath) != 0;
}

bool replacePath(const char *oldPath, const char *newPath) {
  return MoveFileExA(oldPath, newPath,
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool getAttributes(const char *path, FileAttributes *attributes) {
  DWORD bits = GetFileAttributesA(path);
  if (bits == INVALID_FILE_ATTRIBUTES) return false;
  attributes->readOnly = (bits & FILE_ATTRIBUTE_READONLY) != 0;
  attributes->hidden = (bits & FILE_ATTRIBUTE_HIDDEN) != 0;
  attributes->archive = (bits & FILE_ATTRIBUTE_ARCHIVE) != 0;
  return true;
}

bool storesHiddenAndArchive() { return true; }

bool setAttributes(const char *path, const FileAttributes &attributes) {
  DWORD bits = 0;
  if (attributes.readOnly) bits |= FILE_ATTRIBUTE_READONLY;
  if (attributes.hidden) bits |= FILE_ATTRIBUTE_HIDDEN;
  if (attributes.archive) bits |= FILE_ATTRIBUTE_ARCHIVE;
  if (bits == 0) bits = FILE_ATTRIBUTE_NORMAL;
  return SetFileAttributesA(path, bits) != 0;
}

bool hasReadPermission(const char *path) {
  struct _stat status;
  return _stat(path, &status) == 0 && (status.st_mode & _S_IREAD) != 0;
}

bool hasWritePermission(const char *path) {
  struct _stat status;
  return _stat(path, &status) == 0 && (status.st_mode & _S_IWRITE) != 0;
}

namespace {

std::atomic<long> listings{0};

}  // namespace

bool listNames(const char *path, std::vector<std::string> *names) {
  ++listings;
  std::string pattern = std::string(path) + "\\*";
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA(pattern.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return false;
  names->clear();
  do {
    if (std::strcmp(entry.cFileName, ".") == 0 ||
        std::strcmp(entry.cFileName, "..") == 0) {
      continue;
    }
    names->emplace_back(entry.cFileName);
  } while (FindNextFileA(search, &entry));
  FindClose(search);
  return true;
}

bool storedName(const char *path, std::string *name) {
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA(path, &entry);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  *name = entry.cFileName;
  return true;
}

long listingCount() { return listings.load(); }

}  // namespace vz::platform
