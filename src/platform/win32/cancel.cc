// The Windows Sockets 1.1 blocking hook, and the message-dispatching wait of
// a canceller. The hook alone is not enough where the stack never calls it
// (Wine), so the socket backend also waits in slices (sockets.cc).
#include "platform/cancel.h"

#include <winsock.h>
#include <windows.h>

#include <atomic>

#include "platform/sync.h"
#include "platform/win32/named_event.h"

namespace vz::platform {

namespace {

// Called by Windows Sockets while a blocking call of the thread waits. It
// dispatches no messages.
INT_PTR WINAPI blockingHook() {
  if (cancelPending()) WSACancelBlockingCall();
  return FALSE;
}

}  // namespace

void blockingHookSet() { WSASetBlockingHook(blockingHook); }
void blockingHookRemove() { WSAUnhookBlockingHook(); }

RunWait waitDispatchingMessages(NamedEvent *event, int timeoutMs) {
  HANDLE handle = namedEventHandle(event);
  DWORD limit = timeoutMs > 0 ? static_cast<DWORD>(timeoutMs) : INFINITE;
  DWORD woke = MsgWaitForMultipleObjects(1, &handle, FALSE, limit, QS_ALLINPUT);
  if (woke == WAIT_OBJECT_0 + 1) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    return RunWait::kMessages;
  }
  if (woke == WAIT_OBJECT_0) return RunWait::kSignalled;
  if (woke == WAIT_TIMEOUT) return RunWait::kTimedOut;
  if (woke == WAIT_ABANDONED_0) return RunWait::kAbandoned;
  return RunWait::kFailed;
}

}  // namespace vz::platform
