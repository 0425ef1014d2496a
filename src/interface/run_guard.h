// Whether an operation may start on a context. The event callback runs
// inside the operation that raised the event: an operation that it starts
// on the same context would pull the run's transport, index or metadata
// from under it, and a cancel that waits there would wait for itself.
#ifndef VEZURU_INTERFACE_RUN_GUARD_H
#define VEZURU_INTERFACE_RUN_GUARD_H

struct UpdateContext;

namespace vz {

// True while a run of ctx is inside its transaction, on any thread.
bool runGoesOn(UpdateContext *ctx);
// True when the calling thread is inside a run of ctx (in its callback).
bool runsOnThisThread(const UpdateContext *ctx);

}  // namespace vz

#endif
