// Repeaters: hosts that carry copies of the transmitter's channels. The
// list and its expiry live in the channel's properties, so the next run
// starts where this one ended.
#ifndef VEZURU_PROTOCOL_REPEATERS_H
#define VEZURU_PROTOCOL_REPEATERS_H

#include <string>
#include <vector>

struct UpdateContext;

namespace vz {

struct RepeaterAddress {
  std::string host;
  unsigned port;
};

// Each repeater is tried at most once per run: one that failed is dropped
// from the list and, when a later list names it again in the same run,
// skipped. So fail-overs end once the lists are used up.

// Starts a run: no repeater has failed in it yet.
void beginRepeaterRun(UpdateContext *ctx);
// Stores a list received from the transmitter, valid for minutes from now,
// and connects to its first entry that has not failed in this run (to the
// transmitter when there is none). REQUIRES: at least one entry.
void setRepeaters(UpdateContext *ctx, const std::vector<RepeaterAddress> &list,
                  unsigned minutes);
// Drops the entry that was tried as host:port after it failed (host:port
// goes into triedHosts). The entry may be written "host", "host:port" or
// with another spelling of the port. 1 when another repeater is now the
// connect target, 0 when the transmitter is.
int dropRepeater(UpdateContext *ctx, const char *host, int port);
// Switches to the first known repeater for ten minutes when the transmitter
// fails. 1 when one is now the connect target, 0 when none is known.
int useRepeaters(UpdateContext *ctx);

}  // namespace vz

#endif
