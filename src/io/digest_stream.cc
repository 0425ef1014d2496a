/*
 * Digests bytes on their way to or from a handle: the MD5 state takes whole blocks, and a shorter
 * tail waits in block for the next call. Written bytes go from digestWrite through passOn to the
 * handle or into the gathered buffer, while digestRead digests what the handle gave and writes
 * nothing. Once writeAll sets failed, later writes are refused and digestClose returns -1. A
 * writing stream must end with digestClose, because its tail reaches the handle only there.
 */
#include "io/digest_stream.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/files.h"

namespace vz {

namespace {

constexpr int kBlock = static_cast<int>(kMd5BlockSize);

// block stays unset, since a fill of 0 marks none of it as valid. On null the handle has not been
// closed.
DigestStream *newStream(IoHandle *handle, const Md5State &state,
                        std::int32_t count) {
  auto *stream = new (std::nothrow) DigestStream;
  if (stream == nullptr) return nullptr;
  stream->handle = handle;
  stream->state = state;
  stream->fill = 0;
  stream->count = count;
  stream->readPos = 0;
  stream->writing = false;
  stream->failed = false;
  stream->gathered = nullptr;
  stream->gatheredLength = 0;
  stream->gatherCapacity = 0;
  return stream;
}

bool writeAll(DigestStream *stream, const unsigned char *bytes, int n) {
  // A short write counts as failed too; the rest is not retried.
  if (ioWrite(stream->handle, bytes, n) != n) stream->failed = true;
  return !stream->failed;
}

bool writeGathered(DigestStream *stream) {
  int n = stream->gatheredLength;
  // Emptied before the write, so a gathering that fails is not sent a second time.
  stream->gatheredLength = 0;
  return n == 0 || writeAll(stream, stream->gathered, n);
}

// Hands n bytes of whole blocks on: gathered while they fit, otherwise
// after what was gathered, straight from bytes when they fill a gathering
// of their own.
bool passOn(DigestStream *stream, const unsigned char *bytes, int n) {
  if (stream->gathered == nullptr) return writeAll(stream, bytes, n);
  if (stream->gatheredLength + n > stream->gatherCapacity && !writeGathered(stream)) {
    return false;
  }
  // Nothing is gathered at this point, so the order holds: with a capacity of 960 and 64 bytes
  // gathered, 1024 new bytes first push out the 64, then go out themselves.
  if (n >= stream->gatherCapacity) return writeAll(stream, bytes, n);
  std::memcpy(stream->gathered + stream->gatheredLength, bytes, n);
  stream->gatheredLength += n;
  return true;
}

bool countWouldOverflow(const DigestStream *stream, int n) {
  // Summed in 64 bits, because an int sum could overflow before the comparison.
  return static_cast<std::int64_t>(stream->count) + n > INT32_MAX;
}

}  // namespace

DigestStream *digestNew(IoHandle *handle) {
  return newStream(handle, md5Start(), 0);
}

DigestStream *digestResume(IoHandle *handle, const Md5State &state,
                           std::int32_t count) {
  // The state covers whole blocks only: a count of 100 would mean 36 digested bytes that the new,
  // empty block does not hold.
  if (count < 0 || count % kBlock != 0) return nullptr;
  return newStream(handle, state, count);
}

int digestWrite(DigestStream *stream, const void *bytes, int n) {
  // fill is never more than count, so this test also keeps fill + rest from overflowing below.
  if (n < 0 || stream->failed || countWouldOverflow(stream, n)) return -1;
  stream->writing = true;
  const auto *in = static_cast<const unsigned char *>(bytes);
  int rest = n;
  // With fill 10 and n 200, 54 bytes complete the block, 128 go on straight from in, 18 wait, and
  // count grows by 200.
  if (stream->fill > 0 && stream->fill + rest >= kBlock) {
    int take = kBlock - stream->fill;
    std::memcpy(stream->block + stream->fill, in, take);
    md5Blocks(&stream->state, stream->block, 1);
    stream->fill = 0;
    if (!passOn(stream, stream->block, kBlock)) return -1;
    in += take;
    rest -= take;
  }
  if (stream->fill == 0 && rest >= kBlock) {
    int whole = rest - rest % kBlock;
    md5Blocks(&stream->state, in, whole / kBlock);
    if (!passOn(stream, in, whole)) return -1;
    in += whole;
    rest -= whole;
  }
  if (rest > 0) {
    std::memcpy(stream->block + stream->fill, in, rest);
    stream->fill += rest;
  }
  stream->count += n;
  return n;
}

int digestGatherWrites(DigestStream *stream, int capacity) {
  // 1000 becomes 960, with 1024 bytes allocated. A capacity below 64 or a second call changes
  // nothing and still returns 0.
  int whole = capacity - capacity % kBlock;
  if (whole <= 0 || stream->gathered != nullptr) return 0;
  auto *gathered = static_cast<unsigned char *>(std::malloc(whole + kBlock));
  if (gathered == nullptr) return -1;
  stream->gathered = gathered;
  stream->gatherCapacity = whole;
  return 0;
}

int digestRead(DigestStream *stream, void *buffer, int n) {
  if (n <= 0) return 0;
  int got = ioRead(stream->handle, buffer, n);
  if (got <= 0 || countWouldOverflow(stream, got)) return -1;
  const auto *in = static_cast<const unsigned char *>(buffer);
  int rest = got;
  if (stream->fill > 0) {
    int take = kBlock - stream->fill;
    if (take > rest) take = rest;
    std::memcpy(stream->block + stream->fill, in, take);
    stream->fill += take;
    in += take;
    rest -= take;
    if (stream->fill == kBlock) {
      md5Blocks(&stream->state, stream->block, 1);
      stream->fill = 0;
    }
  }
  if (rest >= kBlock) {
    int whole = rest - rest % kBlock;
    md5Blocks(&stream->state, in, whole / kBlock);
    in += whole;
    rest -= whole;
  }
  if (rest > 0) {
    std::memcpy(stream->block + stream->fill, in, rest);
    stream->fill += rest;
  }
  // Every byte of the block was handed to the caller as it was read.
  stream->readPos = stream->fill;
  stream->count += got;
  return got;
}

Md5State digestState(const DigestStream *stream) { return stream->state; }

Checksum digestFinish(DigestStream *stream) {
  // Finishing works on a copy, so stream->state stays at the last whole block.
  Md5State state = stream->state;
  md5Finish(&state, stream->block, static_cast<std::size_t>(stream->fill),
            static_cast<std::uint64_t>(stream->count));
  return checksumOfState(state);
}

int digestClose(DigestStream *stream) {
  if (stream == nullptr) return 0;
  // After a failed write the tail is left out, as it would land behind a gap.
  if (stream->writing && !stream->failed) {
    if (stream->gathered != nullptr) {
      // The gathering keeps room for the waiting bytes: one write.
      std::memcpy(stream->gathered + stream->gatheredLength, stream->block, stream->fill);
      stream->gatheredLength += stream->fill;
      writeGathered(stream);
    } else if (stream->fill > 0) {
      writeAll(stream, stream->block, stream->fill);
    }
  }
  // failed is tested again because the tail's own write may just have set it. The commit needs the
  // descriptor, so it comes before ioClose.
  if (stream->writing && !stream->failed &&
      platform::commitWrittenDescriptor(stream->handle->descriptor) != 0) {
    stream->failed = true;
  }
  int result = stream->failed ? -1 : 0;
  // The caller tells a full disk from other failures by errno.
  int error = errno;
  ioClose(stream->handle);
  errno = error;
  std::free(stream->gathered);
  delete stream;
  return result;
}

}  // namespace vz
