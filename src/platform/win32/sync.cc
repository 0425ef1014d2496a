// Win32 events, thread-local storage and sleep.
#include "platform/sync.h"

#include <windows.h>

#include "platform/win32/named_event.h"

namespace vz::platform {

NamedEvent *namedEventOpen(const char *name) {
  // Manual reset, initially unset: once set, the event lets every waiter through until
  // namedEventReset. If the name already exists, this opens the same event in its present state.
  HANDLE handle = CreateEventA(nullptr, TRUE, FALSE, name);
  if (handle == nullptr) return nullptr;
  return new NamedEvent{handle};
}

void namedEventClose(NamedEvent *event) {
  if (event == nullptr) return;
  CloseHandle(event->handle);
  delete event;
}

void namedEventSet(NamedEvent *event) { SetEvent(event->handle); }

void namedEventReset(NamedEvent *event) { ResetEvent(event->handle); }

bool namedEventWait(NamedEvent *event, int timeoutMs) {
  DWORD wait = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
  // False covers a failed wait as well as a time-out.
  return WaitForSingleObject(event->handle, wait) == WAIT_OBJECT_0;
}

// The index is shared by the process, but each thread has its own value in the slot, null until
// that thread sets one.
bool threadSlotAllocate(unsigned *index) {
  DWORD slot = TlsAlloc();
  if (slot == TLS_OUT_OF_INDEXES) return false;
  *index = slot;
  return true;
}

void threadSlotSet(unsigned index, void *value) { TlsSetValue(index, value); }

void *threadSlotGet(unsigned index) { return TlsGetValue(index); }

// Sleep(0) only gives up the rest of the time slice; a negative time is treated the same way, as
// the cast would make it enormous.
void sleepMillis(int ms) { Sleep(ms < 0 ? 0 : static_cast<DWORD>(ms)); }

}  // namespace vz::platform
