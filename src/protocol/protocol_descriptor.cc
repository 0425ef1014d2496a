/*
 * Maps a protocol version number to a constant table of function pointers, so that callers encode
 * and decode through the table without testing the version themselves. Version 12 has its own
 * attribute reader and file entry, while 13 and 14 share theirs. The two request encoders are the
 * same functions in every table; they are handed the descriptor and branch on its version field.
 */
#include "protocol/protocol_descriptor.h"

#include "io/read_buffer.h"
#include "io/write_buffer.h"
#include "protocol/request_encoding.h"
#include "store/index_tree.h"

namespace vz {

namespace {

// Version 12 sends one byte per file: 1 inline, 2 excluded, else plain.
int decodeAttributes12(ReadBuffer *reader, UpdateContext *, unsigned *attributes) {
  std::uint8_t kind = 0;
  // On a failed read *attributes keeps its old value, so use it only after a 0.
  if (rdReadU8(reader, &kind) < 0) return -1;
  *attributes = kind == 1 ? 0x4003 : kind == 2 ? 0x8003 : 3;
  return 0;
}

int decodeAttributes13(ReadBuffer *reader, UpdateContext *, unsigned *attributes) {
  std::uint16_t value = 0;
  if (rdReadU16(reader, &value) < 0) return -1;
  *attributes = value;
  return 0;
}

int writeFileChecksum(WriteBuffer *buffer, const IndexNode *node) {
  // Stands where encodeTree writes a directory's child count, so both forms of a node begin with a
  // u16.
  if (bufWriteU16(buffer, 0xFFFF) < 0) return -1;
  if (bufWriteU64(buffer, node->checksum.first) < 0) return -1;
  return bufWriteU64(buffer, node->checksum.second) < 0 ? -1 : 0;
}

int encodeFileEntry12(WriteBuffer *buffer, const IndexNode *node) {
  return writeFileChecksum(buffer, node);
}

int encodeFileEntry13(WriteBuffer *buffer, const IndexNode *node) {
  if (writeFileChecksum(buffer, node) < 0) return -1;
  // The mode follows the checksum, so a version 12 entry is this one without its last two bytes.
  return bufWriteU16(buffer, node->mode) < 0 ? -1 : 0;
}

constexpr ProtocolDescriptor kVersion12 = {
    /*version=*/12,
    /*decodeAttributes=*/decodeAttributes12,
    /*encodeFileEntry=*/encodeFileEntry12,
    /*encodeUpdateRequest=*/encodeUpdateRequest,
    /*encodeRedirectRequest=*/encodeRedirectRequest,
};
constexpr ProtocolDescriptor kVersion13 = {
    /*version=*/13,
    /*decodeAttributes=*/decodeAttributes13,
    /*encodeFileEntry=*/encodeFileEntry13,
    /*encodeUpdateRequest=*/encodeUpdateRequest,
    /*encodeRedirectRequest=*/encodeRedirectRequest,
};
constexpr ProtocolDescriptor kVersion14 = {
    /*version=*/14,
    /*decodeAttributes=*/decodeAttributes13,
    /*encodeFileEntry=*/encodeFileEntry13,
    /*encodeUpdateRequest=*/encodeUpdateRequest,
    /*encodeRedirectRequest=*/encodeRedirectRequest,
};

}  // namespace

const ProtocolDescriptor *descriptorFor(int version) {
  switch (version) {
    case 12: return &kVersion12;
    case 13: return &kVersion13;
    case 14: return &kVersion14;
    default: return nullptr;
  }
}

}  // namespace vz
