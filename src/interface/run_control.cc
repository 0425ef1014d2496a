// Update run control: what a run does around the update transaction (the
// checks before it, the transport, the index reload, the running state with
// its cancellation machinery, the saving afterwards) and the exports that
// start, ask about and stop a run.
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "interface/channel_lock.h"
#include "interface/export_guard.h"
#include "interface/run_guard.h"
#include "interface/thread_slot.h"
#include "net/transport.h"
#include "platform/cancel.h"
#include "platform/files.h"
#include "platform/sync.h"
#include "protocol/context_transport.h"
#include "protocol/log_records.h"
#include "protocol/transmitter.h"
#include "protocol/update_context.h"
#include "protocol/update_transaction.h"
#include "store/file_utils.h"
#include "store/index_file.h"
#include "store/index_tree.h"
#include "store/properties.h"
#include "store/state.h"

namespace vz {

namespace {

// The event that every stopped run signals (the contexts' doneEvent).
constexpr const char *kDoneEventName = "velmora.update";

// What a run needs before it begins: a repaired store, the transmitter, a
// new transport and the index freshly loaded. False after reporting (or,
// for a missing index, silently).
bool prepareRun(UpdateContext *ctx, const void *appData, int appDataLength) {
  if (!ctx->prepareMode) {
    // A channel never prepared has no index and no trace of an install.
    if (!platform::fileExists(ctx->indexPath.c_str()) &&
        !platform::fileExists(ctx->undoLogPath.c_str()) &&
        !platform::fileExists(ctx->holdingPath.c_str())) {
      return false;
    }
    // An install the process did not live to finish is finished first: a
    // process killed between the two renames of the index swap has left
    // no index, which the repair check puts back.
    if (vlmIsRepairNeeded(ctx) == 1 && vlmRepair(ctx) != 0) return false;
    if (!platform::fileExists(ctx->indexPath.c_str())) return false;
  }
  if (resolveTransmitter(ctx) != 0) return false;
  ctx->appData = appData;
  if (appData != nullptr) ctx->appDataLength = appDataLength;

  if (ctx->pluginConnectionsOpen > 0 && ctx->transport != nullptr) {
    ctx->retiredTransports.push_back(std::move(ctx->transport));
  }
  ctx->transport.reset();
  ctx->transport.reset(createContextTransport(ctx));
  if (ctx->transport == nullptr) {
    reportEvent(ctx, VLM_ERROR_TRANSPORT, nullptr);
    return false;
  }

  if (!ctx->prepareMode) {
    ctx->index.reset();  // before the file is read: one whole index at a time
    ctx->index.reset(indexLoad(ctx, ctx->indexPath));
    if (ctx->index == nullptr) {
      // indexLoad reports a file it cannot open; a file that opens but is
      // not an index is reported here, so that the failure is never silent.
      int fd = openRead(ctx->indexPath.c_str());
      if (fd >= 0) {
        closeFile(fd);
        reportEvent(ctx, VLM_ERROR_READ_FILE, ctx->indexPath.c_str());
      }
      return false;
    }
    treeRefreshChecksums(ctx->index.get());
    ctx->holdingIndex.reset();
  }
  return true;
}

// Enters the running state. The done event is left as it is: it is shared
// with every other context (and, on Windows, process), so resetting it here
// could take away the wake-up of another context's canceller.
void enterRunning(UpdateContext *ctx) {
  std::lock_guard<std::mutex> guard(ctx->lock);
  ctx->bytesReceived = 0;
  ctx->running = 1;
  platform::cancelWatchBegin(threadSlotIndex(), &ctx->cancelRequested);
}

// Ends the running state: -2 when the run was stopped, else result. The
// count of ended runs, not the event, tells a canceller that its run is over.
int leaveRunning(UpdateContext *ctx, int result) {
  std::lock_guard<std::mutex> guard(ctx->lock);
  ctx->running = 0;
  ++ctx->runsEnded;
  platform::cancelWatchEnd(threadSlotIndex());
  if (!ctx->cancelRequested) return result;
  ctx->cancelRequested = 0;
  platform::namedEventSet(ctx->doneEvent.get());
  return -2;
}

// The runs the calling thread is inside, innermost first: a callback may run
// another context. Kept on the runs' own stacks, so entering one cannot fail.
struct RunHere {
  const UpdateContext *ctx;
  const RunHere *outer;
};
thread_local const RunHere *innermost_run = nullptr;

class RunHereScope {
 public:
  explicit RunHereScope(const UpdateContext *ctx) : node_{ctx, innermost_run} {
    innermost_run = &node_;
  }
  ~RunHereScope() { innermost_run = node_.outer; }
  RunHereScope(const RunHereScope &) = delete;
  RunHereScope &operator=(const RunHereScope &) = delete;

 private:
  RunHere node_;
};

// Drops the first count records of the queue: those that the successful
// request carried. Records appended after it was encoded stay for the next
// request.
void dropSentLogRecords(UpdateContext *ctx, int count) {
  if (count > 0) ctx->logQueue.dropFirst(static_cast<std::size_t>(count));
}

// The transaction and what follows it while the run is still running: the
// cache removal, the state save and the sent log records.
int runTransaction(UpdateContext *ctx) {
  ctx->logRecordsSent = 0;
  int result = runUpdate(ctx);
  if (result == 0) {
    ctx->updateApplied = 1;
    ctx->publishedProperties.reset();
  }
  if (!ctx->checkOnly && !ctx->prepareMode) {
    const char *cache = ctx->cacheDir.c_str();
    if (ctx->updateApplied && isDirectory(cache) && removeTree(cache) != 0) {
      reportEvent(ctx, VLM_ERROR_DELETE, cache);
      return -1;
    }
    if (saveState(ctx) != 0) {
      reportEvent(ctx, VLM_ERROR_WRITE, ctx->propertiesPath.c_str());
      return -1;
    }
    ctx->propertiesDirty = 0;
  }
  if (!ctx->prepareMode && result == 0) dropSentLogRecords(ctx, ctx->logRecordsSent);
  return result;
}

int runUpdateControl(UpdateContext *ctx, const void *appData, int appDataLength) {
  ctx->updateApplied = 0;
  ChannelLockScope held(ctx);
  if (held.busy()) return -1;
  if (!prepareRun(ctx, appData, appDataLength)) return -1;
  if (!ctx->checkOnly && !ctx->prepareMode) {
    vlmSetProperty(ctx, "request.time", timeStampText().c_str());
  }
  enterRunning(ctx);
  int result = -1;
  {
    RunHereScope here(ctx);
    try {
      result = runTransaction(ctx);
    } catch (...) {
      // Out of memory, or an application's callback that threw: the run
      // fails, and its running state still ends.
      result = -1;
    }
  }
  return leaveRunning(ctx, result);
}

// A canceller's stay inside the context: counted, so that vlmTermUpdate
// waits until it has left. The count is the last thing it touches.
class CancellerInside {
 public:
  explicit CancellerInside(UpdateContext *ctx) : ctx_(ctx) { ++ctx_->cancellersInside; }
  ~CancellerInside() { --ctx_->cancellersInside; }
  CancellerInside(const CancellerInside &) = delete;
  CancellerInside &operator=(const CancellerInside &) = delete;

 private:
  UpdateContext *ctx_;
};

// How often a waiting canceller looks at its run again without a wake-up:
// another context's canceller may reset the shared event between the look
// and the wait, and would otherwise leave this one waiting for ever.
constexpr int kEndLookMs = 50;

bool runHasEnded(UpdateContext *ctx, unsigned run) {
  std::lock_guard<std::mutex> guard(ctx->lock);
  return ctx->runsEnded != run;
}

// The wait ends without the run's end: the request is withdrawn and result
// returned, unless the run ended meanwhile (then 0).
int withdrawCancel(UpdateContext *ctx, unsigned run, int result) {
  std::lock_guard<std::mutex> guard(ctx->lock);
  if (ctx->runsEnded != run) return 0;
  ctx->cancelRequested = 0;
  return result;
}

// Waits until the run counted as run has ended (0), up to waitMs (0 or less:
// without limit) of quiet: dispatched window messages start the time-out
// again. The done event only wakes the wait; the context's count decides.
int awaitRunEnd(UpdateContext *ctx, platform::NamedEvent *event, unsigned run,
                int waitMs) {
  // A monotonic clock: a change of the system time must not end the wait
  // early or stretch it.
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    if (runHasEnded(ctx, run)) return 0;
    int slice = kEndLookMs;
    if (waitMs > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - Clock::now()).count();
      if (left <= 0) return withdrawCancel(ctx, run, 1);
      if (left < slice) slice = static_cast<int>(left);
    }
    switch (platform::waitDispatchingMessages(event, slice)) {
      case platform::RunWait::kSignalled:
        // A stopped run's signal, this one's or another's: taken, so that
        // the next wait does not return at once.
        platform::namedEventReset(event);
        break;
      case platform::RunWait::kMessages:
        deadline = Clock::now() + std::chrono::milliseconds(waitMs);
        break;
      case platform::RunWait::kTimedOut:
        break;
      case platform::RunWait::kAbandoned:
        return withdrawCancel(ctx, run, 2);
      case platform::RunWait::kFailed:
        return -1;
    }
  }
}

}  // namespace

bool runGoesOn(UpdateContext *ctx) {
  std::lock_guard<std::mutex> guard(ctx->lock);
  return ctx->running != 0;
}

bool runsOnThisThread(const UpdateContext *ctx) {
  for (const RunHere *run = innermost_run; run != nullptr; run = run->outer) {
    if (run->ctx == ctx) return true;
  }
  return false;
}

}  // namespace vz

using namespace vz;

extern "C" int vezUruate(UpdateContext *ctx, const void *appData, int appDataLength) {
  return vz::guarded(-1, [&]() -> int {
    // A block of negative length would go out as a length of four
    // gigabytes with no bytes behind it.
    if (ctx == nullptr || (appData != nullptr && appDataLength < 0)) return -1;
    if (runGoesOn(ctx)) return -1;
    return runUpdateControl(ctx, appData, appDataLength);
  });
}

extern "C" int vlmIsUpdateAvailableEx(UpdateContext *ctx, const void *appData,
                                      int appDataLength, int *size) {
  return vz::guarded(-1, [&]() -> int {
    // Inside a run, the check flag would turn the run into a check.
    if (ctx == nullptr || runGoesOn(ctx)) return -1;
    ctx->updateSize = 0;
    ctx->checkOnly = 1;
    int result = vezUruate(ctx, appData, appDataLength);
    ctx->checkOnly = 0;
    if (result != 0) return result;
    if (size != nullptr) *size = ctx->updateSize;
    return ctx->updateSize != 0 ? 1 : 0;
  });
}

extern "C" int vlmIsUpdateAvailable(UpdateContext *ctx, int *size) {
  return vz::guarded(-1, [&]() -> int {
    return vlmIsUpdateAvailableEx(ctx, nullptr, 0, size);
  });
}

extern "C" int vlmCancelUpdate(UpdateContext *ctx, int waitMs) {
  return vz::guarded(-1, [&]() -> int {
    // On the run's own thread the run cannot end while this call waits.
    if (ctx == nullptr || runsOnThisThread(ctx)) return -1;
    CancellerInside inside(ctx);
    unsigned run;
    {
      std::lock_guard<std::mutex> guard(ctx->lock);
      if (!ctx->running) return 2;
      ctx->cancelRequested = 1;
      run = ctx->runsEnded;
    }
    // A handle of its own: the context's may be closed once the run ended.
    platform::NamedEvent *event = platform::namedEventOpen(kDoneEventName);
    if (event == nullptr) return -1;
    int result = awaitRunEnd(ctx, event, run, waitMs);
    platform::namedEventClose(event);
    return result;
  });
}

extern "C" int vlmGetBytesReceived(UpdateContext *ctx) {
  return vz::guarded(0, [&]() -> int {
    if (ctx == nullptr) return 0;
    return ctx->bytesReceived.load(std::memory_order_relaxed);
  });
}
