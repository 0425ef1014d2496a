// The Win32 form of a named event, shared by the backend's files.
#ifndef VEZURU_PLATFORM_WIN32_NAMED_EVENT_H
#define VEZURU_PLATFORM_WIN32_NAMED_EVENT_H

#include <windows.h>

namespace vz::platform {

struct NamedEvent {
  HANDLE handle;
};

inline HANDLE namedEventHandle(NamedEvent *event) { return event->handle; }

}  // namespace vz::platform

#endif
