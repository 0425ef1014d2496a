/*
 * Moves bytes to or from an I/O handle while keeping a running MD5 of them. Whole 64-byte blocks
 * go into the state at once; a shorter tail waits in the stream's block until later bytes complete
 * it, and when writing, digestClose sends out what is left. State, tail and count must therefore
 * advance together, in digestRead as in digestWrite. A failed write sticks, and digestClose
 * reports it. md5File and digestPrefix run a file through such a stream.
 */
#include "store/digest_stream.h"

#include <cstring>
#include <new>

#include "store/file_utils.h"

namespace vz {

namespace {

constexpr int kBlock = static_cast<int>(kMd5BlockSize);
// Reads of md5File and digestPrefix; a multiple of the block size so that
// reads after the first land on block boundaries.
constexpr int kReadPiece = 8192;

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
  return stream;
}

bool writeAll(DigestStream *stream, const unsigned char *bytes, int n) {
  // A short write counts as failure, and the flag makes later digestWrite calls return -1, since
  // the output would no longer agree with the digest.
  if (ioWrite(stream->handle, bytes, n) != n) stream->failed = true;
  return !stream->failed;
}

bool countWouldOverflow(const DigestStream *stream, int n) {
  return static_cast<std::int64_t>(stream->count) + n > INT32_MAX;
}

// Opens path and wraps it in a stream; null when either fails. *length gets
// the file's length at this moment.
DigestStream *openFileStream(const char *path, std::int64_t *length) {
  int fd = openRead(path);
  if (fd < 0) return nullptr;
  *length = fileLength(fd);
  IoHandle *handle = ioOpenFile(fd);
  if (handle == nullptr) {
    closeFile(fd);
    return nullptr;
  }
  DigestStream *stream = digestNew(handle);
  if (stream == nullptr) ioClose(handle);
  return stream;
}

// Reads exactly n bytes through the stream.
bool readThrough(DigestStream *stream, std::int64_t n) {
  unsigned char buffer[kReadPiece];
  while (n > 0) {
    int piece = n < kReadPiece ? static_cast<int>(n) : kReadPiece;
    // A read may return fewer bytes than asked, so n falls by what arrived. End of file comes back
    // as -1, not 0, which ends the loop as a failure.
    int got = digestRead(stream, buffer, piece);
    if (got < 0) return false;
    n -= got;
  }
  return true;
}

}  // namespace

DigestStream *digestNew(IoHandle *handle) {
  return newStream(handle, md5Start(), 0);
}

DigestStream *digestResume(IoHandle *handle, const Md5State &state,
                           std::int32_t count) {
  // The state covers whole blocks alone: a count of 100 would leave 36 bytes with no place in it,
  // while 128 resumes after two blocks.
  if (count < 0 || count % kBlock != 0) return nullptr;
  return newStream(handle, state, count);
}

int digestWrite(DigestStream *stream, const void *bytes, int n) {
  if (n < 0 || stream->failed || countWouldOverflow(stream, n)) return -1;
  stream->writing = true;
  const auto *in = static_cast<const unsigned char *>(bytes);
  int rest = n;
  // With 10 bytes held and 100 given, 54 complete the block and the remaining 46 become the new
  // tail below.
  if (stream->fill > 0 && stream->fill + rest >= kBlock) {
    int take = kBlock - stream->fill;
    std::memcpy(stream->block + stream->fill, in, take);
    md5Blocks(&stream->state, stream->block, 1);
    stream->fill = 0;
    if (!writeAll(stream, stream->block, kBlock)) return -1;
    in += take;
    rest -= take;
  }
  // Whole blocks are hashed and written straight from the caller's buffer; 200 bytes give 192 here
  // and 8 for the tail.
  if (stream->fill == 0 && rest >= kBlock) {
    int whole = rest - rest % kBlock;
    md5Blocks(&stream->state, in, whole / kBlock);
    if (!writeAll(stream, in, whole)) return -1;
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
  // Finishing works on a copy, so stream->state keeps standing for whole blocks.
  Md5State state = stream->state;
  md5Finish(&state, stream->block, static_cast<std::size_t>(stream->fill),
            static_cast<std::uint64_t>(stream->count));
  return checksumOfState(state);
}

int digestClose(DigestStream *stream) {
  if (stream == nullptr) return 0;
  // A tail that came from reading must not be written back, hence the writing flag. This write can
  // still set failed, so result is taken after it.
  if (stream->writing && !stream->failed && stream->fill > 0) {
    writeAll(stream, stream->block, stream->fill);
  }
  int result = stream->failed ? -1 : 0;
  ioClose(stream->handle);
  delete stream;
  return result;
}

int md5File(const char *path, Checksum *checksum) {
  std::int64_t length = 0;
  DigestStream *stream = openFileStream(path, &length);
  if (stream == nullptr) return -1;
  // The stream's count is 32 bits wide, so longer files are refused before reading.
  bool read = length >= 0 && length <= INT32_MAX && readThrough(stream, length);
  if (read) *checksum = digestFinish(stream);
  digestClose(stream);
  return read ? 0 : -1;
}

int digestPrefix(const char *path, std::int32_t n, Md5State *state) {
  if (n < 0 || n % kBlock != 0) return -1;
  std::int64_t length = 0;
  DigestStream *stream = openFileStream(path, &length);
  if (stream == nullptr) return -1;
  // As n is a multiple of the block size, no tail is left over and the state covers exactly n
  // bytes; with n 0 it is the starting state.
  bool read = length >= n && readThrough(stream, n);
  if (read) *state = digestState(stream);
  digestClose(stream);
  return read ? 0 : -1;
}

}  // namespace vz
