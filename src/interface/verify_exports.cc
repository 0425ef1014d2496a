// The verify exports: the channel held while the index is checked.
#include "interface/channel_lock.h"
#include "interface/export_guard.h"
#include "interface/run_guard.h"
#include "protocol/update_context.h"
#include "store/verify.h"

extern "C" int vlmVerifyEx(UpdateContext *ctx, int mode) {
  return vz::guarded(-1, [&]() -> int {
    if (ctx == nullptr || vz::runGoesOn(ctx)) return -1;
    vz::ChannelLockScope held(ctx);
    // A busy channel gives -1 before the index is looked at.
    if (held.busy()) return -1;
    // held outlives this call, since it is destroyed only after the result is ready.
    return vz::verifyIndex(ctx, mode);
  });
}

// The null, run and lock tests are left to vlmVerifyEx.
extern "C" int vlmVerify(UpdateContext *ctx) {
  return vz::guarded(-1, [&]() -> int { return vlmVerifyEx(ctx, VERIFY_DROP); });
}
