// The undo exports.
#include "interface/channel_lock.h"
#include "interface/export_guard.h"
#include "interface/run_guard.h"
#include "protocol/update_context.h"
#include "store/file_utils.h"
#include "store/undo.h"

extern "C" {

// Looks only for the directory and the log and takes no channel lock, so 1 does not promise that
// vlmUndo will succeed.
VEZURU_API int VEZURU_CALL vlmCanUndo(UpdateContext *ctx) {
  return vz::guarded(0, [&]() -> int {
    if (ctx == nullptr) return 0;
    return vz::isDirectory(ctx->undoDir.c_str()) &&
                   vz::pathExists(ctx->undoLogPath.c_str())
               ? 1
               : 0;
  });
}

VEZURU_API int VEZURU_CALL vlmUndo(UpdateContext *ctx) {
  return vz::guarded(-1, [&]() -> int {
    // Tested before the lock, so a call from a run's callback never tries for the channel.
    if (ctx == nullptr || vz::runGoesOn(ctx)) return -1;
    vz::ChannelLockScope held(ctx);
    if (held.busy()) return -1;
    return vz::undoLastUpdate(ctx);
  });
}

}  // extern "C"
