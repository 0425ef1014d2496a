// A file system that passes every call to another and makes chosen changes
// fail, or ends the process before one, so that tests can prove what the
// install, undo, repair and the saves leave behind. Never linked into the
// shipped library.
//
// A change is one beginChange() of the store (an open for writing, a
// delete, a rename, an attribute change, a directory made or a tree
// removed); the other calls are passed on untouched.
//
//   vz::platform::FaultFileSystem faults;  // in place until it goes
//   faults.failAt(3);                      // the third change from now fails
//   ... run the code under test ...
//   faults.changes();                      // how many it tried
//
// Threads: the counters are atomic; the REQUIRES of replaceFileSystem hold
// for constructing and destroying one.
#ifndef VEZURU_PLATFORM_TESTING_FAULT_FILE_SYSTEM_H
#define VEZURU_PLATFORM_TESTING_FAULT_FILE_SYSTEM_H

#include <atomic>

#include "platform/files.h"

namespace vz::platform {

class FaultFileSystem final : public FileSystem {
 public:
  // Wraps the file system in place and takes its place; the destructor
  // puts it back.
  FaultFileSystem();
  ~FaultFileSystem() override;
  FaultFileSystem(const FaultFileSystem &) = delete;
  FaultFileSystem &operator=(const FaultFileSystem &) = delete;

  // Restarts the count; with n > 0 the n-th change from then on fails
  // without touching anything, and with fromThenOn every later one too
  // (the process is as good as dead). 0 fails none.
  void failAt(long n, bool fromThenOn = false);
  // Restarts the count; with n > 0 the process ends (as SIGKILL or
  // TerminateProcess would) right before its n-th change from then on.
  void dieAt(long n);
  // Changes made or failed since the count was last restarted.
  long changes() const { return count_.load(); }

  FileError beginChange() override;

  bool isDirectory(const char *path) override { return inner_.isDirectory(path); }
  bool exists(const char *path) override { return inner_.exists(path); }
  bool isLink(const char *path) override { return inner_.isLink(path); }
  EntryKind entryKind(const char *path) override { return inner_.entryKind(path); }
  FileError getAttributes(const char *path, FileAttributes *attributes) override {
    return inner_.getAttributes(path, attributes);
  }
  bool storesHiddenAndArchive() override { return inner_.storesHiddenAndArchive(); }
  bool hasReadPermission(const char *path) override {
    return inner_.hasReadPermission(path);
  }
  bool hasWritePermission(const char *path) override {
    return inner_.hasWritePermission(path);
  }
  FileError listNames(const char *path, std::vector<std::string> *names) override {
    return inner_.listNames(path, names);
  }
  FileError storedName(const char *path, std::string *name) override {
    return inner_.storedName(path, name);
  }
  FileError makeDirectory(const char *path) override { return inner_.makeDirectory(path); }
  FileError removeFile(const char *path) override { return inner_.removeFile(path); }
  FileError removeDirectory(const char *path) override {
    return inner_.removeDirectory(path);
  }
  FileError renamePath(const char *oldPath, const char *newPath) override {
    return inner_.renamePath(oldPath, newPath);
  }
  FileError replacePath(const char *oldPath, const char *newPath) override {
    return inner_.replacePath(oldPath, newPath);
  }
  FileError setAttributes(const char *path, const FileAttributes &attributes) override {
    return inner_.setAttributes(path, attributes);
  }
  FileError makeWritable(const char *path) override { return inner_.makeWritable(path);
  }
  int open(const char *path, OpenMode mode) override { return inner_.open(path, mode); }
  int read(int fd, void *buffer, int n) override { return inner_.read(fd, buffer, n); }
  int write(int fd, const void *buffer, int n) override {
    return inner_.write(fd, buffer, n);
  }
  std::int64_t seek(int fd, std::int64_t offset, SeekFrom from) override {
    return inner_.seek(fd, offset, from);
  }
  int commit(int fd) override { return inner_.commit(fd); }
  std::int64_t length(int fd) override { return inner_.length(fd); }
  int atEnd(int fd) override { return inner_.atEnd(fd); }
  int close(int fd) override { return inner_.close(fd); }

 private:
  FileSystem &inner_;
  std::atomic<long> count_{0};
  std::atomic<long> failing_{0};
  std::atomic<bool> fromThenOn_{false};
  std::atomic<long> dying_{0};
};

}  // namespace vz::platform

#endif
