// Ctrl-C during a run: the first one cancels the run through
// vlmCancelUpdate, called from a watcher thread (a signal handler may do no
// more than set a flag).
#ifndef VLM_CANCEL_ON_INTERRUPT_H
#define VLM_CANCEL_ON_INTERRUPT_H

#include <atomic>
#include <thread>

#include "vezuru.h"

namespace vlm {

class CancelOnInterrupt {
 public:
  // REQUIRES: ctx outlives this object; one at a time per process.
  explicit CancelOnInterrupt(UpdateContext *ctx);
  ~CancelOnInterrupt();  // stops watching and restores Ctrl-C
  CancelOnInterrupt(const CancelOnInterrupt &) = delete;
  CancelOnInterrupt &operator=(const CancelOnInterrupt &) = delete;

 private:
  std::atomic<bool> done_{false};
  std::thread watcher_;
  void (*previous_)(int) = nullptr;
};

// True once Ctrl-C came while a CancelOnInterrupt watches. A prompt asks
// it, since the run waits for the prompt and cannot be cancelled meanwhile.
bool interruptRequested();

}  // namespace vlm

#endif
