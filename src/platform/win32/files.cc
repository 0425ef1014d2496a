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

namespace {

// Counts calls of listNames, failed ones included, for the whole process; atomic, so threads
// listing at the same time lose no increment.
std::atomic<long> listings{0};

// The one mapping of the system's error codes.
FileError errorFrom(DWORD code) {
  // Several codes fold into one answer, so the cause can't be told back from it: a file held open
  // by another program (a sharing violation) gives kDenied just as a write-protected disk does.
  switch (code) {
    case ERROR_SUCCESS: return FileError::kNone;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE: return FileError::kNotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return FileError::kExists;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: return FileError::kDenied;
    case ERROR_DIR_NOT_EMPTY: return FileError::kNotEmpty;
    case ERROR_DIRECTORY: return FileError::kNotDirectory;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return FileError::kNoSpace;
    default: return FileError::kOther;
  }
}

// kNone when a Win32 call succeeded, else what GetLastError says.
FileError result(BOOL succeeded) {
  // The Win32 call is evaluated as the argument, so nothing runs between it and GetLastError that
  // could overwrite the thread's error code.
  return succeeded ? FileError::kNone : errorFrom(GetLastError());
}

// Holds no state of its own, so one instance serves all callers. Paths go to the ANSI calls, which
// read their bytes in the process's code page. The descriptor calls hand back the runtime
// library's own result, where -1 is failure and errno has the reason.
class Win32FileSystem final : public FileSystem {
 public:
  bool isDirectory(const char *path) override {
    DWORD attributes = GetFileAttributesA(path);
    // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing path would
    // pass for a directory.
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }

  bool exists(const char *path) override {
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
  }

  bool isLink(const char *path) override {
    DWORD attributes = GetFileAttributesA(path);
    // The attributes are those of the link itself, not of its target; a junction is a reparse
    // point too and counts as a link.
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  }

  EntryKind entryKind(const char *path) override {
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return EntryKind::kMissing;
    // Tested before the directory bit because a junction carries both: attributes 0x410 give
    // kLink, where the other order would give kDirectory.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::kLink;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::kDirectory
                                                         : EntryKind::kFile;
  }

  FileError getAttributes(const char *path, FileAttributes *attributes) override {
    DWORD bits = GetFileAttributesA(path);
    // On failure the caller's struct is left as it was.
    if (bits == INVALID_FILE_ATTRIBUTES) return errorFrom(GetLastError());
    attributes->readOnly = (bits & FILE_ATTRIBUTE_READONLY) != 0;
    attributes->hidden = (bits & FILE_ATTRIBUTE_HIDDEN) != 0;
    attributes->archive = (bits & FILE_ATTRIBUTE_ARCHIVE) != 0;
    return FileError::kNone;
  }

  bool storesHiddenAndArchive() override { return true; }

  bool hasReadPermission(const char *path) override {
    struct _stat status;
    // The runtime library derives these mode bits from the file's attributes, not from its access
    // list, so true does not promise that an open will succeed.
    return _stat(path, &status) == 0 && (status.st_mode & _S_IREAD) != 0;
  }

  bool hasWritePermission(const char *path) override {
    struct _stat status;
    return _stat(path, &status) == 0 && (status.st_mode & _S_IWRITE) != 0;
  }

  FileError listNames(const char *path, std::vector<std::string> *names) override {
    ++listings;
    std::string pattern = std::string(path) + "\\*";
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA(pattern.c_str(), &entry);
    // The caller's list is cleared only after the search has begun, so a failure here leaves its
    // old contents in place.
    if (search == INVALID_HANDLE_VALUE) return errorFrom(GetLastError());
    names->clear();
    do {
      if (std::strcmp(entry.cFileName, ".") == 0 ||
          std::strcmp(entry.cFileName, "..") == 0) {
        // In a do-while loop, continue goes to the condition, so the search still moves on to the
        // next entry.
        continue;
      }
      names->emplace_back(entry.cFileName);
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    return FileError::kNone;
  }

  FileError storedName(const char *path, std::string *name) override {
    WIN32_FIND_DATAA entry;
    // The entry found carries the name as the directory spells it: asking for "README.TXT" gives
    // "ReadMe.txt" if it was created so. Only the last part of the path comes back.
    HANDLE search = FindFirstFileA(path, &entry);
    if (search == INVALID_HANDLE_VALUE) return errorFrom(GetLastError());
    FindClose(search);
    *name = entry.cFileName;
    return FileError::kNone;
  }

  FileError makeDirectory(const char *path) override {
    return result(CreateDirectoryA(path, nullptr));
  }

  FileError removeFile(const char *path) override { return result(DeleteFileA(path)); }

  FileError removeDirectory(const char *path) override {
    return result(RemoveDirectoryA(path));
  }

  FileError renamePath(const char *oldPath, const char *newPath) override {
    // Fails when newPath already exists, which comes out as kExists; replacePath is the call that
    // overwrites.
    return result(MoveFileA(oldPath, newPath));
  }

  FileError replacePath(const char *oldPath, const char *newPath) override {
    // Write-through holds the return back until the move is on the disk. Copying is not allowed by
    // the flags, so moving a file to another volume fails instead of turning into a copy and a
    // delete.
    return result(MoveFileExA(oldPath, newPath,
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  }

  FileError setAttributes(const char *path, const FileAttributes &attributes) override {
    DWORD bits = 0;
    if (attributes.readOnly) bits |= FILE_ATTRIBUTE_READONLY;
    if (attributes.hidden) bits |= FILE_ATTRIBUTE_HIDDEN;
    if (attributes.archive) bits |= FILE_ATTRIBUTE_ARCHIVE;
    // The normal attribute is valid only by itself, so it is used just when none of the three
    // flags is wanted.
    if (bits == 0) bits = FILE_ATTRIBUTE_NORMAL;
    return result(SetFileAttributesA(path, bits));
  }

  int open(const char *path, OpenMode mode) override {
    switch (mode) {
      case OpenMode::kRead:
        // Binary mode in all three cases: text mode would translate line ends and take Ctrl-Z as
        // the end, and byte counts would no longer match the file.
        return _open(path, _O_RDONLY | _O_BINARY);
      case OpenMode::kWrite:
        // Truncation empties an existing file at the open, before anything is written; kUpdate
        // leaves it out to keep the contents. The permission bits matter only when the file is
        // created.
        return _open(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY,
                     _S_IREAD | _S_IWRITE);
      case OpenMode::kUpdate:
        return _open(path, _O_RDWR | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
    }
    return -1;
  }

  int read(int fd, void *buffer, int n) override {
    // A negative count cast to unsigned would ask for a huge transfer (-1 becomes 4294967295), so
    // it is taken as 0.
    return _read(fd, buffer, static_cast<unsigned>(n < 0 ? 0 : n));
  }

  int write(int fd, const void *buffer, int n) override {
    return _write(fd, buffer, static_cast<unsigned>(n < 0 ? 0 : n));
  }

  std::int64_t seek(int fd, std::int64_t offset, SeekFrom from) override {
    return _lseeki64(fd, offset, from == SeekFrom::kStart ? SEEK_SET : SEEK_CUR);
  }

  int commit(int fd) override { return _commit(fd); }

  std::int64_t length(int fd) override { return _filelengthi64(fd); }

  // Three answers: 1 at the end, 0 before it, -1 on error, so a plain truth test takes an error
  // for the end.
  int atEnd(int fd) override { return _eof(fd); }

  int close(int fd) override { return _close(fd); }
};

}  // namespace

char pathSeparator() { return '\\'; }

FileSystem &systemFileSystem() {
  // Never deleted, so the reference stays usable while other static objects are destroyed at exit.
  static Win32FileSystem *const system = new Win32FileSystem;
  return *system;
}

long listingCount() { return listings.load(); }

int commitWrittenDescriptor(int fd) { return commitDescriptor(fd); }

bool commitWrittenFiles(const std::vector<std::string> &,
                        const std::vector<std::string> &) {
  // Neither list is looked at and nothing is flushed here.
  return true;
}

}  // namespace vz::platform
