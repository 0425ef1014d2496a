// The reader keeps one block. Outside a section it hands out raw bytes from
// it; inside one it gives zlib the section's unread bytes straight from the
// block and only tops the block up when 512 or fewer remain, so that zlib
// gets long runs of input without a second copy.
#include "io/read_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "io/inflate.h"
#include "io/io_handle.h"

namespace vz {

namespace {

// The block is topped up when at most this many unread bytes remain.
constexpr std::int32_t kTopUpThreshold = 512;
// Inflated bytes that a skip drops go through a buffer of this size.
constexpr std::int32_t kSkipPiece = 4096;

std::int32_t unreadBytes(const ReadBuffer *r) { return r->filled - r->pos; }

void countRawBytes(ReadBuffer *r, int n) {
  // Both additions wrap rather than overflow on very long runs.
  if (r->rdByteCounter != nullptr) {
    r->rdByteCounter->fetch_add(n, std::memory_order_relaxed);
    return;
  }
  r->ownCounter = static_cast<std::int32_t>(static_cast<std::uint32_t>(r->ownCounter) +
                                            static_cast<std::uint32_t>(n));
}

// Moves the unread bytes to the front and reads more behind them: the count
// read, or -1 (a full block, a failed read, or a read of 0 bytes, which is
// taken as the end of input).
int fill(ReadBuffer *r) {
  std::int32_t unread = unreadBytes(r);
  if (r->pos > 0) {
    std::memmove(r->data, r->data + r->pos, unread);
    r->filled = unread;
    r->pos = 0;
  }
  if (r->filled >= r->capacity) return -1;
  int got = ioRead(r->handle, r->data + r->filled, r->capacity - r->filled);
  if (got <= 0) return -1;
  r->filled += got;
  r->rawTaken += got;
  countRawBytes(r, got);
  return got;
}

// A failure of the end test counts as the end.
bool handleAtEnd(ReadBuffer *r) { return ioAtEnd(r->handle) != 0; }

std::int32_t sectionBytesLeft(const ReadBuffer *r) {
  return r->sectionLimit - inflaterTotalIn(r->inflate);
}

// Whether the block should be topped up before zlib gets more input. Bytes
// behind the section are never waited for: on a kept-alive connection they
// may not come at all.
bool wantsTopUp(const ReadBuffer *r) {
  std::int32_t unread = unreadBytes(r);
  return unread <= kTopUpThreshold && unread < sectionBytesLeft(r);
}

// Gives the inflater the unread bytes of the section that are buffered.
void giveInput(ReadBuffer *r) {
  std::int32_t n = std::min(unreadBytes(r), std::max(sectionBytesLeft(r), 0));
  inflaterSetInput(r->inflate, r->data, r->pos, n);
}

void resetSection(ReadBuffer *r) {
  r->inflating = 0;
  r->sectionLimit = -1;
  inflaterReset(r->inflate);
}

int readInflated(ReadBuffer *r, void *out, std::int32_t n) {
  InflateContext *ctx = r->inflate;
  std::int32_t t0 = inflaterTotalIn(ctx);
  // Drops the compressed bytes consumed since t0 from the unread bytes.
  auto catchUp = [&] {
    std::int32_t total = inflaterTotalIn(ctx);
    r->pos += total - t0;
    r->sectionConsumed = total;
    t0 = total;
  };
  if (inflaterNeedsInput(ctx)) {
    while (wantsTopUp(r) && !handleAtEnd(r)) {
      if (fill(r) < 0) return -1;
    }
    giveInput(r);
  }
  for (;;) {
    std::int32_t before = inflaterTotalIn(ctx);
    int got = inflaterRun(ctx, out, 0, n);
    if (got != 0 || inflaterFinished(ctx)) {
      catchUp();
      if (got < 0) return -1;
      if (inflaterFinished(ctx)) rdEndInflate(r);
      return got;
    }
    catchUp();
    if (!inflaterNeedsInput(ctx)) {
      // zlib neither consumed nor produced although it had input and room.
      if (inflaterTotalIn(ctx) == before) return -1;
      continue;
    }
    // The stream goes on past the section's last byte.
    if (sectionBytesLeft(r) <= 0) return -1;
    while (wantsTopUp(r)) {
      if (handleAtEnd(r) || fill(r) < 0) return -1;
    }
    giveInput(r);
  }
}

int readRaw(ReadBuffer *r, void *out, std::int32_t n) {
  if (unreadBytes(r) == 0 && fill(r) < 0) return -1;
  std::int32_t take = std::min(n, unreadBytes(r));
  std::memcpy(out, r->data + r->pos, take);
  r->pos += take;
  return take;
}

// Exactly n bytes into out: 0, or the failing read's negative result. A 0
// from rdRead is the end of a section; the bytes behind it follow.
int readExactly(ReadBuffer *r, void *out, std::int32_t n) {
  auto *to = static_cast<unsigned char *>(out);
  std::int32_t got = 0;
  while (got < n) {
    int result = rdRead(r, to + got, n - got);
    if (result < 0) return result;
    got += result;
  }
  return 0;
}

// Assembles n bytes most significant first.
int readBigEndian(ReadBuffer *r, int n, std::uint64_t *v) {
  unsigned char bytes[8];
  int result = readExactly(r, bytes, n);
  if (result < 0) return result;
  std::uint64_t value = 0;
  for (int i = 0; i < n; i++) value = (value << 8) | bytes[i];
  *v = value;
  return 0;
}

}  // namespace

ReadBuffer *rdNew(IoHandle *handle) {
  auto *r = static_cast<ReadBuffer *>(std::calloc(1, sizeof(ReadBuffer)));
  if (r == nullptr) return nullptr;
  r->data = static_cast<unsigned char *>(std::malloc(kReadBlockSize));
  if (r->data == nullptr) {
    std::free(r);
    return nullptr;
  }
  r->capacity = kReadBlockSize;
  r->handle = handle;
  r->sectionLimit = -1;
  return r;
}

void rdFree(ReadBuffer *reader) {
  if (reader == nullptr) return;
  std::free(reader->data);
  inflaterFree(reader->inflate);
  std::free(reader);
}

void rdCountInto(ReadBuffer *reader, std::atomic<std::int32_t> *counter) {
  reader->rdByteCounter = counter;
}

IoHandle *rdHandle(const ReadBuffer *reader) { return reader->handle; }

std::int64_t rdRawConsumed(const ReadBuffer *reader) {
  return reader->rawTaken - unreadBytes(reader);
}

int rdRead(ReadBuffer *reader, void *out, std::int32_t n) {
  if (n < 1) return -1;
  return reader->inflating ? readInflated(reader, out, n) : readRaw(reader, out, n);
}

int rdReadU8(ReadBuffer *reader, std::uint8_t *v) {
  std::uint64_t value;
  int result = readBigEndian(reader, 1, &value);
  if (result == 0) *v = static_cast<std::uint8_t>(value);
  return result;
}

int rdReadU16(ReadBuffer *reader, std::uint16_t *v) {
  std::uint64_t value;
  int result = readBigEndian(reader, 2, &value);
  if (result == 0) *v = static_cast<std::uint16_t>(value);
  return result;
}

int rdReadU32(ReadBuffer *reader, std::uint32_t *v) {
  std::uint64_t value;
  int result = readBigEndian(reader, 4, &value);
  if (result == 0) *v = static_cast<std::uint32_t>(value);
  return result;
}

int rdReadU64(ReadBuffer *reader, std::uint64_t *v) { return readBigEndian(reader, 8, v); }

int rdReadString(ReadBuffer *reader, std::string *s) {
  s->clear();
  std::uint16_t count;
  if (rdReadU16(reader, &count) < 0) return -1;
  auto length = static_cast<std::int16_t>(count);
  if (length < 0) return -1;
  s->resize(static_cast<std::size_t>(length));
  int result = readExactly(reader, &(*s)[0], length);
  if (result < 0) {
    s->clear();
    return result;
  }
  return length;
}

int rdReadLine(ReadBuffer *reader, std::string *line) {
  line->clear();
  char gathered[kMaxLineLength];
  std::int32_t length = 0;
  bool readAny = false;
  auto keep = [&](unsigned char c) {
    if (length < kMaxLineLength) gathered[length++] = static_cast<char>(c);
  };
  for (std::int32_t span = 0;; span++) {
    // A peer that never ends its line is not read for ever.
    if (span >= kMaxLineSpan) return kLineTooLong;
    unsigned char c;
    int result = readExactly(reader, &c, 1);
    if (result < 0) {
      if (!readAny) return result;
      break;
    }
    readAny = true;
    if (c != '\r') {
      keep(c);
      continue;
    }
    unsigned char next;
    if (readExactly(reader, &next, 1) < 0) break;
    if (next == '\n') break;
    keep(c);
    keep(next);
  }
  line->assign(gathered, static_cast<std::size_t>(length));
  return 0;
}

int rdSkip(ReadBuffer *reader, std::int32_t n) {
  if (n < 0) return -1;
  std::int32_t left = n;
  unsigned char scratch[kSkipPiece];
  while (left > 0) {
    int result;
    if (reader->inflating) {
      result = rdRead(reader, scratch, std::min(left, kSkipPiece));
    } else {
      // Raw bytes are dropped where they lie.
      if (unreadBytes(reader) == 0 && fill(reader) < 0) return -1;
      result = std::min(left, unreadBytes(reader));
      reader->pos += result;
    }
    if (result < 0) return result;
    left -= result;
  }
  return n;
}

int rdSeek(ReadBuffer *reader, std::int32_t offset) {
  if (reader->inflating) resetSection(reader);
  reader->filled = 0;
  reader->pos = 0;
  if (reader->handle == nullptr || reader->handle->kind != IO_FILE) return 0;
  return ioSeek(reader->handle, offset);
}

int rdBeginInflate(ReadBuffer *reader, std::int32_t n) {
  if (n < 0) return -1;
  if (reader->inflate == nullptr) {
    reader->inflate = inflaterNew();
    if (reader->inflate == nullptr) return -1;
  } else if (reader->inflating) {
    // Nothing of the old stream may leak into the new one.
    inflaterReset(reader->inflate);
  }
  reader->sectionConsumed = 0;
  reader->inflating = 1;
  reader->sectionLimit = n;
  return 0;
}

void rdEndInflate(ReadBuffer *reader) {
  if (!reader->inflating) return;
  std::int32_t rest = sectionBytesLeft(reader);
  reader->sectionConsumed = inflaterTotalIn(reader->inflate);
  resetSection(reader);
  if (rest > 0) {
    rdSkip(reader, rest);
    reader->sectionConsumed += rest;
  }
}

int rdSectionConsumed(const ReadBuffer *reader) { return reader->sectionConsumed; }

}  // namespace vz
