// The inflate exports: the inflater of io/inflate.h behind the guard.
#include "interface/export_guard.h"
#include "io/inflate.h"

// Passes each call straight to the matching vz inflater function, with a fallback result in case
// it throws. The pointer returned here is the handle that the other exports take, and
// vlm_inflateTerm hands it to inflaterFree, which makes it the last call for that handle.
// Arguments go through unchecked.
extern "C" InflateContext *vlm_inflateInit(void) {
  return vz::guarded(nullptr, [&]() -> InflateContext *{ return vz::inflaterNew(); });
}

extern "C" void vlm_inflateTerm(InflateContext *ctx) {
  vz::guarded([&] { vz::inflaterFree(ctx); });
}

extern "C" int vlm_inflate(InflateContext *ctx, void *out, int offset, int length) {
  return vz::guarded(-1, [&]() -> int { return vz::inflaterRun(ctx, out, offset, length); });
}

extern "C" int vlm_inflateTotalIn(InflateContext *ctx) {
  return vz::guarded(0, [&]() -> int { return vz::inflaterTotalIn(ctx); });
}

extern "C" int vlm_inflateTotalOut(InflateContext *ctx) {
  return vz::guarded(0, [&]() -> int { return vz::inflaterTotalOut(ctx); });
}

extern "C" int vlm_inflateRemaining(InflateContext *ctx) {
  return vz::guarded(0, [&]() -> int { return vz::inflaterRemaining(ctx); });
}

extern "C" int vlm_inflateNeedsInput(InflateContext *ctx) {
  // A throw answers 1 here, where the other int queries answer 0: the caller is told that input is
  // needed.
  return vz::guarded(1, [&]() -> int { return vz::inflaterNeedsInput(ctx); });
}

extern "C" void vlm_inflateSetInput(InflateContext *ctx, const void *input, int offset,
                                    int length) {
  vz::guarded([&] { vz::inflaterSetInput(ctx, input, offset, length); });
}

extern "C" int vlm_inflateReset(InflateContext *ctx) {
  return vz::guarded(-1, [&]() -> int { return vz::inflaterReset(ctx); });
}

extern "C" int vlm_inflateFinished(InflateContext *ctx) {
  return vz::guarded(0, [&]() -> int { return vz::inflaterFinished(ctx); });
}
