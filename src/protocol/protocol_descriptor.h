// The per-version operations of the update protocol.
#ifndef VEZURU_PROTOCOL_PROTOCOL_DESCRIPTOR_H
#define VEZURU_PROTOCOL_PROTOCOL_DESCRIPTOR_H

#include <cstdint>

struct UpdateContext;

namespace vz {

struct IndexNode;
struct ReadBuffer;
struct WriteBuffer;

struct ProtocolDescriptor {
  std::int16_t version;  // 12, 13 or 14
  // Reads a file's attributes from an update listing. 0, or -1.
  int (*decodeAttributes)(ReadBuffer *reader, UpdateContext *ctx,
                          unsigned *attributes);
  // Writes one file of the index into a request.
  int (*encodeFileEntry)(WriteBuffer *buffer, const IndexNode *node);
  // The body of an update request: the root's checksum only, or the index.
  int (*encodeUpdateRequest)(const ProtocolDescriptor *descriptor,
                             UpdateContext *ctx, WriteBuffer *buffer,
                             int rootOnly);
  // The body of a redirect request.
  int (*encodeRedirectRequest)(const ProtocolDescriptor *descriptor,
                               UpdateContext *ctx, WriteBuffer *buffer);
};

// The descriptor of version 12, 13 or 14; null for any other. Descriptors
// are immutable and live for the whole process: nothing to free.
const ProtocolDescriptor *descriptorFor(int version);

}  // namespace vz

#endif
