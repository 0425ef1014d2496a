// The exports that record where a relocated file of the channel lives.
#include "interface/export_guard.h"
#include "protocol/update_context.h"
#include "store/locations.h"

using namespace vz;

extern "C" int vlmSetLocation(UpdateContext *ctx, const char *path,
                              const char *location) {
  return vz::guarded(-1, [&]() -> int {
    // An empty location is no place a file could live.
    if (ctx == nullptr || path == nullptr || (location != nullptr && *location == '\0')) {
      return -1;
    }
    return setLocation(ctx, path, location);
  });
}

extern "C" const char *vlmGetLocation(UpdateContext *ctx, const char *path) {
  return vz::guarded(nullptr, [&]() -> const char * {
    if (ctx == nullptr || path == nullptr) return nullptr;
    return getLocation(ctx, path);
  });
}
