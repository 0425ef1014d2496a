/*
 * Builds a Transport by handing transportCreate the settings an UpdateContext holds; a proxy
 * property that is not set goes on as null.
 */
#include "protocol/context_transport.h"

#include "net/transport.h"
#include "protocol/update_context.h"
#include "store/properties.h"

namespace vz {

Transport *createContextTransport(UpdateContext *ctx) {
  // userAgent may be null, so it is tested before c_str() is called on it.
  return transportCreate(ctx->userAgent ? ctx->userAgent->c_str() : nullptr,
                         propGet(ctx->properties.get(), "http.proxy", nullptr),
                         ctx->proxyAuthCallback, propGet(ctx->properties.get(), "socks.proxy", nullptr),
                         ctx->timeoutMs, ctx->userData);
}

}  // namespace vz
