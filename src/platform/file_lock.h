// An exclusive lock held through an open file: the operating system drops
// it when the file is closed or its process ends, however it ends, so a
// killed holder never blocks the next one. Two opens of one path exclude
// each other, also inside one process. No call waits for the lock.
#ifndef VEZURU_PLATFORM_FILE_LOCK_H
#define VEZURU_PLATFORM_FILE_LOCK_H

#include <memory>

namespace vz::platform {

struct FileLock;

enum class FileLockResult {
  kHeld,         // *lock is set; release it with fileLockRelease
  kBusy,         // another holder has it
  kUnavailable,  // the file cannot be opened or locked (missing directory,
                 // read-only medium, ...)
};

// Creates path when it is missing (its content is never read or written)
// and takes the lock on it.
FileLockResult fileLockTake(const char *path, FileLock **lock);
void fileLockRelease(FileLock *lock);

struct FileLockReleaser {
  void operator()(FileLock *lock) const { fileLockRelease(lock); }
};
using UniqueFileLock = std::unique_ptr<FileLock, FileLockReleaser>;

}  // namespace vz::platform

#endif
