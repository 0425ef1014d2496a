// receiveFile: one file record's data into its holding file, whole, resumed
// or rebuilt from a delta, kept only when the MD5 of the whole file is the
// content's checksum.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "io/digest_stream.h"
#include "io/io_handle.h"
#include "io/read_buffer.h"
#include "protocol/delta.h"
#include "protocol/fetch_list.h"
#include "protocol/file_transfer.h"
#include "protocol/progress.h"
#include "protocol/reply_commands.h"
#include "protocol/update_context.h"
#include "store/file_digest.h"
#include "store/file_utils.h"
#include "store/holding_area.h"
#include "store/index_tree.h"
#include "util/text.h"

namespace vz {

namespace {

constexpr std::int32_t kPiece = 4096;
// The holding file is written in writes of up to this many bytes rather
// than one per piece; the events still come piece by piece, and a stop or
// failure writes what was gathered when it closes the file.
constexpr int kGatheredWrite = 64 * 1024;

// The old version of a file, read as a delta's source. The reader goes
// before the handle it reads.
struct OldVersion {
  UniqueIoHandle handle;
  UniqueReadBuffer reader;
};

// Opens the old version's local file, or where it was relocated to. No
// reader when neither opens.
OldVersion openOldVersion(UpdateContext *ctx, const IndexNode *node) {
  int fd = openRead(localFilePath(ctx, node).c_str());
  if (fd < 0) {
    const char *moved = vlmGetLocation(ctx, treePath(node).c_str());
    if (moved != nullptr) fd = openRead(moved);
  }
  OldVersion old;
  if (fd < 0) return old;
  old.handle.reset(ioOpenFile(fd));
  if (old.handle == nullptr) {
    closeFile(fd);
    return old;
  }
  old.reader.reset(rdNew(old.handle.get()));
  return old;
}

class Receive {
 public:
  Receive(UpdateContext *ctx, ReadBuffer *reader, const FetchEntry *entry, unsigned flags,
          const Checksum &checksum, const Checksum *oldChecksum, std::int32_t offset,
          std::int32_t length, const NodesByChecksum *localByChecksum)
      : ctx_(ctx), reader_(reader), entry_(entry),
        compressed_((flags & reply::kCompressedRecord) != 0),
        checksum_(checksum), oldChecksum_(oldChecksum), offset_(offset),
        length_(std::max(length, 0)), local_(localByChecksum) {}

  ~Receive() { digestClose(stream_); }

  int run() {
    holding_ = holdingFileLocation(ctx_, checksum_);
    int opened = openHolding();
    if (opened != kReceiveStored) return opened;
    int result = oldChecksum_ != nullptr ? receiveDelta() : receiveWhole();
    if (result != kReceiveStored) return result;
    return finish();
  }

 private:
  int fail(int code, const char *message) {
    reportEvent(ctx_, code, message);
    return kReceiveFailed;
  }

  // The rest of an uncompressed record's data is skipped so that the next
  // record can be read; a compressed record's section is ended by the
  // caller.
  void skipRest() {
    if (compressed_ || consumed_ >= length_) return;
    rdSkip(reader_, length_ - consumed_);
    consumed_ = length_;
  }

  int retry() {
    skipRest();
    if (stream_ != nullptr) {
      digestClose(stream_);
      stream_ = nullptr;
      deleteFile(holding_.c_str());
    }
    return kReceiveRetry;
  }

  int writeFailed() {
    return fail(errno == ENOSPC ? VLM_ERROR_DISK_FULL : VLM_ERROR_WRITE, holding_.c_str());
  }

  // Opens the holding file with open. Its sub-directory is made only when
  // the file cannot be opened without it: the listing made most of them.
  int openHoldingFile(int (*open)(const char *)) {
    int fd = open(holding_.c_str());
    if (fd >= 0) return fd;
    std::string subdir(holding_.c_str(), lastComponent(holding_.c_str()) - 1);
    if (isDirectory(subdir.c_str())) return fd;
    holdingFilePath(ctx_, checksum_);
    return open(holding_.c_str());
  }

  // Opens the holding file at the record's offset. A content received from
  // the start truncates what was there: a longer stale file would otherwise
  // keep bytes behind the new content.
  int openHolding() {
    const char *path = holding_.c_str();
    if (offset_ == 0) {
      int fd = openHoldingFile(openWrite);
      if (fd < 0) return fail(VLM_ERROR_CREATE, path);
      stream_ = digestNew(ioOpenFile(fd));
      if (stream_ == nullptr) return fail(VLM_ERROR_CREATE, path);
      digestGatherWrites(stream_, kGatheredWrite);  // on failure: a write per piece
      return kReceiveStored;
    }
    int fd = openHoldingFile(openUpdate);
    if (fd < 0) return fail(VLM_ERROR_CREATE, path);
    Md5State state;
    if (digestPrefix(path, offset_, &state) != 0) {
      closeFile(fd);
      skipRest();
      return kReceiveRetry;
    }
    if (seekTo(fd, offset_) != offset_) {
      closeFile(fd);
      return fail(VLM_ERROR_CREATE, path);
    }
    IoHandle *handle = ioOpenFile(fd);
    stream_ = handle != nullptr ? digestResume(handle, state, offset_) : nullptr;
    if (stream_ == nullptr) {
      if (handle != nullptr) ioClose(handle);
      return fail(VLM_ERROR_CREATE, path);
    }
    digestGatherWrites(stream_, kGatheredWrite);  // on failure: a write per piece
    return kReceiveStored;
  }

  // Event 5020 with the bytes fetched so far (a 32-bit count: at most
  // 2147483647); true when the answer stops.
  bool byteCountStops(std::int64_t recordBytes) {
    if ((ctx_->flags & BYTE_COUNT) == 0) return false;
    std::int64_t count = std::min<std::int64_t>(ctx_->bytesFetched + recordBytes, INT32_MAX);
    std::string text = std::to_string(count);
    return reportEvent(ctx_, VLM_EVENT_BYTE_COUNT, text.c_str()) != 0;
  }

  bool progressStops(std::int64_t n) {
    auto bytes = static_cast<std::uint32_t>(std::max<std::int64_t>(n, 0));
    return progressAdvance(ctx_, bytes) != 0 || ctx_->cancelRequested;
  }

  std::int64_t contentLeft() const {
    return std::max<std::int64_t>(std::int64_t{entry_->size()} - offset_, 0);
  }

  int receiveDelta() {
    const IndexNode *node = local_->find(*oldChecksum_);
    if (node == nullptr) {
      return fail(VLM_ERROR_NO_OLD_VERSION, urnText(*oldChecksum_).c_str());
    }
    int applied = 0;
    std::int64_t used = 0;
    {
      OldVersion old = openOldVersion(ctx_, node);
      if (old.reader == nullptr) return retry();
      DeltaBounds bounds;
      bounds.input = compressed_ ? -1 : length_;
      bounds.output = contentLeft();
      applied = applyDeltaWithin(old.reader.get(), reader_, stream_, bounds, &used);
    }
    consumed_ = static_cast<std::int32_t>(std::min<std::int64_t>(used, length_));
    if (applied < 0) {
      if (ioWasInterrupted(rdHandle(reader_)) == 1) return kReceiveStopped;
      return retry();
    }
    skipRest();
    if (byteCountStops(compressed_ ? contentLeft() : length_)) return kReceiveStopped;
    if (progressStops(entry_->size())) return kReceiveStopped;
    return kReceiveStored;
  }

  // One read: up to a whole piece, gathered from as many reads of the reader
  // as it takes, so the holding file is written in whole pieces. The bytes
  // gathered (0: a compressed stream ended early), or -1 when a read failed
  // (*gathered then holds the bytes read before it).
  int readPiece(unsigned char *piece, std::int32_t want, std::int32_t *gathered) {
    *gathered = 0;
    while (*gathered < want) {
      // A stream that ended early leaves the rest of the content missing;
      // the bytes behind its section belong to the next record.
      if (compressed_ && !reader_->inflating) break;
      int n = rdRead(reader_, piece + *gathered, want - *gathered);
      if (n == 0) break;
      if (n < 0) return -1;
      *gathered += n;
    }
    return *gathered;
  }

  int readFailed() {
    IoHandle *handle = rdHandle(reader_);
    if (ioWasInterrupted(handle) == 1) return kReceiveStopped;
    if (ioAtEnd(handle) == 1) return fail(VLM_ERROR_ENDED_EARLY, entry_->path().c_str());
    return fail(VLM_ERROR_READ, entry_->path().c_str());
  }

  int receiveWhole() {
    unsigned char piece[kPiece];
    std::int32_t received = 0;
    while (received < length_) {
      std::int32_t n = 0;
      int got = readPiece(piece, std::min(length_ - received, kPiece), &n);
      // What came before a failed read is kept, for the next run to resume.
      if (n > 0 && digestWrite(stream_, piece, n) != n) return writeFailed();
      received += n;
      if (!compressed_) consumed_ = received;
      if (got < 0) return readFailed();
      if (n == 0) break;
      if (byteCountStops(compressed_ ? rdSectionConsumed(reader_) : received)) {
        return kReceiveStopped;
      }
      if (progressStops(n)) return kReceiveStopped;
    }
    return kReceiveStored;
  }

  int finish() {
    std::int32_t count = stream_->count;
    Checksum sum = digestFinish(stream_);
    // The file must hold exactly what was digested: a resumed file may be
    // longer than its content. Closing writes the last bytes digested at
    // the end of what was written, so the file ends at count unless it
    // already reaches beyond it; one written from the start was emptied
    // when it was opened.
    bool exact = offset_ == 0;
    if (!exact) {
      std::int64_t length = fileLength(stream_->handle->descriptor);
      exact = length >= 0 && length <= count;
    }
    int closed = digestClose(stream_);
    stream_ = nullptr;
    if (closed != 0) return writeFailed();
    if (checksumEquals(sum, checksum_) && exact) {
      noteWrittenFile(ctx_, holding_.c_str());
      return kReceiveStored;
    }
    deleteFile(holding_.c_str());
    if (offset_ > 0 || oldChecksum_ != nullptr) return kReceiveRetry;
    return fail(VLM_ERROR_MD5, holding_.c_str());
  }

  UpdateContext *ctx_;
  ReadBuffer *reader_;
  const FetchEntry *entry_;
  bool compressed_;
  Checksum checksum_;
  const Checksum *oldChecksum_;
  std::int32_t offset_;
  std::int32_t length_;
  const NodesByChecksum *local_;
  std::string holding_;
  DigestStream *stream_ = nullptr;
  std::int32_t consumed_ = 0;  // raw bytes of an uncompressed record read
};

}  // namespace

int receiveFile(UpdateContext *ctx, ReadBuffer *reader, const FetchEntry *entry,
                unsigned flags, const Checksum &checksum, const Checksum *oldChecksum,
                std::int32_t offset, std::int32_t length, const NodesByChecksum *localByChecksum) {
  Receive receive(ctx, reader, entry, flags, checksum, oldChecksum, offset, length,
                  localByChecksum);
  return receive.run();
}

}  // namespace vz
