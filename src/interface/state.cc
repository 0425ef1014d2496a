/*
 * Writes a context's own properties file and then, if a shared path is set, the shared one,
 * stopping at the first failure after reporting its path.
 */
#include "interface/state.h"

#include "interface/properties.h"
#include "interface/update_context.h"

namespace vz {

int saveState(UpdateContext *ctx) {
  if (writePropertiesFile(ctx->properties, ctx->propertiesPath.get()) != 0) {
    reportEvent(ctx, VLM_ERROR_CREATE, ctx->propertiesPath.get());
    return -1;
  }
  // If this write fails, the context's own file has already been written.
  if (ctx->sharedPropertiesPath &&
      writePropertiesFile(ctx->sharedProperties,
                          ctx->sharedPropertiesPath.get()) != 0) {
    reportEvent(ctx, VLM_ERROR_CREATE, ctx->sharedPropertiesPath.get());
    return -1;
  }
  return 0;
}

}  // namespace vz
