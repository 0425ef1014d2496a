// The Windows Sockets 1.1 blocking hook, and the message-dispatching wait of
// a canceller. The hook alone is not enough where the stack never calls it
// (Wine), so the socket backend also waits in slices (sockets.cc).
#include "platform/cancel.h"

#include <winsock.h>
#include <windows.h>

#include <atomic>

#include "platform/sync.h"

namespace vz::platform {

namespace {

// The thread slot of the watched flags; -1 until a run has begun.
std::atomic<long> watched_slot{-1};

// Called by Windows Sockets while a blocking call of the thread waits. It
// dispatches no messages.
INT_PTR WINAPI blockingHook() {
  if (cancelPending()) WSACancelBlockingCall();
  return FALSE;
}

}  // namespace

void cancelWatchBegin(unsigned slotIndex, const int *flag) {
  watched_slot.store(static_cast<long>(slotIndex));
  threadSlotSet(slotIndex, const_cast<int *>(flag));
  WSASetBlockingHook(blockingHook);
}

void cancelWatchEnd(unsigned slotIndex) {
  WSAUnhookBlockingHook();
  threadSlotSet(slotIndex, nullptr);
}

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
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, eventName);
  if (event == nullptr) return RunWait::kFailed;
  DWORD limit = timeoutMs > 0 ? static_cast<DWORD>(timeoutMs) : INFINITE;
  RunWait outcome = RunWait::kFailed;
  for (;;) {
    DWORD woke = MsgWaitForMultipleObjects(1, &event, FALSE, limit, QS_ALLINPUT);
    if (woke == WAIT_OBJECT_0 + 1) {
      MSG message;
      while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
      continue;
    }
    if (woke == WAIT_OBJECT_0) outcome = RunWait::kSignalled;
    else if (woke == WAIT_TIMEOUT) outcome = RunWait::kTimedOut;
    else if (woke == WAIT_ABANDONED_0) outcome = RunWait::kAbandoned;
    break;
  }
  CloseHandle(event);
  return outcome;
}

}  // namespace vz::platform
