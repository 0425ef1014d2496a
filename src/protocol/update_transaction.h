// The update run from the protocol's side, top-down: the update exchange
// (the client sends its index, the transmitter answers with one reply
// command: a listing, a version switch, the whole index, repeaters,
// errors), the plan that a listing makes, then the fetch, the signature
// gate, the holding-index save and the install.
#ifndef VEZURU_PROTOCOL_UPDATE_TRANSACTION_H
#define VEZURU_PROTOCOL_UPDATE_TRANSACTION_H

struct UpdateContext;

namespace vz {

struct ListingPlan;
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

// The steps after a staged plan: fetch its list, run the signature gate,
// save the holding index (event 105) and install, or in a check-only run
// report what an update would bring. 0, or -1 after reporting (a stop is
// event 111 with the plan's target and cancelRequested set).
int applyPlan(UpdateContext *ctx, ListingPlan *plan);

}  // namespace vz

#endif
