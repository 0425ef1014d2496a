// The file transfer: getfiles exchanges that fetch the contents an update
// listing planned into holding files of the cache directory, whole, resumed
// from an offset, or as deltas against the versions the channel has. A
// content is kept only when the MD5 of the complete holding file equals its
// checksum.
//
// Runs on the thread of the update run; reports through the context's
// callback.
#ifndef VEZURU_PROTOCOL_FILE_TRANSFER_H
#define VEZURU_PROTOCOL_FILE_TRANSFER_H

#include <cstdint>

#include "protocol/fetch_list.h"
#include "util/checksum.h"

struct UpdateContext;

namespace vz {

struct ProtocolDescriptor;
struct ReadBuffer;

// Passes go on while the transmitter leaves files out of its replies. A
// pass that stores something shortens the list, so only passes that store
// nothing are counted: after this many in a row the transfer fails with
// event 1013 (the reply command as its text).
constexpr int kMaxIdlePasses = 8;

// Fetches every entry of fetchList. localByChecksum maps checksums to file
// nodes of the current index (the old versions deltas apply to).
// allowDelta 1 for the first pass: entries with an oldNode ask for a
// delta. As a content is stored and verified its entry leaves fetchList.
// 0 when fetchList is empty, or in a check-only run when the check result
// was reported; -1 after the failure or the stop was reported. The caller
// keeps both collections.
int getfilesTransaction(const ProtocolDescriptor *descriptor, UpdateContext *ctx,
                        FetchList *fetchList, const NodesByChecksum *localByChecksum,
                        int allowDelta);

// Results of receiveFile.
constexpr int kReceiveStored = 0;     // stored and verified
constexpr int kReceiveFailed = 1;     // failed, the event reported
constexpr int kReceiveRetry = 2;      // not stored; fetch whole in a later pass
constexpr int kReceiveStopped = 3;    // stopped (answer or cancel)

// Receives one file record's data from reader into the holding file of
// checksum (holdingFilePath). flags are the record's flags; oldChecksum is
// null unless the record is a delta (the old version is found through
// localByChecksum); offset is where the data begins in the content; length
// the bytes to receive: the record's length, or inside a compressed section
// (which the caller opened and ends) the content's size - offset. After
// kReceiveStored or kReceiveRetry of an uncompressed record the reader
// stands behind the record's data. A content received from offset 0
// replaces whatever the holding file held; a content that fails its MD5
// check is deleted. REQUIRES: ctx->cacheDir exists.
int receiveFile(UpdateContext *ctx, ReadBuffer *reader, const FetchEntry *entry,
                unsigned flags, const Checksum &checksum,
                const Checksum *oldChecksum, std::int32_t offset,
                std::int32_t length, const NodesByChecksum *localByChecksum);

}  // namespace vz

#endif
