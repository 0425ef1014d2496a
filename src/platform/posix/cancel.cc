// POSIX has no blocking hook: the socket backend waits in short slices that
// look at the watched flag (sockets.cc), and there are no window messages to
// dispatch while a canceller waits.
#include "platform/cancel.h"

#include "platform/sync.h"

namespace vz::platform {

void blockingHookSet() {}
void blockingHookRemove() {}

RunWait waitDispatchingMessages(NamedEvent *event, int timeoutMs) {
  bool signalled = namedEventWait(event, timeoutMs > 0 ? timeoutMs : -1);
  return signalled ? RunWait::kSignalled : RunWait::kTimedOut;
}

}  // namespace vz::platform
