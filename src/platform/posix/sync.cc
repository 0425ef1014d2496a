// POSIX events, thread-local storage and sleep. Named events are shared by
// the contexts of one process only: POSIX has no system-wide equivalent that
// the library needs.
#include "platform/sync.h"

#include <pthread.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vz::platform {

namespace {

struct EventState {
  std::mutex mutex;
  std::condition_variable signalled_changed;
  bool signalled = false;
};

// Open events by name; an entry lives while some handle refers to it.
std::mutex registry_mutex;
// Allocated once and never freed, so a close that runs during static destruction still finds the
// map. Callers hold registry_mutex.
std::map<std::string, std::weak_ptr<EventState>> &registry() {
  static auto *events = new std::map<std::string, std::weak_ptr<EventState>>;
  return *events;
}

}  // namespace

// One handle per open; handles opened under the same name share one state.
struct NamedEvent {
  std::shared_ptr<EventState> state;
};

NamedEvent *namedEventOpen(const char *name) {
  std::lock_guard<std::mutex> guard(registry_mutex);
  // A new name gets an empty weak_ptr here, so a new name and an expired one take the same path:
  // lock() gives null and a fresh state is stored.
  std::weak_ptr<EventState> &slot = registry()[name];
  std::shared_ptr<EventState> state = slot.lock();
  if (!state) {
    state = std::make_shared<EventState>();
    slot = state;
  }
  return new NamedEvent{state};
}

void namedEventClose(NamedEvent *event) {
  if (event == nullptr) return;
  std::lock_guard<std::mutex> guard(registry_mutex);
  // Deleted before the sweep: if this was the last handle, its entry has expired by then and the
  // loop removes it at once.
  delete event;
  for (auto it = registry().begin(); it != registry().end();) {
    it = it->second.expired() ? registry().erase(it) : std::next(it);
  }
}

void namedEventSet(NamedEvent *event) {
  std::lock_guard<std::mutex> guard(event->state->mutex);
  event->state->signalled = true;
  // The flag stays up until a reset, so all present waiters are released and later waits return at
  // once.
  event->state->signalled_changed.notify_all();
}

void namedEventReset(NamedEvent *event) {
  std::lock_guard<std::mutex> guard(event->state->mutex);
  event->state->signalled = false;
}

bool namedEventWait(NamedEvent *event, int timeoutMs) {
  EventState &state = *event->state;
  std::unique_lock<std::mutex> lock(state.mutex);
  auto is_set = [&state] { return state.signalled; };
  if (timeoutMs < 0) {
    // The predicate covers an event set before the wait began and wakeups without a signal.
    state.signalled_changed.wait(lock, is_set);
    return true;
  }
  // Gives the flag's value at the deadline; a timeout of 0 just polls it.
  return state.signalled_changed.wait_for(
      lock, std::chrono::milliseconds(timeoutMs), is_set);
}

bool threadSlotAllocate(unsigned *index) {
  pthread_key_t key;
  // No destructor is registered, so what a slot points to is not freed when its thread ends. A new
  // slot reads null in every thread.
  if (pthread_key_create(&key, nullptr) != 0) return false;
  *index = static_cast<unsigned>(key);
  return true;
}

void threadSlotSet(unsigned index, void *value) {
  pthread_setspecific(static_cast<pthread_key_t>(index), value);
}

void *threadSlotGet(unsigned index) {
  return pthread_getspecific(static_cast<pthread_key_t>(index));
}

void sleepMillis(int ms) {
  if (ms < 0) ms = 0;
  // 1500 ms becomes 1 s and 500000000 ns; the nanoseconds must stay below one second.
  timespec delay{ms / 1000, (ms % 1000) * 1000000L};
  // When a signal interrupts the sleep, nanosleep stores the time left in delay, so the next round
  // sleeps only the rest.
  while (nanosleep(&delay, &delay) != 0) {
  }
}

}  // namespace vz::platform
