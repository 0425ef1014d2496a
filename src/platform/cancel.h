// Stopping a blocked socket call of an update run from another thread. For
// the duration of a run its thread watches the run's cancel flag: the
// process-wide thread slot holds the flag's address, Windows Sockets 1.1 gets
// a blocking hook that cancels the blocked call once the flag is set, and the
// socket backends wait in short slices that look at the flag, because not
// every stack calls the hook (Wine never does). Either way the blocked call
// fails with the interrupted code 10004.
#ifndef VEZURU_PLATFORM_CANCEL_H
#define VEZURU_PLATFORM_CANCEL_H

#include <atomic>

namespace vz::platform {

// The longest a blocked receive goes on after the flag was set.
constexpr int kCancelSliceMs = 50;

// Starts watching *flag on the calling thread: stores flag in the thread
// slot slotIndex and registers the blocking hook. REQUIRES: the socket
// library is started; flag stays valid until cancelWatchEnd.
void cancelWatchBegin(unsigned slotIndex, const std::atomic<int> *flag);
// Removes the hook and clears the calling thread's slot, so that no later
// socket call looks at a flag whose context may be gone.
void cancelWatchEnd(unsigned slotIndex);
// True while the calling thread watches a flag.
bool cancelWatched();
// True when the calling thread watches a flag and the flag is set.
bool cancelPending();

// The backend's part: registers the calling thread's blocking hook, which
// cancels its blocked call once cancelPending(), and removes it again.
void blockingHookSet();
void blockingHookRemove();

struct NamedEvent;

enum class RunWait { kSignalled, kTimedOut, kMessages, kAbandoned, kFailed };

// Waits for event up to timeoutMs (0 or less: without limit). When window
// messages arrive for the calling thread first, they are all dispatched and
// the result is kMessages. The event is not reset.
RunWait waitDispatchingMessages(NamedEvent *event, int timeoutMs);

}  // namespace vz::platform

#endif
