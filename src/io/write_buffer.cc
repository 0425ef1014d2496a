// The three buffer modes share one append loop: copy what fits, make room,
// repeat. Only how room is made differs.
#include "io/write_buffer.h"

#include <cstdlib>
#include <cstring>

#include "io/io_handle.h"

namespace vz {

namespace {

enum class Room { kMade, kWriteFailed, kNone };

WriteBuffer *makeBuffer(unsigned char *data, std::int32_t capacity, int owned,
                        IoHandle *sink) {
  auto *buf = static_cast<WriteBuffer *>(std::malloc(sizeof(WriteBuffer)));
  if (buf == nullptr) return nullptr;
  buf->owned = owned;
  buf->data = data;
  buf->length = 0;
  buf->capacity = capacity;
  buf->sink = sink;
  return buf;
}

WriteBuffer *makeOwnBuffer(IoHandle *sink, std::int32_t capacity) {
  if (capacity < 1) return nullptr;
  auto *data = static_cast<unsigned char *>(std::malloc(capacity));
  if (data == nullptr) return nullptr;
  WriteBuffer *buf = makeBuffer(data, capacity, 1, sink);
  if (buf == nullptr) std::free(data);
  return buf;
}

// Writes the held bytes to the sink, each short write continued; the buffer
// is empty afterwards either way.
bool writeOut(WriteBuffer *buf) {
  bool ok = true;
  std::int32_t done = 0;
  while (done < buf->length) {
    int wrote = ioWrite(buf->sink, buf->data + done, buf->length - done);
    if (wrote <= 0) {
      ok = false;
      break;
    }
    done += wrote;
  }
  buf->length = 0;
  return ok;
}

// A block of capacity bytes, keeping the held bytes.
bool resize(WriteBuffer *buf, std::int32_t capacity) {
  auto *data = static_cast<unsigned char *>(std::malloc(capacity));
  if (data == nullptr) return false;
  std::memcpy(data, buf->data, buf->length);
  std::free(buf->data);
  buf->data = data;
  buf->capacity = capacity;
  return true;
}

// Doubles the block.
bool grow(WriteBuffer *buf) {
  if (buf->capacity > INT32_MAX / 2) return false;
  return resize(buf, buf->capacity * 2);
}

Room makeRoom(WriteBuffer *buf) {
  if (buf->sink != nullptr) return writeOut(buf) ? Room::kMade : Room::kWriteFailed;
  if (buf->owned) return grow(buf) ? Room::kMade : Room::kNone;
  return Room::kNone;
}

}  // namespace

WriteBuffer *bufNew() { return makeOwnBuffer(nullptr, kWriteBlockSize); }

int bufReserve(WriteBuffer *buf, std::int32_t size) {
  if (!buf->owned || buf->sink != nullptr || size <= buf->capacity) return 0;
  return resize(buf, size) ? 0 : -1;
}

WriteBuffer *bufNewOnHandle(IoHandle *handle, std::int32_t capacity) {
  return makeOwnBuffer(handle, capacity);
}

WriteBuffer *bufWrap(void *block, std::int32_t size) {
  if (size < 0) size = 0;
  return makeBuffer(static_cast<unsigned char *>(block), size, 0, nullptr);
}

void bufFree(WriteBuffer *buf) {
  if (buf == nullptr) return;
  if (buf->sink != nullptr) {
    writeOut(buf);
    // A request head passes through this block, with the proxy's
    // credentials in it: they do not stay behind in freed memory. Called
    // through a volatile pointer, the clearing is not dropped as a dead
    // store.
    static void *(*const volatile clear)(void *, int, std::size_t) = std::memset;
    clear(buf->data, 0, static_cast<std::size_t>(buf->capacity));
  }
  if (buf->owned) std::free(buf->data);
  std::free(buf);
}

int bufAppend(WriteBuffer *buf, const void *bytes, std::int32_t n) {
  if (n < 0) return -1;
  // A wrapped block is never overrun: what does not fit is refused whole.
  if (buf->sink == nullptr && !buf->owned && n > buf->capacity - buf->length) return -1;
  const auto *from = static_cast<const unsigned char *>(bytes);
  std::int32_t left = n;
  bool failed = false;
  while (left > buf->capacity - buf->length) {
    std::int32_t room = buf->capacity - buf->length;
    std::memcpy(buf->data + buf->length, from, room);
    buf->length += room;
    from += room;
    left -= room;
    Room made = makeRoom(buf);
    if (made == Room::kNone) return -1;
    if (made == Room::kWriteFailed) failed = true;
  }
  if (left > 0) {
    std::memcpy(buf->data + buf->length, from, left);
    buf->length += left;
  }
  return failed ? -1 : n;
}

int bufFlush(WriteBuffer *buf) {
  if (buf->sink == nullptr) return 0;
  bool wrote = writeOut(buf);
  int committed = ioCommit(buf->sink);
  return wrote ? committed : -1;
}

int bufLength(const WriteBuffer *buf) { return buf->sink != nullptr ? -1 : buf->length; }

std::string bufCopyBytes(const WriteBuffer *buf) {
  return std::string(reinterpret_cast<const char *>(buf->data),
                     static_cast<std::size_t>(buf->length));
}

IoHandle *bufHandle(const WriteBuffer *buf) { return buf->sink; }

int bufWriteU8(WriteBuffer *buf, std::uint32_t v) {
  unsigned char byte = static_cast<unsigned char>(v & 0xFF);
  return bufAppend(buf, &byte, 1);
}

int bufWriteU16(WriteBuffer *buf, std::uint32_t v) {
  unsigned char bytes[2] = {static_cast<unsigned char>((v >> 8) & 0xFF),
                            static_cast<unsigned char>(v & 0xFF)};
  return bufAppend(buf, bytes, 2);
}

int bufWriteU32(WriteBuffer *buf, std::uint32_t v) {
  unsigned char bytes[4];
  for (int i = 0; i < 4; i++) bytes[i] = static_cast<unsigned char>((v >> (24 - 8 * i)) & 0xFF);
  return bufAppend(buf, bytes, 4);
}

int bufWriteU64(WriteBuffer *buf, std::uint64_t v) {
  unsigned char bytes[8];
  for (int i = 0; i < 8; i++) bytes[i] = static_cast<unsigned char>((v >> (56 - 8 * i)) & 0xFF);
  return bufAppend(buf, bytes, 8);
}

int bufWriteString(WriteBuffer *buf, const char *s) {
  if (s == nullptr) return -1;
  std::size_t length = std::strlen(s);
  // A longer count would be read back as negative: refuse rather than cut.
  if (length > static_cast<std::size_t>(kMaxWireString)) return -1;
  auto n = static_cast<std::int32_t>(length);
  int counted = bufWriteU16(buf, static_cast<std::uint32_t>(n));
  int copied = bufAppend(buf, s, n);
  return counted < 0 || copied < 0 ? -1 : counted + copied;
}

int bufWriteText(WriteBuffer *buf, const char *s) {
  if (s == nullptr) s = "null";
  std::size_t length = std::strlen(s);
  if (length > static_cast<std::size_t>(INT32_MAX)) return -1;
  return bufAppend(buf, s, static_cast<std::int32_t>(length)) < 0 ? -1 : 0;
}

}  // namespace vz
