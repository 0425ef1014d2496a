// Deltas: a content rebuilt from an old version and a stream of operations
// (data carried in the delta, copies out of the old version), ended by
// opcode 0xFF.
#ifndef VEZURU_PROTOCOL_DELTA_H
#define VEZURU_PROTOCOL_DELTA_H

#include <cstdint>

namespace vz {

struct DigestStream;
struct ReadBuffer;

// Opcodes with a meaning of their own; 0x00 to 0xF1 carry that many bytes.
constexpr std::uint8_t kDeltaData32 = 0xF2;
constexpr std::uint8_t kDeltaData16 = 0xF3;
constexpr std::uint8_t kDeltaData250 = 0xFA;
constexpr std::uint8_t kDeltaData251 = 0xFB;
constexpr std::uint8_t kDeltaEnd = 0xFF;

// Limits on one delta; -1 means none.
struct DeltaBounds {
  // Delta bytes that may be taken from a reader outside an inflate section
  // (the record's length). Inside a section the section is the bound: the
  // delta may not run past the end of its stream.
  std::int64_t input = -1;
  // Bytes the delta may produce (the content from the record's offset on).
  std::int64_t output = -1;
};

// Reads operations from reader until the end opcode and writes the output
// through writer; copies read oldReader (a reader over the old file, which
// is seeked). 0; -2 when an operation failed (the loop goes on to the end
// opcode) or -1 at once when an opcode or operand cannot be read. A copy
// outside the old version, an output or input beyond bounds, or a read that
// comes short is a failed operation; nothing is read or written out of
// bounds. *inputUsed (may be null) gets the delta bytes taken from reader.
int applyDeltaWithin(ReadBuffer *oldReader, ReadBuffer *reader,
                     DigestStream *writer, const DeltaBounds &bounds,
                     std::int64_t *inputUsed);

// applyDeltaWithin without bounds other than the old version's length.
int applyDelta(ReadBuffer *oldReader, ReadBuffer *reader, DigestStream *writer);

}  // namespace vz

#endif
