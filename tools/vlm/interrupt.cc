// The Ctrl-C watcher.
#include <chrono>
#include <csignal>

#include "cancel_on_interrupt.h"

namespace vlm {
namespace {

volatile std::sig_atomic_t gInterrupted = 0;

extern "C" void onInterrupt(int) { gInterrupted = 1; }

// How long a cancel waits for the run to end before the watcher asks again.
constexpr int kCancelWaitMs = 10000;

}  // namespace

bool interruptRequested() { return gInterrupted != 0; }

CancelOnInterrupt::CancelOnInterrupt(UpdateContext *ctx) {
  gInterrupted = 0;
  previous_ = std::signal(SIGINT, onInterrupt);
  watcher_ = std::thread([this, ctx] {
    while (!done_.load()) {
      // The run may not have begun yet (then the answer is 2): ask again
      // until it ends.
      if (gInterrupted != 0 && vlmCancelUpdate(ctx, kCancelWaitMs) == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
}

CancelOnInterrupt::~CancelOnInterrupt() {
  done_.store(true);
  watcher_.join();
  std::signal(SIGINT, previous_ == SIG_ERR ? SIG_DFL : previous_);
}

}  // namespace vlm
