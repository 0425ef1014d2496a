// The current file system, and the core's calls forwarded to it.
#include "platform/files.h"

#include <atomic>
#include <cerrno>

namespace vz::platform {

namespace {

// Keeps one process-wide pointer to the file system in use, where null stands for the platform's
// own. Each free function below looks that pointer up again through fileSystem() and makes one
// virtual call on the result. A descriptor therefore means something only to the file system that
// opened it, and a swap between open and close would send the close elsewhere.
std::atomic<FileSystem *> current{nullptr};

}  // namespace

// The acquire load pairs with the exchange in replaceFileSystem, so a thread that sees the new
// pointer also sees the object behind it fully built.
FileSystem &fileSystem() {
  FileSystem *replacement = current.load(std::memory_order_acquire);
  return replacement != nullptr ? *replacement : systemFileSystem();
}

// Never returns null: the first swap yields the platform's own object, and handing that back later
// restores the same behaviour as null.
FileSystem *replaceFileSystem(FileSystem *replacement) {
  FileSystem *previous = current.exchange(replacement, std::memory_order_acq_rel);
  return previous != nullptr ? previous : &systemFileSystem();
}

// The link test comes first so that a link is reported as kLink even if isDirectory or exists also
// accepts it. These are separate lookups, so the entry may change between them.
EntryKind FileSystem::entryKind(const char *path) {
  if (isLink(path)) return EntryKind::kLink;
  if (isDirectory(path)) return EntryKind::kDirectory;
  return exists(path) ? EntryKind::kFile : EntryKind::kMissing;
}

FileError FileSystem::makeWritable(const char *path) {
  if (isLink(path)) return FileError::kNone;
  FileAttributes attributes;
  FileError error = getAttributes(path, &attributes);
  if (error != FileError::kNone) return error;
  // Only this flag changes in the set just read, which is how hidden and archive survive the write
  // back.
  attributes.readOnly = false;
  return setAttributes(path, attributes);
}

bool isDirectory(const char *path) { return fileSystem().isDirectory(path); }
bool fileExists(const char *path) { return fileSystem().exists(path); }
// Success alone is passed on; a caller that must tell kExists from kNoSpace has to call
// fileSystem() itself.
bool makeDirectory(const char *path) {
  return fileSystem().makeDirectory(path) == FileError::kNone;
}

int openDescriptor(const char *path, OpenMode mode) {
  return fileSystem().open(path, mode);
}
int readDescriptor(int fd, void *buffer, int n) {
  return fileSystem().read(fd, buffer, n);
}
int writeDescriptor(int fd, const void *buffer, int n) {
  return fileSystem().write(fd, buffer, n);
}
std::int64_t seekDescriptor(int fd, std::int64_t offset, SeekFrom from) {
  return fileSystem().seek(fd, offset, from);
}
int commitDescriptor(int fd) { return fileSystem().commit(fd); }
std::int64_t descriptorLength(int fd) { return fileSystem().length(fd); }
int descriptorAtEnd(int fd) { return fileSystem().atEnd(fd); }
int closeDescriptor(int fd) { return fileSystem().close(fd); }
// Sets errno directly, whichever file system is in place.
void setRuntimeError(int code) { errno = code; }

bool isLink(const char *path) { return fileSystem().isLink(path); }
EntryKind entryKind(const char *path) { return fileSystem().entryKind(path); }
bool makeWritable(const char *path) {
  return fileSystem().makeWritable(path) == FileError::kNone;
}
bool removeFile(const char *path) {
  return fileSystem().removeFile(path) == FileError::kNone;
}
bool removeDirectory(const char *path) {
  return fileSystem().removeDirectory(path) == FileError::kNone;
}
bool renamePath(const char *oldPath, const char *newPath) {
  return fileSystem().renamePath(oldPath, newPath) == FileError::kNone;
}
bool replacePath(const char *oldPath, const char *newPath) {
  return fileSystem().replacePath(oldPath, newPath) == FileError::kNone;
}
bool getAttributes(const char *path, FileAttributes *attributes) {
  return fileSystem().getAttributes(path, attributes) == FileError::kNone;
}
bool storesHiddenAndArchive() { return fileSystem().storesHiddenAndArchive(); }
bool setAttributes(const char *path, const FileAttributes &attributes) {
  return fileSystem().setAttributes(path, attributes) == FileError::kNone;
}
bool hasReadPermission(const char *path) {
  return fileSystem().hasReadPermission(path);
}
bool hasWritePermission(const char *path) {
  return fileSystem().hasWritePermission(path);
}
bool listNames(const char *path, std::vector<std::string> *names) {
  return fileSystem().listNames(path, names) == FileError::kNone;
}
bool storedName(const char *path, std::string *name) {
  return fileSystem().storedName(path, name) == FileError::kNone;
}

}  // namespace vz::platform
