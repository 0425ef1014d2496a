// POSIX has no blocking hook: the socket backend waits in short slices that
// look at the watched flag (sockets.cc), and there are no window messages to
// dispatch while a canceller waits.
#include "platform/cancel.h"

#include <atomic>

#include "platform/sync.h"

namespace vz::platform {

namespace {

// The thread slot of the watched flags; -1 until a run has begun.
std::atomic<long> watched_slot{-1};

}  // namespace

void cancelWatchBegin(unsigned slotIndex, const int *flag) {
  watched_slot.store(static_cast<long>(slotIndex));
  threadSlotSet(slotIndex, const_cast<int *>(flag));
}

void cancelWatchEnd(unsigned slotIndex) { threadSlotSet(slotIndex, nullptr); }

bool cancelWatched() {
  long slot = watched_slot.load();
  return slot >= 0 && threadSlotGet(static_cast<unsigned>(slot)) != nullptr;
}

bool cancelPending() {
  long slot = watched_slot.load();
  if (slot < 0) return false;
  // The flag is written by the cancelling thread; read it afresh each time.
  auto *flag = static_cast<const volatile int *>(threadSlotGet(static_cast<unsigned>(slot)));
  return flag != nullptr && *flag != 0;
}

RunWait waitDispatchingMessages(const char *eventName, int timeoutMs) {
  NamedEvent *event = namedEventOpen(eventName);
  if (event == nullptr) return RunWait::kFailed;
  bool signalled = namedEventWait(event, timeoutMs > 0 ? timeoutMs : -1);
  namedEventClose(event);
  return signalled ? RunWait::kSignalled : RunWait::kTimedOut;
}

}  // namespace vz::platform
