// A stream that passes bytes between its caller and an IoHandle and computes
// their MD5 on the way, in 64-byte blocks. A stream that writes hands the
// handle whole 64-byte blocks only, so a file being written is a multiple of
// 64 bytes long until the stream is closed: its length is always a point at
// which the digest can be resumed (digestState, digestResume).
//
// A writing stream may gather its whole blocks in memory and hand them to
// the handle in larger writes (digestGatherWrites): the file then stays a
// multiple of 64 bytes long, but lags behind what was digested until the
// gathered blocks go out.
//
// A stream is used by one thread at a time.
#ifndef VEZURU_IO_DIGEST_STREAM_H
#define VEZURU_IO_DIGEST_STREAM_H

#include <cstdint>

#include "io/io_handle.h"
#include "util/checksum.h"
#include "util/md5.h"

namespace vz {

struct DigestStream {
  IoHandle *handle;     // owned: digestClose closes it
  Md5State state;
  int fill;             // bytes waiting in block, 0 to 63
  std::int32_t count;   // bytes digested so far
  int readPos;          // bytes of block already handed to the reader
  unsigned char block[kMd5BlockSize];
  bool writing;         // digestClose owes the handle the waiting bytes
  bool failed;          // a write to the handle failed: bytes were lost
  // Whole blocks digested and not yet written, with room behind them for
  // the waiting bytes of the block; null unless writes are gathered.
  unsigned char *gathered;
  int gatheredLength;
  int gatherCapacity;   // a multiple of 64
};

// A stream over handle (owned from now on) with a fresh digest. Null only
// when memory runs out.
DigestStream *digestNew(IoHandle *handle);
// A stream that continues a digest of count bytes whose state is given.
// Null when count is negative or not a multiple of 64 (handle stays the
// caller's then).
DigestStream *digestResume(IoHandle *handle, const Md5State &state,
                           std::int32_t count);

// Digests n bytes and passes them on to the handle in whole blocks. n, or
// -1 when a write to the handle failed or came short, or the count would
// pass 2 GiB. After a failed write every later write fails too.
int digestWrite(DigestStream *stream, const void *bytes, int n);
// From now on the whole blocks that digestWrite passes on gather up to
// capacity bytes (rounded down to whole blocks) and go to the handle in one
// write when no more fit, and at digestClose together with the waiting
// bytes. A failed write then shows at the digestWrite or digestClose that
// makes it. 0, or -1 when memory runs out (writes then go out at once, as
// before).
int digestGatherWrites(DigestStream *stream, int capacity);
// One read of up to n bytes from the handle, digested. The bytes read, or
// -1 when the read failed, the end of the file included.
int digestRead(DigestStream *stream, void *buffer, int n);

// The current state; a resume point when count is a multiple of 64.
Md5State digestState(const DigestStream *stream);
// The checksum of everything digested so far. After it only digestClose.
Checksum digestFinish(DigestStream *stream);
// Writes the waiting bytes of a writing stream (then
// platform::commitWrittenDescriptor), closes the handle and frees the
// stream. 0, or -1 when this or an earlier write failed. Null is
// allowed.
int digestClose(DigestStream *stream);

}  // namespace vz

#endif
