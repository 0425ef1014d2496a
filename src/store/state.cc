#include "store/state.h"

#include "store/channel.h"
#include "store/index_file.h"
#include "store/properties.h"

namespace vz {

namespace {

bool saveProperties(ChannelStore *ctx, HashTable *table, const std::string &path) {
  if (writePropertiesFile(table, path.c_str()) == 0) return true;
  reportEvent(ctx, VLM_ERROR_CREATE, path.c_str());
  return false;
}

}  // namespace

int saveState(ChannelStore *ctx) {
  bool saved = saveProperties(ctx, ctx->properties.get(), ctx->propertiesPath);
  // The shared file is written even when the channel's own failed, so that
  // what can be kept is kept.
  if (!ctx->sharedPropertiesPath.empty() &&
      !saveProperties(ctx, ctx->sharedProperties(), ctx->sharedPropertiesPath)) {
    saved = false;
  }
  if (!saved) return -1;
  ctx->propertiesDirty = 0;
  if (ctx->localFilesAdded) {
    if (indexSave(ctx, ctx->index.get(), ctx->indexPath) != 0) return -1;
    ctx->localFilesAdded = 0;
  }
  return 0;
}

}  // namespace vz
