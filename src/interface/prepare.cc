// The prepare exports: a fresh start of the channel's metadata with an
// empty index, a scan of the channel directory, or the transmitter's
// listing.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "interface/channel_lock.h"
#include "interface/export_guard.h"
#include "interface/run_guard.h"
#include "platform/files.h"
#include "protocol/transmitter.h"
#include "protocol/update_context.h"
#include "store/file_utils.h"
#include "store/index_file.h"
#include "store/index_tree.h"
#include "store/properties.h"
#include "store/scan.h"
#include "store/state.h"

namespace vz {

namespace {

int fail(UpdateContext *ctx, int code, const char *message) {
  reportEvent(ctx, code, message);
  return -1;
}

int ensureDirectory(UpdateContext *ctx, const std::string &path) {
  if (isDirectory(path.c_str()) || makeDirectory(path.c_str()) == 0) return 0;
  return fail(ctx, VLM_ERROR_MAKE_DIRECTORY, path.c_str());
}

void ensureClientId(UpdateContext *ctx) {
  if (propGet(ctx->sharedProperties(), "id", nullptr) != nullptr) return;
  char text[24];
  std::snprintf(text, sizeof text, "%" PRId64,
                makeClientId(ctx->metaDir));
  propSet(ctx->sharedProperties(), "id", text);
}

void recordMultiRootLocation(UpdateContext *ctx, const char *name) {
  std::string location = ctx->multiRootDir + platform::pathSeparator() + name;
  vlmSetLocation(ctx, name, location.c_str());
}

// Removes everything in metaDir but the lock's file, which is held.
int emptyMetaDir(UpdateContext *ctx) {
  std::optional<std::vector<std::string>> names = listDirectory(ctx->metaDir.c_str());
  if (!names) return -1;
  for (const std::string &name : *names) {
    if (name == kChannelLockName) continue;
    std::string path = ctx->metaDir + platform::pathSeparator() + name;
    if (removeTree(path.c_str()) != 0) return -1;
  }
  return 0;
}

// Mode 3: a run in prepare mode over an empty index, whose listing is the
// new index. 0; -1 after the run failed, with the old index back in place.
int listIndex(UpdateContext *ctx, const void *appData, int appDataLength) {
  UniqueTree old = std::move(ctx->index);
  ctx->index.reset(treeNewDirectory(nullptr, 0));
  ctx->prepareMode = 1;
  int result = vezUruate(ctx, appData, appDataLength);
  ctx->prepareMode = 0;
  if (result != 0) {
    ctx->index = std::move(old);
    return -1;
  }
  if ((ctx->flags & MULTI_CHANNEL) != 0) {
    recordMultiRootLocation(ctx, "properties.txt");
    recordMultiRootLocation(ctx, "parameters.txt");
  }
  return 0;
}

int prepare(UpdateContext *ctx, int mode, const void *appData,
            int appDataLength) {
  const char *metaDir = ctx->metaDir.c_str();
  bool multiChannel = (ctx->flags & MULTI_CHANNEL) != 0;
  // The metadata directory is made first and then emptied, not removed:
  // it holds the lock's file.
  if (pathExists(metaDir) && !isDirectory(metaDir) && removeTree(metaDir) != 0) {
    return fail(ctx, VLM_ERROR_DELETE, metaDir);
  }
  if (multiChannel && ensureDirectory(ctx, ctx->metaRootDir) != 0) {
    return -1;
  }
  if (ensureDirectory(ctx, ctx->metaDir) != 0) return -1;
  ChannelLockScope held(ctx);
  if (held.busy()) return -1;
  if (emptyMetaDir(ctx) != 0) return fail(ctx, VLM_ERROR_DELETE, metaDir);
  // Its file went with the metadata.
  ctx->holdingIndex.reset();
  if (multiChannel && ensureDirectory(ctx, ctx->multiRootDir) != 0) {
    return -1;
  }
  vlmSetProperty(ctx, "prepare.time", timeStampText().c_str());
  std::free(vlmRemoveProperty(ctx, "request.time"));
  std::free(vlmRemoveProperty(ctx, "update.time"));
  ensureClientId(ctx);

  switch (mode) {
    case 1:
      ctx->index.reset(treeNewDirectory(nullptr, 0));
      break;
    case 2:
      ctx->index.reset(scanTree(ctx, ctx->channelDir.c_str(), ""));
      // A filter that leaves out the channel directory itself leaves an
      // empty index.
      if (ctx->index == nullptr) ctx->index.reset(treeNewDirectory(nullptr, 0));
      break;
    case 3:
      if (listIndex(ctx, appData, appDataLength) != 0) return -1;
      break;
    default:
      return -1;
  }
  // The state is written with the new index in place.
  if (saveState(ctx) != 0) return fail(ctx, VLM_ERROR_WRITE, ctx->propertiesPath.c_str());
  return indexSave(ctx, ctx->index.get(), ctx->indexPath);
}

}  // namespace

}  // namespace vz

extern "C" {

VEZURU_API int VEZURU_CALL vlmIsPrepareNeeded(UpdateContext *ctx) {
  return vz::guarded(1, [&]() -> int {
    if (ctx == nullptr) return 1;
    return vz::pathExists(ctx->indexPath.c_str()) ? 0 : 1;
  });
}

VEZURU_API int VEZURU_CALL vlmPrepareEx(UpdateContext *ctx, int mode,
                                        const void *appData,
                                        int appDataLength) {
  return vz::guarded(-1, [&]() -> int {
    if (ctx == nullptr || vz::runGoesOn(ctx)) return -1;
    return vz::prepare(ctx, mode, appData, appDataLength);
  });
}

VEZURU_API int VEZURU_CALL vlmPrepare(UpdateContext *ctx) {
  return vz::guarded(-1, [&]() -> int {
    return vlmPrepareEx(ctx, 1, nullptr, 0);
  });
}

VEZURU_API void VEZURU_CALL vlmSetPrepareFilter(UpdateContext *ctx,
                                                VlmPrepareFilter filter) {
  vz::guarded([&] {
    if (ctx != nullptr) ctx->prepareFilter = filter;
  });
}

}  // extern "C"
