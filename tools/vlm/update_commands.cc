// update, check and log, and the Ctrl-C watcher that cancels their runs.
#include <chrono>
#include <csignal>
#include <cstdio>

#include "cancel_on_interrupt.h"
#include "commands.h"
#include "exit_codes.h"

namespace vlm {
namespace {

volatile std::sig_atomic_t gInterrupted = 0;

extern "C" void onInterrupt(int) { gInterrupted = 1; }

// How long a cancel waits for the run to end before the watcher asks again.
constexpr int kCancelWaitMs = 10000;

int runWithSummary(Session &session) {
  int result;
  {
    CancelOnInterrupt cancel(session.context());
    result = vezUruate(session.context(), nullptr, 0);
  }
  EventPrinter &printer = session.printer();
  printer.clearBar();
  if (result == -2 && session.signatureRefused()) result = -1;
  if (result == -1 && printer.lastErrorCode() == 0 && !session.signatureRefused()) {
    std::fprintf(stderr, "vlm: the channel is not prepared; run \"vlm prepare\" first\n");
  }
  if (printer.talks()) {
    std::printf("%s\n", printer.updateSummary(result).c_str());
  }
  return Session::exitCodeFor(result);
}

// The progress bar is drawn from 5010 too, so a terminal asks for it.
unsigned int progressFlags(Session &session) {
  return session.printer().interactive() ? BYTE_PROGRESS : 0u;
}

}  // namespace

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

int runUpdate(Session &session) {
  if (!session.open(progressFlags(session))) return kExitFailed;
  return runWithSummary(session);
}

int runLog(Session &session) {
  if (!session.open(progressFlags(session))) return kExitFailed;
  // The queue lives in the context only, so the records go with this run.
  for (const std::string &text : session.arguments().operands) {
    if (text.size() > 65535 ||
        vlmAppendLog(session.context(), -1, text.data(), static_cast<int>(text.size())) != 0) {
      std::fprintf(stderr, "vlm: cannot queue the log record \"%.40s\"\n", text.c_str());
      return kExitFailed;
    }
  }
  return runWithSummary(session);
}

int runCheck(Session &session) {
  if (!session.open()) return kExitFailed;
  int size = 0;
  int result;
  {
    CancelOnInterrupt cancel(session.context());
    result = vlmIsUpdateAvailable(session.context(), &size);
  }
  session.printer().clearBar();
  if (result == 1) {
    std::printf("update available: %d bytes (%s)\n", size, sizeText(size).c_str());
    return kExitUpdateAvailable;
  }
  if (result == 0) {
    std::printf("up to date\n");
    return kExitOk;
  }
  if (result == -1 && session.printer().lastErrorCode() == 0) {
    std::fprintf(stderr, "vlm: the channel is not prepared; run \"vlm prepare\" first\n");
  }
  return Session::exitCodeFor(result);
}

}  // namespace vlm
