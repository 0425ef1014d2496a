// WriteBuffer: the one buffer every request body, request line and header
// is written onto, and the wire primitives that lay values down on it.
// Wire encoding: big-endian u8/u16/u32/u64, no alignment or padding; a
// string is a u16 byte count followed by its bytes.
//
// Three modes, fixed at creation:
//   memory  (bufNew)          own block of 4096 bytes that doubles as needed
//   sink    (bufNewOnHandle)  own 4096-byte block written through to an
//                             IoHandle each time it fills; never grows
//   wrapped (bufWrap)         the caller's block, sized by the caller for
//                             everything appended; an append that does not
//                             fit is refused
//
// Results: appends and primitives are non-negative on success and -1 when a
// write to the sink failed (or a wrapped block or memory ran out); callers
// test the sign only. The buffer keeps no error state.
// Threads: one owner at a time; nothing here locks.
#ifndef VEZURU_IO_WRITE_BUFFER_H
#define VEZURU_IO_WRITE_BUFFER_H

#include <cstdint>
#include <memory>
#include <string>

namespace vz {

struct IoHandle;

constexpr std::int32_t kWriteBlockSize = 4096;

struct WriteBuffer {
  int owned;              // 1: data is freed with the buffer
  unsigned char *data;
  std::int32_t length;    // bytes held
  std::int32_t capacity;  // size of data
  IoHandle *sink;         // sink mode only; not owned
};

// Null only for lack of memory.
WriteBuffer *bufNew();
// REQUIRES: handle outlives the buffer. A file written in larger pieces
// may ask for a larger block (capacity > 0).
WriteBuffer *bufNewOnHandle(IoHandle *handle, std::int32_t capacity = kWriteBlockSize);
// REQUIRES: block holds size bytes and outlives the buffer.
WriteBuffer *bufWrap(void *block, std::int32_t size);
// Sink mode: writes out what is held first (without committing the handle).
// Frees an owned block and the buffer, never the sink. Null is allowed.
void bufFree(WriteBuffer *buf);
struct WriteBufferDeleter {
  void operator()(WriteBuffer *buf) const { bufFree(buf); }
};
using UniqueWriteBuffer = std::unique_ptr<WriteBuffer, WriteBufferDeleter>;

// Appends n bytes: the count appended, or -1 (see above).
int bufAppend(WriteBuffer *buf, const void *bytes, std::int32_t n);
// Memory mode: makes the block hold at least size bytes in all, so that
// a body whose size is known is made in one block of that size. 0, or -1
// for lack of memory; the other modes change nothing and give 0.
int bufReserve(WriteBuffer *buf, std::int32_t size);
// Sink mode: writes the held bytes, empties the buffer, then commits the
// handle and returns that result (-1 when a write failed). Other modes: 0.
int bufFlush(WriteBuffer *buf);
// Bytes held; -1 in sink mode, where the count means nothing.
int bufLength(const WriteBuffer *buf);
// A copy of the held bytes.
std::string bufCopyBytes(const WriteBuffer *buf);
IoHandle *bufHandle(const WriteBuffer *buf);

// Signed values go out as their two's-complement bits in the same width.
int bufWriteU8(WriteBuffer *buf, std::uint32_t v);
int bufWriteU16(WriteBuffer *buf, std::uint32_t v);
int bufWriteU32(WriteBuffer *buf, std::uint32_t v);
int bufWriteU64(WriteBuffer *buf, std::uint64_t v);
// The longest string the u16 count carries (readers take it as signed).
constexpr std::int32_t kMaxWireString = 32767;
// u16 byte count, then the bytes. A null or longer string appends nothing
// and gives -1.
int bufWriteString(WriteBuffer *buf, const char *s);
// The bytes of s without its NUL (a null s gives "null"): 0, or -1.
int bufWriteText(WriteBuffer *buf, const char *s);

}  // namespace vz

#endif
