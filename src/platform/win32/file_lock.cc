// LockFileEx on the first byte: a lock belongs to its handle, so a second
// handle (of this process or another) is refused with a lock violation.
#include "platform/file_lock.h"

#include <windows.h>

#include <new>

namespace vz::platform {

struct FileLock {
  HANDLE handle;
};

FileLockResult fileLockTake(const char *path, FileLock **lock) {
  HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // A holder that opened the file without sharing (none of ours does).
    return GetLastError() == ERROR_SHARING_VIOLATION ? FileLockResult::kBusy
                                                     : FileLockResult::kUnavailable;
  }
  OVERLAPPED at{};
  if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    bool busy = GetLastError() == ERROR_LOCK_VIOLATION;
    CloseHandle(handle);
    return busy ? FileLockResult::kBusy : FileLockResult::kUnavailable;
  }
  *lock = new (std::nothrow) FileLock{handle};
  if (*lock == nullptr) {
    CloseHandle(handle);
    return FileLockResult::kUnavailable;
  }
  return FileLockResult::kHeld;
}

void fileLockRelease(FileLock *lock) {
  if (lock == nullptr) return;
  CloseHandle(lock->handle);  // drops the lock with the handle
  delete lock;
}

}  // namespace vz::platform
