// Update run control: what a run does around the update transaction (the
// checks before it, the transport, the index reload, the running state with
// its cancellation machinery, the saving afterwards) and the exports that
// start, ask about and stop a run.
#include <cstdlib>
#include <mutex>
#include <new>

#include "interface/log_records.h"
#include "interface/properties.h"
#include "interface/state.h"
#include "interface/transmitter.h"
#include "interface/update_context.h"
#include "net/transport.h"
#include "platform/cancel.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/sync.h"
#include "protocol/update_transaction.h"
#include "store/file_utils.h"
#include "store/index_file.h"
#include "store/index_tree.h"
#include "util/ptr_vector.h"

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
    if (!platform::fileExists(ctx->indexPath.get()) &&
        !platform::fileExists(ctx->undoLogPath.get()) &&
        !platform::fileExists(ctx->holdingPath.get())) {
      return false;
    }
    // An install the process did not live to finish is finished first: a
    // process killed between the two renames of the index swap has left
    // no index, which the repair check puts back.
    if (vlmIsRepairNeeded(ctx) == 1 && vlmRepair(ctx) != 0) return false;
    if (!platform::fileExists(ctx->indexPath.get())) return false;
  }
  if (resolveTransmitter(ctx) != 0) return false;
  ctx->appData = appData;
  if (appData != nullptr) ctx->appDataLength = appDataLength;

  transportDestroy(ctx->transport);
  ctx->transport = transportCreate(
      ctx->userAgent.get(), propGet(ctx->properties, "http.proxy", nullptr),
      ctx->proxyAuthCallback, propGet(ctx->properties, "socks.proxy", nullptr),
      ctx->timeoutMs, ctx->userData);
  if (ctx->transport == nullptr) {
    reportEvent(ctx, VLM_ERROR_TRANSPORT, nullptr);
    return false;
  }

  if (!ctx->prepareMode) {
    treeFree(ctx->index);
    ctx->index = indexLoad(ctx, ctx->indexPath.get());
    if (ctx->index == nullptr) {
      // indexLoad reports a file it cannot open; a file that opens but is
      // not an index is reported here, so that the failure is never silent.
      int fd = openRead(ctx->indexPath.get());
      if (fd >= 0) {
        closeFile(fd);
        reportEvent(ctx, VLM_ERROR_READ_FILE, ctx->indexPath.get());
      }
      return false;
    }
    treeRefreshChecksums(ctx->index);
    treeFree(ctx->holdingIndex);
    ctx->holdingIndex = nullptr;
  }
  return true;
}

// Enters the running state. The done event is reset here: a run that an
// answer of the callback stopped leaves it signalled, and a cancel of this
// run must not take that old signal for the end of this one.
void enterRunning(UpdateContext *ctx) {
  std::lock_guard<std::mutex> guard(ctx->lock);
  ctx->bytesReceived = 0;
  ctx->running = 1;
  platform::namedEventReset(ctx->doneEvent);
  platform::cancelWatchBegin(threadSlotIndex(), &ctx->cancelRequested);
}

// Ends the running state: -2 when the run was stopped, else result.
// Nothing touches the context after the lock is released: a canceller may
// free it then.
int leaveRunning(UpdateContext *ctx, int result) {
  std::lock_guard<std::mutex> guard(ctx->lock);
  ctx->running = 0;
  platform::cancelWatchEnd(threadSlotIndex());
  if (!ctx->cancelRequested) return result;
  ctx->cancelRequested = 0;
  platform::namedEventSet(ctx->doneEvent);
  return -2;
}

// Drops the first count records of the queue: those that the successful
// request carried. Records appended after it was encoded stay for the next
// request.
void dropSentLogRecords(UpdateContext *ctx, int count) {
  for (int i = 0; i < count; ++i) {
    void *record = vecRemoveAt(ctx->logQueue, 0);
    if (record == nullptr) break;
    releaseLogRecord(record);
  }
}

// The transaction and what follows it while the run is still running: the
// cache removal, the state save and the sent log records.
int runTransaction(UpdateContext *ctx) {
  ctx->logRecordsSent = 0;
  int result = runUpdate(ctx);
  if (result == 0) {
    ctx->updateApplied = 1;
    hashDestroy(ctx->publishedProperties);
    ctx->publishedProperties = nullptr;
  }
  if (!ctx->checkOnly && !ctx->prepareMode) {
    const char *cache = ctx->cacheDir.get();
    if (ctx->updateApplied && isDirectory(cache) && removeTree(cache) != 0) {
      reportEvent(ctx, VLM_ERROR_DELETE, cache);
      return -1;
    }
    if (saveState(ctx) != 0) {
      reportEvent(ctx, VLM_ERROR_WRITE, ctx->propertiesPath.get());
      return -1;
    }
    ctx->propertiesDirty = 0;
  }
  if (!ctx->prepareMode && result == 0) dropSentLogRecords(ctx, ctx->logRecordsSent);
  return result;
}

int runUpdateControl(UpdateContext *ctx, const void *appData, int appDataLength) {
  ctx->updateApplied = 0;
  if (!prepareRun(ctx, appData, appDataLength)) return -1;
  if (!ctx->checkOnly && !ctx->prepareMode) {
    vlmSetProperty(ctx, "request.time", timeStampText().c_str());
  }
  enterRunning(ctx);
  int result = -1;
  try {
    result = runTransaction(ctx);
  } catch (const std::bad_alloc &) {
    result = -1;  // out of memory: the run fails, its state still ends
  }
  return leaveRunning(ctx, result);
}

}  // namespace

}  // namespace vz

using namespace vz;

extern "C" int vezUruate(UpdateContext *ctx, const void *appData, int appDataLength) {
  if (ctx == nullptr) return -1;
  try {
    return runUpdateControl(ctx, appData, appDataLength);
  } catch (const std::bad_alloc &) {
    return -1;
  }
}

extern "C" int vlmIsUpdateAvailableEx(UpdateContext *ctx, const void *appData,
                                      int appDataLength, int *size) {
  if (ctx == nullptr) return -1;
  ctx->updateSize = 0;
  ctx->checkOnly = 1;
  int result = vezUruate(ctx, appData, appDataLength);
  ctx->checkOnly = 0;
  if (result != 0) return result;
  if (size != nullptr) *size = ctx->updateSize;
  return ctx->updateSize != 0 ? 1 : 0;
}

extern "C" int vlmIsUpdateAvailable(UpdateContext *ctx, int *size) {
  return vlmIsUpdateAvailableEx(ctx, nullptr, 0, size);
}

extern "C" int vlmCancelUpdate(UpdateContext *ctx, int waitMs) {
  if (ctx == nullptr) return -1;
  {
    std::lock_guard<std::mutex> guard(ctx->lock);
    if (!ctx->running) return 2;
    ctx->cancelRequested = 1;
  }
  std::int64_t deadline = platform::wallClockMillis() + waitMs;
  int wait = waitMs;
  for (;;) {
    switch (platform::waitDispatchingMessages(kDoneEventName, wait)) {
      case platform::RunWait::kSignalled: {
        std::lock_guard<std::mutex> guard(ctx->lock);
        // The event is shared by every context: while this run still goes
        // on with the request standing, the signal was another run's.
        bool another = ctx->running && ctx->cancelRequested;
        platform::namedEventReset(ctx->doneEvent);
        if (!another) return 0;
        break;
      }
      case platform::RunWait::kTimedOut: {
        std::lock_guard<std::mutex> guard(ctx->lock);
        ctx->cancelRequested = 0;
        return 1;
      }
      case platform::RunWait::kAbandoned: {
        std::lock_guard<std::mutex> guard(ctx->lock);
        ctx->cancelRequested = 0;
        return 2;
      }
      case platform::RunWait::kFailed:
        return -1;
    }
    if (waitMs > 0) {
      std::int64_t left = deadline - platform::wallClockMillis();
      if (left <= 0) {
        std::lock_guard<std::mutex> guard(ctx->lock);
        ctx->cancelRequested = 0;
        return 1;
      }
      wait = static_cast<int>(left);
    }
  }
}

extern "C" int vlmGetBytesReceived(UpdateContext *ctx) {
  if (ctx == nullptr) return 0;
  // Read from any thread while the run's reader adds to it.
  return *static_cast<volatile int *>(&ctx->bytesReceived);
}
