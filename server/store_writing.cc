// What every writer of the store (publish, mirror, prune) goes through: the
// writers' lock, whole text files, and the current pointer's one rename.
#include "platform/files.h"
#include "server/store_internal.h"

namespace vz::server {

// Keeps the store's writers apart and puts their small files on disk. lockForWriting makes the
// folders, then waits in flock until no other writer holds the lock file; the hold lasts as long
// as the returned object. makeCurrent writes the pointer under tmp/ with writeText and renames it,
// so a reader finds either the former number or the new one.
WriterLock::WriterLock(const std::string &root) {
  fd_ = open((root + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

WriterLock::~WriterLock() {
  if (fd_ >= 0) close(fd_);  // releases the lock
}

std::unique_ptr<WriterLock> lockForWriting(const std::string &root, std::string *error) {
  // The empty entry is the root itself, first because makeDir makes only one level.
  for (const char *sub : {"", "/contents", "/channels", "/tmp"}) {
    if (!makeDir(root + sub)) {
      *error = systemError("cannot make", root + sub);
      return nullptr;
    }
  }
  auto lock = std::make_unique<WriterLock>(root);
  if (!lock->held()) {
    *error = systemError("cannot lock", root + "/lock");
    return nullptr;
  }
  return lock;
}

bool writeText(const std::string &path, const std::string &text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = fsync(fd) == 0 && ok;
  return close(fd) == 0 && ok;
}

bool makeCurrent(const std::string &root, const std::string &current,
                 const std::string &channelDir, std::uint64_t version, std::string *error) {
  std::string pointer = root + "/tmp/current." + std::to_string(getpid());
  if (!writeText(pointer, std::to_string(version) + "\n") ||
      rename(pointer.c_str(), current.c_str()) != 0) {
    *error = systemError("cannot make current", current);
    unlink(pointer.c_str());
    return false;
  }
  // The rename has already taken effect, so the result here is not looked at.
  platform::commitWrittenFiles({}, {channelDir});
  return true;
}

}  // namespace vz::server
