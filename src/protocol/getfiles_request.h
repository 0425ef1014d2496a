// The body of a getfiles request: head, channel, and one entry per content
// of the fetch list asking for it whole, from an offset, or as a delta.
#ifndef VEZURU_PROTOCOL_GETFILES_REQUEST_H
#define VEZURU_PROTOCOL_GETFILES_REQUEST_H

#include <cstdint>

struct UpdateContext;

namespace vz {

class FetchList;
struct FetchEntry;
struct ProtocolDescriptor;
struct WriteBuffer;

// Entry kinds of a getfiles request.
constexpr int kGetWhole = 1;         // checksum, offset
constexpr int kGetDelta = 2;         // checksum, old checksum
constexpr int kGetDeltaFrom = 3;     // checksum, old checksum, offset (14 only)

// The kind entry is asked for with in a pass that allows deltas or not.
int getfilesEntryKind(const ProtocolDescriptor *descriptor, const FetchEntry *entry,
                      int allowDelta);

// Writes the body for fetchList (its entries in list order): 0, or -1.
// Options 7 in a check-only run, else 3.
int encodeGetfilesRequest(const ProtocolDescriptor *descriptor, UpdateContext *ctx,
                          WriteBuffer *buffer, const FetchList &fetchList, int allowDelta);

}  // namespace vz

#endif
