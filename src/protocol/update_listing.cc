#include "protocol/update_listing.h"

#include "interface/update_context.h"

namespace vz {

// Listings are not applied yet: the run fails the way an unknown reply
// command does, so a caller never mistakes it for success.
int applyUpdateListing(const ProtocolDescriptor *, UpdateContext *ctx, ReadBuffer *,
                       const char *) {
  reportEvent(ctx, VLM_ERROR_UNKNOWN_COMMAND, "2");
  return -1;
}

}  // namespace vz
