// A whole file system in memory, for unit tests and fuzzers: nothing
// touches the disk, so a fuzzer can run thousands of inputs a second and a
// test needs no directory of its own. Never linked into the shipped
// library.
//
// It behaves as the POSIX backend does where the core can tell: names are
// exact (case-sensitive), both '/' and '\\' separate components, read-only
// is the only attribute stored, a rename never replaces (replacePath does),
// a read-only file cannot be opened for writing but can be removed, and an
// open descriptor keeps its file after a rename or removal. There are no
// links. Descriptors are its own numbers, good only while it is in place.
//
//   vz::platform::MemoryFileSystem memory;  // empty, in place until it goes
//   memory.makeDirectory("/work");          // or makeDirectories("/a/b")
//
// Threads: every call takes one lock, so any thread may call it; the
// REQUIRES of replaceFileSystem hold for constructing and destroying one.
#ifndef VEZURU_PLATFORM_TESTING_MEMORY_FILE_SYSTEM_H
#define VEZURU_PLATFORM_TESTING_MEMORY_FILE_SYSTEM_H

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files.h"

namespace vz::platform {

class MemoryFileSystem final : public FileSystem {
 public:
  // Takes the place of the file system in place; the destructor puts it
  // back.
  MemoryFileSystem();
  ~MemoryFileSystem() override;
  MemoryFileSystem(const MemoryFileSystem &) = delete;
  MemoryFileSystem &operator=(const MemoryFileSystem &) = delete;

  // Every directory on the way to path; false when a file is in the way.
  bool makeDirectories(const char *path);
  // Removes everything: an empty file system again. Descriptors still open
  // keep their files until they are closed.
  void clear();
  // From now on watcher (empty: none) hears of every change asked for,
  // made or refused: the path of a file opened for writing, a directory
  // made, an entry removed, both paths of a rename, attributes set. Paths
  // come as '/' and the components joined by '/', "." and ".." resolved.
  // It is called with the lock held, so it must not call the file system.
  void watchChanges(std::function<void(const std::string &path)> watcher);

  bool isDirectory(const char *path) override;
  bool exists(const char *path) override;
  bool isLink(const char *path) override;
  FileError getAttributes(const char *path, FileAttributes *attributes) override;
  bool storesHiddenAndArchive() override { return false; }
  bool hasReadPermission(const char *path) override;
  bool hasWritePermission(const char *path) override;
  FileError listNames(const char *path, std::vector<std::string> *names) override;
  FileError storedName(const char *path, std::string *name) override;
  FileError makeDirectory(const char *path) override;
  FileError removeFile(const char *path) override;
  FileError removeDirectory(const char *path) override;
  FileError renamePath(const char *oldPath, const char *newPath) override;
  FileError replacePath(const char *oldPath, const char *newPath) override;
  FileError setAttributes(const char *path, const FileAttributes &attributes) override;
  int open(const char *path, OpenMode mode) override;
  int read(int fd, void *buffer, int n) override;
  int write(int fd, const void *buffer, int n) override;
  std::int64_t seek(int fd, std::int64_t offset, SeekFrom from) override;
  int commit(int fd) override;
  std::int64_t length(int fd) override;
  int atEnd(int fd) override;
  int close(int fd) override;

 private:
  struct Node;
  using NodePointer = std::shared_ptr<Node>;
  struct Node {
    bool directory = false;
    bool readOnly = false;
    std::string bytes;
    std::map<std::string, NodePointer> children;
  };
  struct Descriptor {
    NodePointer node;
    std::int64_t position = 0;
    bool readable = false;
    bool writable = false;
  };
  // Where a path leads: its parent directory (null when a level is missing
  // or not a directory) and its last component (empty for the root).
  struct Place {
    Node *parent = nullptr;
    std::string name;
    NodePointer node;  // null when nothing is there
  };

  Place locate(const char *path);
  void noteChange(const char *path);
  NodePointer find(const char *path) { return locate(path).node; }
  Descriptor *descriptor(int fd);
  FileError move(const char *oldPath, const char *newPath, bool replace);

  std::mutex lock_;
  NodePointer root_;
  std::map<int, Descriptor> open_;
  int nextDescriptor_ = 3;
  std::function<void(const std::string &path)> watcher_;
  FileSystem *replaced_;
};

}  // namespace vz::platform

#endif
