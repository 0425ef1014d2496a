// Finishing an install that the process did not live to complete, and
// cleaning the cache and the undo state.
#include "vezuru.h"

#include "interface/channel_lock.h"
#include "interface/export_guard.h"
#include "interface/run_guard.h"
#include "protocol/update_context.h"
#include "store/file_utils.h"
#include "store/holding_area.h"
#include "store/index_file.h"
#include "store/index_tree.h"
#include "store/install.h"

using namespace vz;

extern "C" int vlmIsRepairNeeded(UpdateContext *ctx) {
  return vz::guarded(0, [&]() -> int {
    if (ctx == nullptr) return 0;
    // While another caller holds the channel, its install is under way, not
    // interrupted: nothing here may finish it for it.
    ChannelLockScope held(ctx, ChannelLockScope::WhenBusy::kQuiet);
    if (held.busy()) return 0;
    bool hasIndex = pathExists(ctx->indexPath.c_str()) != 0;
    bool hasHolding = pathExists(ctx->holdingPath.c_str()) != 0;
    if (pathExists(ctx->undoLogPath.c_str())) {
      if (hasIndex) return 0;
      // Stopped after the old index became the undo log: finish the swap.
      return renameFile(ctx->holdingPath.c_str(), ctx->indexPath.c_str()) == 0 ? 0 : 1;
    }
    if (!hasIndex && hasHolding) {
      // Stopped without an undo log after the old index was deleted, which
      // an install does only once every entry is in place: finish the swap.
      return renameFile(ctx->holdingPath.c_str(), ctx->indexPath.c_str()) == 0 ? 0 : 1;
    }
    return !hasIndex || hasHolding ? 1 : 0;
  });
}

extern "C" int vlmRepair(UpdateContext *ctx) {
  return vz::guarded(-1, [&]() -> int {
    if (ctx == nullptr || runGoesOn(ctx)) return -1;
    ChannelLockScope held(ctx);
    if (held.busy()) return -1;
    if (vlmIsRepairNeeded(ctx) == 0) return 0;
    if (ctx->index == nullptr) {
      ctx->index.reset(indexLoad(ctx, ctx->indexPath));
      if (ctx->index == nullptr) return -1;
    }
    UniqueTree holding(indexLoad(ctx, ctx->holdingPath));
    if (holding == nullptr) return -1;
    reportEvent(ctx, VLM_EVENT_REPAIRING, nullptr);
    noteInterruptedWrites(ctx);
    return installFromHolding(ctx, std::move(holding));
  });
}

extern "C" int vlmClean(UpdateContext *ctx) {
  return vz::guarded(-1, [&]() -> int {
    if (ctx == nullptr || runGoesOn(ctx)) return -1;
    ChannelLockScope held(ctx);
    if (held.busy() || vlmIsRepairNeeded(ctx) == 1) return -1;
    if (isDirectory(ctx->cacheDir.c_str()) && removeTree(ctx->cacheDir.c_str()) != 0) {
      reportEvent(ctx, VLM_ERROR_DELETE, ctx->cacheDir.c_str());
      return -1;
    }
    if (pathExists(ctx->undoLogPath.c_str()) && deleteFile(ctx->undoLogPath.c_str()) != 0) {
      reportEvent(ctx, VLM_ERROR_DELETE, ctx->undoLogPath.c_str());
      return -1;
    }
    if (isDirectory(ctx->undoDir.c_str()) && removeTree(ctx->undoDir.c_str()) != 0) {
      reportEvent(ctx, VLM_ERROR_DELETE, ctx->undoDir.c_str());
      return -1;
    }
    return 0;
  });
}
