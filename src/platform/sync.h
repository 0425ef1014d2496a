// Events, thread slots and sleeping: the synchronisation the core needs from
// the operating system. Plain mutual exclusion uses std::mutex directly.
#ifndef VEZURU_PLATFORM_SYNC_H
#define VEZURU_PLATFORM_SYNC_H

#include <memory>

namespace vz::platform {

// A named, manual-reset event. On Windows the name is system-wide, so all
// processes that open the same name share one event; on POSIX it is shared
// by the contexts of one process.
struct NamedEvent;

// Opens (creates or joins) the event called name, initially not signalled
// when created. Returns null on failure. The caller owns the handle.
NamedEvent *namedEventOpen(const char *name);
void namedEventClose(NamedEvent *event);
void namedEventSet(NamedEvent *event);
void namedEventReset(NamedEvent *event);
// Waits up to timeoutMs (negative: without limit). True when signalled.
bool namedEventWait(NamedEvent *event, int timeoutMs);

struct NamedEventCloser {
  void operator()(NamedEvent *event) const { namedEventClose(event); }
};
using UniqueNamedEvent = std::unique_ptr<NamedEvent, NamedEventCloser>;

// A process-wide thread-local slot: one index, a pointer per thread.
// Returns false when no slot can be had.
bool threadSlotAllocate(unsigned *index);
void threadSlotSet(unsigned index, void *value);
void *threadSlotGet(unsigned index);

void sleepMillis(int ms);

}  // namespace vz::platform

#endif
