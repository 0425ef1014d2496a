// Deltas: a content rebuilt from an old version and a stream of operations
// (data carried in the delta, copies out of the old version), ended by
// opcode 0xFF.
#ifndef VEZURU_PROTOCOL_DELTA_H
#define VEZURU_PROTOCOL_DELTA_H

namespace vz {

struct DigestStream;
struct ReadBuffer;

// Reads operations from reader until the end opcode and writes the output
// through writer; copies read oldReader (a reader over the old file, which
// is seeked). 0; negative when an operation failed (the loop goes on to the
// end opcode) or -1 at once when an opcode or operand cannot be read. A
// copy outside the old version, or a read that comes short, is a failed
// operation; nothing is read or written out of bounds.
int applyDelta(ReadBuffer *oldReader, ReadBuffer *reader, DigestStream *writer);

}  // namespace vz

#endif
