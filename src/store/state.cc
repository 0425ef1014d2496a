#include "store/state.h"

#include "store/channel.h"
#include "store/index_file.h"
#include "store/properties.h"

namespace vz {

namespace {

bool saveProperties(ChannelStore *ctx, HashTable *table, const char *path) {
  if (writePropertiesFile(table, path) == 0) return true;
  reportEvent(ctx, VLM_ERROR_CREATE, path);
  return false;
}

}  // namespace

int saveState(ChannelStore *ctx) {
  bool saved = saveProperties(ctx, ctx->properties.get(), ctx->propertiesPath.get());
  // The shared file is written even when the channel's own failed, so that
  // what can be kept is kept.
  if (ctx->sharedPropertiesPath &&
      !saveProperties(ctx, ctx->sharedProperties(),
                      ctx->sharedPropertiesPath.get())) {
    saved = false;
  }
  if (!saved) return -1;
  ctx->propertiesDirty = 0;
  if (ctx->localFilesAdded) {
    if (indexSave(ctx, ctx->index.get(), ctx->indexPath.get()) != 0) return -1;
    ctx->localFilesAdded = 0;
  }
  return 0;
}

}  // namespace vz
