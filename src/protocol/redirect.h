// Asking the transmitter where to go after repeaters failed, and the
// repeater lists that replies carry.
#ifndef VEZURU_PROTOCOL_REDIRECT_H
#define VEZURU_PROTOCOL_REDIRECT_H

struct UpdateContext;

namespace vz {

struct ProtocolDescriptor;
struct ReadBuffer;

// Sends the transmitter a redirect request naming the hosts tried. 1 when a
// new connect target was set (a new repeater list, or the transmitter
// itself); 0 otherwise, failures and stops included (they report their own
// events). 0 without sending anything when no host was tried.
int redirectTransaction(const ProtocolDescriptor *descriptor, UpdateContext *ctx);

// Reads a repeater list (minutes, count, entries) and stores it: with at
// least one entry the first becomes the connect target, with none the
// transmitter itself. 0, or -1 when a read failed.
int readRepeaterList(UpdateContext *ctx, ReadBuffer *reader);

}  // namespace vz

#endif
