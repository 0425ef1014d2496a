#include "store/file_digest.h"

#include <cstdint>

#include "io/digest_stream.h"
#include "store/file_utils.h"

namespace vz {

namespace {

constexpr int kBlock = static_cast<int>(kMd5BlockSize);
// A multiple of the block size so that reads after the first land on block
// boundaries.
constexpr int kReadPiece = 8192;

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
    int got = digestRead(stream, buffer, piece);
    if (got < 0) return false;
    n -= got;
  }
  return true;
}

}  // namespace

int md5File(const char *path, Checksum *checksum) {
  std::int64_t length = 0;
  DigestStream *stream = openFileStream(path, &length);
  if (stream == nullptr) return -1;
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
  bool read = length >= n && readThrough(stream, n);
  if (read) *state = digestState(stream);
  digestClose(stream);
  return read ? 0 : -1;
}

}  // namespace vz
