// The exports that record where a relocated file of the channel lives.
#include <cstdlib>
#include <string>

#include "interface/export_guard.h"
#include "interface/locations.h"
#include "interface/update_context.h"
#include "platform/files.h"
#include "store/index_file.h"
#include "store/index_tree.h"

namespace {

// Channel paths are at most this long.
constexpr std::size_t kMaxChannelPathLength = 259;

std::string channelPathOf(const char *path) {
  std::string text(path);
  for (char &c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

}  // namespace

using namespace vz;

extern "C" int vlmSetLocation(UpdateContext *ctx, const char *path,
                              const char *location) {
  return vz::guarded(-1, [&]() -> int {
    if (ctx == nullptr || path == nullptr) return -1;
    std::string channelPath = channelPathOf(path);
    if (channelPath.size() > kMaxChannelPathLength) return -1;
    if (location != nullptr) {
      if (ctx->index == nullptr) {
        ctx->index = indexLoad(ctx, ctx->indexPath.get());
        if (ctx->index == nullptr) return -1;
      }
      const IndexNode *node = treeFind(ctx->index, channelPath.c_str());
      if (node == nullptr || treeIsDirectory(node)) return -1;
      std::string natural = std::string(ctx->channelDir.get()) +
                            platform::pathSeparator() + channelPath;
      if (samePath(natural, location)) location = nullptr;
    }
    std::string key = relocKey(channelPath);
    if (location != nullptr) {
      vlmSetProperty(ctx, key.c_str(), location);
    } else {
      std::free(vlmRemoveProperty(ctx, key.c_str()));
    }
    ctx->propertiesDirty = 1;
    return 0;
  });
}

extern "C" const char *vlmGetLocation(UpdateContext *ctx, const char *path) {
  return vz::guarded(nullptr, [&]() -> const char * {
    if (ctx == nullptr || path == nullptr) return nullptr;
    return vlmGetProperty(ctx, relocKey(channelPathOf(path)).c_str(), nullptr);
  });
}
