// The reply reader is the first code that a transmitter's (or anyone's)
// bytes reach. The input is a small script and the stream it runs over:
//
//   u16 script length L, L script bytes, then the stream
//
// The stream is put in a file (in memory) and read through a file handle; the script
// picks the reader operations (fixed-size reads, strings, lines, skips,
// seeks, inflate sections) and their arguments. Whatever the bytes, the
// reader must keep its block consistent, never hand out more than it was
// asked for, and count exactly the raw bytes it took from the handle.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "io/inflate.h"
#include "io/io_handle.h"
#include "io/read_buffer.h"
#include "platform/testing/memory_file_system.h"
#include "store/file_utils.h"

namespace {

// Inflated output one drain may take: a deflate bomb is not a reader fault.
constexpr std::size_t kMaxDrain = 4u << 20;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

struct Script {
  const std::uint8_t *bytes;
  std::size_t size;
  std::size_t at = 0;
  bool done() const { return at >= size; }
  std::uint32_t take() { return at < size ? bytes[at++] : 0; }
  std::uint32_t take16() { return (take() << 8) | take(); }
  std::uint32_t take24() { return (take() << 16) | take16(); }
};

void checkReader(const vz::ReadBuffer *r) {
  check(r->capacity == vz::kReadBlockSize);
  check(0 <= r->pos && r->pos <= r->filled && r->filled <= r->capacity);
  check(r->inflating ? r->sectionLimit >= 0 : r->sectionLimit == -1);
}

// Runs the script; true when it seeked (raw bytes may then be read twice).
bool runScript(vz::ReadBuffer *r, Script *script) {
  bool seeked = false;
  static unsigned char out[16 * 256 + 1];
  for (int step = 0; step < 64 && !script->done(); step++) {
    switch (script->take() % 12) {
      case 0: {
        std::uint8_t v;
        vz::rdReadU8(r, &v);
        break;
      }
      case 1: {
        std::uint16_t v;
        vz::rdReadU16(r, &v);
        break;
      }
      case 2: {
        std::uint32_t v;
        vz::rdReadU32(r, &v);
        break;
      }
      case 3: {
        std::uint64_t v;
        vz::rdReadU64(r, &v);
        break;
      }
      case 4: {
        std::string s;
        int length = vz::rdReadString(r, &s);
        check(length <= 32767);
        check(length >= 0 ? s.size() == static_cast<std::size_t>(length) : s.empty());
        break;
      }
      case 5: {
        std::string line;
        int result = vz::rdReadLine(r, &line);
        check(line.size() <= static_cast<std::size_t>(vz::kMaxLineLength));
        check(result == 0 || line.empty());
        break;
      }
      case 6: {
        std::int32_t n = static_cast<std::int32_t>(script->take()) * 16 + 1;
        int got = vz::rdRead(r, out, n);
        check(got <= n);
        break;
      }
      case 7: {
        std::int32_t n = static_cast<std::int32_t>(script->take16());
        int result = vz::rdSkip(r, n);
        check(result < 0 || result == n);
        break;
      }
      case 8:
        vz::rdBeginInflate(r, static_cast<std::int32_t>(script->take24()));
        break;
      case 9:
        vz::rdEndInflate(r);
        check(!r->inflating);
        break;
      case 10:
        vz::rdSeek(r, static_cast<std::int32_t>(script->take16()));
        seeked = true;
        break;
      case 11: {
        std::int32_t n = static_cast<std::int32_t>(script->take()) * 16 + 1;
        std::size_t drained = 0;
        while (r->inflating && drained < kMaxDrain) {
          int got = vz::rdRead(r, out, n);
          if (got < 0) break;
          check(got <= n);
          drained += static_cast<std::size_t>(got);
        }
        break;
      }
    }
    checkReader(r);
    if (r->inflating) {
      check(vz::rdSectionConsumed(r) <= r->sectionLimit);
      check(vlm_inflateTotalIn(r->inflate) <= r->sectionLimit);
    }
  }
  return seeked;
}

// The same stream through the exported wrappers, fed in pieces.
void inflateDirectly(const std::uint8_t *data, std::int32_t size) {
  InflateContext *ctx = vlm_inflateInit();
  check(ctx != nullptr);
  unsigned char out[1000];
  std::int32_t given = 0;
  std::size_t produced = 0;
  while (!vlm_inflateFinished(ctx) && produced < kMaxDrain) {
    if (vlm_inflateNeedsInput(ctx)) {
      if (given == size) break;
      std::int32_t n = size - given < 777 ? size - given : 777;
      vlm_inflateSetInput(ctx, data, given, n);
      given += n;
    }
    int got = vlm_inflate(ctx, out, 10, 990);
    if (got < 0) break;
    check(got <= 990);
    check(vlm_inflateRemaining(ctx) >= 0 && vlm_inflateRemaining(ctx) <= 777);
    produced += static_cast<std::size_t>(got);
  }
  check(vlm_inflateTotalIn(ctx) <= given);
  vlm_inflateTerm(ctx);
}

vz::platform::MemoryFileSystem memory;

constexpr char kStreamPath[] = "/stream";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t scriptSize = (static_cast<std::size_t>(data[0]) << 8) | data[1];
  if (scriptSize > size - 2) scriptSize = size - 2;
  Script script{data + 2, scriptSize};
  const std::uint8_t *stream = data + 2 + scriptSize;
  auto streamSize = static_cast<std::int32_t>(size - 2 - scriptSize);

  int fd = vz::openWrite(kStreamPath);
  if (fd < 0 || vz::platform::writeDescriptor(fd, stream, streamSize) != streamSize) {
    __builtin_trap();
  }
  vz::closeFile(fd);

  vz::IoHandle *handle = vz::ioOpenFile(vz::openRead(kStreamPath));
  vz::ReadBuffer *reader = vz::rdNew(handle);
  std::atomic<std::int32_t> counted{0};
  vz::rdCountInto(reader, &counted);
  bool seeked = runScript(reader, &script);
  if (!seeked) check(counted.load() <= streamSize);
  vz::rdFree(reader);
  vz::ioClose(handle);

  inflateDirectly(stream, streamSize);
  return 0;
}
