// ReadBuffer: reads everything that comes back from the transmitter (status
// line, headers, binary reply bodies, file contents) and old local files,
// through one block of kReadBlockSize bytes over an IoHandle. The fixed-size primitives
// mirror those of write_buffer.h.
//
// An inflate section: after rdBeginInflate(reader, n) the next n raw bytes
// are a raw deflate stream and reads return its inflated bytes, straight out
// of the block. When the stream ends the section ends: the raw bytes of the
// section that the stream did not use are skipped, and reads go on with the
// raw bytes behind it.
//
// Results: negative on failure. The end of input is a failure to every
// fixed-size read (the handle reports both end of file and a closed
// connection as -1); callers ask the handle whether it was interrupted.
// Threads: one owner at a time; nothing here locks.
#ifndef VEZURU_IO_READ_BUFFER_H
#define VEZURU_IO_READ_BUFFER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct InflateContext;

namespace vz {

struct IoHandle;

// Large enough that a content arrives in few system calls (each socket
// read costs a wait and a receive) and zlib gets long runs of input.
constexpr std::int32_t kReadBlockSize = 64 * 1024;
// rdReadLine keeps at most this many bytes of a line, and reads at most
// kMaxLineSpan bytes looking for its end.
constexpr std::int32_t kMaxLineLength = 1023;
constexpr std::int32_t kMaxLineSpan = 64 * 1024;
constexpr int kLineTooLong = -2;

struct ReadBuffer {
  unsigned char *data;    // own block of capacity bytes
  std::int32_t filled;    // bytes of data that hold input
  std::int32_t pos;       // next unread byte; 0 <= pos <= filled
  std::int32_t capacity;
  IoHandle *handle;       // not owned
  int inflating;          // 1 inside a section
  InflateContext *inflate;  // made at the first section, kept until rdFree
  std::int32_t sectionLimit;     // compressed length; -1 outside a section
  std::int32_t sectionConsumed;  // compressed bytes of the current or last
                                 // section consumed so far
  // Every raw byte read is added here; null: to ownCounter. Atomic: another
  // thread may read the count while this one reads.
  std::atomic<std::int32_t> *rdByteCounter;
  std::int32_t ownCounter;
  std::int64_t rawTaken;  // raw bytes read from the handle, ever
};

// Null only for lack of memory. REQUIRES: handle outlives the reader.
ReadBuffer *rdNew(IoHandle *handle);
// Never closes the handle. Null is allowed.
void rdFree(ReadBuffer *reader);
struct ReadBufferDeleter {
  void operator()(ReadBuffer *reader) const { rdFree(reader); }
};
using UniqueReadBuffer = std::unique_ptr<ReadBuffer, ReadBufferDeleter>;
// Counts raw bytes into counter from now on; null: back to ownCounter.
// REQUIRES: counter outlives its use by the reader.
void rdCountInto(ReadBuffer *reader, std::atomic<std::int32_t> *counter);
IoHandle *rdHandle(const ReadBuffer *reader);
// Raw bytes read from the handle that the reader no longer holds: handed
// out, skipped, consumed by the inflater or dropped by a seek. The HTTP
// client tells by it how much of a body has been read.
std::int64_t rdRawConsumed(const ReadBuffer *reader);

// Up to n bytes (n >= 1): the count delivered (>= 1); 0 when an inflate
// stream ended without more bytes; -1 on error, end of input or n < 1.
int rdRead(ReadBuffer *reader, void *out, std::int32_t n);
// Exactly 1, 2, 4 or 8 bytes, most significant first: 0, or negative.
int rdReadU8(ReadBuffer *reader, std::uint8_t *v);
int rdReadU16(ReadBuffer *reader, std::uint16_t *v);
int rdReadU32(ReadBuffer *reader, std::uint32_t *v);
int rdReadU64(ReadBuffer *reader, std::uint64_t *v);
// A u16 length L, then L bytes: *s gets them (a NUL among them included)
// and the result is L. A length of 0x8000 or more is malformed: -1 without
// allocating. On any failure *s is empty.
int rdReadString(ReadBuffer *reader, std::string *s);
// A line up to CR LF, which is dropped. A CR followed by another byte stays
// in the line with that byte; a lone LF is an ordinary byte. A line longer
// than kMaxLineLength is cut to its first kMaxLineLength bytes and the rest
// of it, up to its CR LF, is read and dropped; a line that has not ended
// within kMaxLineSpan bytes is no line: kLineTooLong. When a read fails
// after some bytes, they form the line (a CR just before the failure is
// dropped); before any byte, that read's result is returned and no line is
// made.
// Result 0 with the line in *line; on any failure *line is empty.
int rdReadLine(ReadBuffer *reader, std::string *line);
// Reads and drops n bytes: n, or the negative result of the failing read.
int rdSkip(ReadBuffer *reader, std::int32_t n);
// Drops what is buffered (and an open section, which is abandoned where it
// stands) and, for a file, seeks the handle to the absolute offset: the
// seek's result, 0 for other kinds of handle.
int rdSeek(ReadBuffer *reader, std::int32_t offset);

// Starts a section of n compressed bytes at the current position: 0, or -1
// when n is negative or no inflater can be made. A section that is still
// open is abandoned where it stands.
int rdBeginInflate(ReadBuffer *reader, std::int32_t n);
// Skips the rest of the section's raw bytes and ends it, so that the reader
// stands exactly behind it. Outside a section: nothing.
void rdEndInflate(ReadBuffer *reader);
int rdSectionConsumed(const ReadBuffer *reader);

}  // namespace vz

#endif
