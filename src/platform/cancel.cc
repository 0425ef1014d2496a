// The watched flag, the same on every backend: the thread slot holds its
// address while a run watches it. The backends add the blocking hook.
#include "platform/cancel.h"

#include "platform/sync.h"

namespace vz::platform {

namespace {

// The thread slot of the watched flags; -1 until a run has begun.
std::atomic<long> watched_slot{-1};

}  // namespace

void cancelWatchBegin(unsigned slotIndex, const std::atomic<int> *flag) {
  watched_slot.store(static_cast<long>(slotIndex));
  threadSlotSet(slotIndex, const_cast<std::atomic<int> *>(flag));
  blockingHookSet();
}

void cancelWatchEnd(unsigned slotIndex) {
  blockingHookRemove();
  threadSlotSet(slotIndex, nullptr);
}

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

}  // namespace vz::platform
