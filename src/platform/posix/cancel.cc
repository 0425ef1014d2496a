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

void cancelWatchBegin(unsigned slotIndex, const std::atomic<int> *flag) {
  watched_slot.store(static_cast<long>(slotIndex));
  threadSlotSet(slotIndex, const_cast<std::atomic<int> *>(flag));
}

void cancelWatchEnd(unsigned slotIndex) { threadSlotSet(slotIndex, nullptr); }

bool cancelWatched() {
  long slot = watched_slot.load();
  return slot >= 0 && threadSlotGet(static_cast<unsigned>(slot)) != nullptr;
}

bool cancelPending() {
  long slot = watched_slot.load();
  if (slot < 0) return false;
  auto *flag = static_cast<const std::atomic<int> *>(threadSlotGet(static_cast<unsigned>(slot)));
  return flag != nullptr && flag->load() != 0;
}

RunWait waitDispatchingMessages(NamedEvent *event, int timeoutMs) {
  bool signalled = namedEventWait(event, timeoutMs > 0 ? timeoutMs : -1);
  return signalled ? RunWait::kSignalled : RunWait::kTimedOut;
}

}  // namespace vz::platform
