#include "protocol/getfiles_request.h"

#include "io/write_buffer.h"
#include "protocol/fetch_list.h"
#include "protocol/protocol_descriptor.h"
#include "protocol/request_encoding.h"
#include "protocol/update_context.h"
#include "store/index_tree.h"

namespace vz {

namespace {

// Only a file with a checksum is an old version a delta can apply to; a
// directory that turns into a file has none.
bool hasOldVersion(const FetchEntry *entry) {
  const IndexNode *old = entry->oldNode;
  return old != nullptr && !treeIsDirectory(old) && checksumIsSet(old->checksum);
}

}  // namespace

int getfilesEntryKind(const ProtocolDescriptor *descriptor, const FetchEntry *entry,
                      int allowDelta) {
  if (!allowDelta || !hasOldVersion(entry)) return kGetWhole;
  if (entry->offset == 0) return kGetDelta;
  return descriptor->version == 14 ? kGetDeltaFrom : kGetWhole;
}

// The bytes of entry in the body.
static int entryBytes(const ProtocolDescriptor *descriptor, const FetchEntry *entry,
                      int allowDelta) {
  int kind = getfilesEntryKind(descriptor, entry, allowDelta);
  return 1 + 16 + (kind != kGetWhole ? 16 : 0) + (kind != kGetDelta ? 4 : 0);
}

int encodeGetfilesRequest(const ProtocolDescriptor *descriptor, UpdateContext *ctx,
                          WriteBuffer *buffer, const FetchList &fetchList, int allowDelta) {
  int version = descriptor->version;
  int options = ctx->checkOnly ? kRequestOptionsCheckOnly : kRequestOptions;
  if (encodeRequestHead(ctx, buffer, version, options, kRequestGetfiles) < 0) return -1;
  const char *channel = version < 13 ? ctx->channelName.c_str() : ctx->channelUrlPath.c_str();
  int failed = bufWriteString(buffer, channel != nullptr ? channel : "") < 0;
  // A list of a large channel makes a body of megabytes, held while the
  // plan is at its largest: it is made in one block of its size.
  std::int64_t size = bufLength(buffer) + 4;
  for (const FetchEntry &entry : fetchList) size += entryBytes(descriptor, &entry, allowDelta);
  if (bufLength(buffer) >= 0 && size <= INT32_MAX) {
    failed |= bufReserve(buffer, static_cast<std::int32_t>(size)) < 0;
  }
  failed |= bufWriteU32(buffer, static_cast<std::uint32_t>(fetchList.size())) < 0;
  for (std::size_t i = 0; i < fetchList.size() && !failed; i++) {
    const FetchEntry *entry = &fetchList[i];
    int kind = getfilesEntryKind(descriptor, entry, allowDelta);
    failed |= bufWriteU8(buffer, static_cast<std::uint32_t>(kind)) < 0;
    failed |= bufWriteU64(buffer, entry->checksum().first) < 0;
    failed |= bufWriteU64(buffer, entry->checksum().second) < 0;
    if (kind != kGetWhole) {
      failed |= bufWriteU64(buffer, entry->oldNode->checksum.first) < 0;
      failed |= bufWriteU64(buffer, entry->oldNode->checksum.second) < 0;
    }
    if (kind != kGetDelta) {
      std::int32_t offset = allowDelta ? entry->offset : 0;
      failed |= bufWriteU32(buffer, static_cast<std::uint32_t>(offset)) < 0;
    }
  }
  return failed ? -1 : 0;
}

}  // namespace vz
