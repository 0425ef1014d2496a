// The update listing: the changes that the transmitter lists in reply
// command 2, applied to a new index tree and staged for install.
#ifndef VEZURU_PROTOCOL_UPDATE_LISTING_H
#define VEZURU_PROTOCOL_UPDATE_LISTING_H

struct UpdateContext;

namespace vz {

struct ProtocolDescriptor;
struct ReadBuffer;

// Reads the listing behind the reply header and acts on it. 0, or -1 after
// reporting.
int applyUpdateListing(const ProtocolDescriptor *descriptor, UpdateContext *ctx,
                       ReadBuffer *reader, const char *target);

}  // namespace vz

#endif
