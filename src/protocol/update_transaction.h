// One conversation with the transmitter about one channel: the client sends
// its index, the transmitter answers with one reply command, the client acts
// on it (a listing, a version switch, the whole index, repeaters, errors).
#ifndef VEZURU_PROTOCOL_UPDATE_TRANSACTION_H
#define VEZURU_PROTOCOL_UPDATE_TRANSACTION_H

struct UpdateContext;

namespace vz {

struct ProtocolDescriptor;

// Starts at protocol version 14 with the root checksum only. 0 when the
// channel is up to date or was updated (or a check-only run got its
// answer); -1 when it failed or was stopped (event 111, cancelRequested
// set), after reporting why.
// REQUIRES: the transport exists, the index is loaded, the run is running.
int runUpdate(UpdateContext *ctx);

// One transaction at the descriptor's version; rootOnly 1 sends only the
// root's checksum, 0 the whole index.
int updateTransaction(const ProtocolDescriptor *descriptor, UpdateContext *ctx,
                      int rootOnly);

}  // namespace vz

#endif
