// flock(2) locks belong to the open file description, not to the process
// (as fcntl locks do), so two contexts of one process exclude each other.
#include "platform/file_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <new>

namespace vz::platform {

struct FileLock {
  int fd;
};

FileLockResult fileLockTake(const char *path, FileLock **lock) {
  int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return FileLockResult::kUnavailable;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    bool busy = errno == EWOULDBLOCK;
    close(fd);
    return busy ? FileLockResult::kBusy : FileLockResult::kUnavailable;
  }
  *lock = new (std::nothrow) FileLock{fd};
  if (*lock == nullptr) {
    close(fd);
    return FileLockResult::kUnavailable;
  }
  return FileLockResult::kHeld;
}

void fileLockRelease(FileLock *lock) {
  if (lock == nullptr) return;
  close(lock->fd);  // drops the lock with the descriptor
  delete lock;
}

}  // namespace vz::platform
