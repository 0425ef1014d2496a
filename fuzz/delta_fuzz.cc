// A delta is outside input, and so is the old version it applies to (a
// local file anyone may have changed). Input: a mode byte (bit 0: bound the
// delta by its length, as an uncompressed record does; bit 1: bound the
// output by the next byte), a u16 old-version length, the old version, and
// the delta. applyDelta must never read or write outside those bounds, and
// whenever it succeeds its output must equal what a plain in-memory
// interpreter of the same delta gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "io/digest_stream.h"
#include "io/io_handle.h"
#include "io/read_buffer.h"
#include "platform/testing/memory_file_system.h"
#include "protocol/delta.h"
#include "store/file_utils.h"

namespace {

vz::platform::MemoryFileSystem memory;

std::string scratch(const char *which) { return std::string("/") + which; }

void writeBytes(const std::string &path, const std::uint8_t *data, std::size_t size) {
  int fd = vz::openWrite(path.c_str());
  if (fd < 0) __builtin_trap();
  vz::IoHandle *out = vz::ioOpenFile(fd);
  if (size > 0 && vz::ioWrite(out, data, static_cast<int>(size)) != static_cast<int>(size)) {
    __builtin_trap();
  }
  vz::ioClose(out);
}

// The reference: true with *out when the delta ends properly and every
// operation stays inside the old version and the output bound.
bool interpret(const std::string &old, const std::string &delta, std::int64_t outputBound,
               std::string *out) {
  std::size_t pos = 0;
  auto take = [&](std::size_t n, std::uint64_t *v) {
    if (delta.size() - pos < n) return false;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < n; i++) value = (value << 8) | static_cast<std::uint8_t>(delta[pos++]);
    *v = value;
    return true;
  };
  bool ok = true;
  for (;;) {
    std::uint64_t op = 0;
    if (!take(1, &op)) return false;
    if (op == 0xFF) return ok;
    std::uint64_t offset = 0, length = 0;
    int offsetSize = 0, lengthSize = 0;
    if (op <= 0xF1) {
      length = op;
    } else if (op == 0xFA || op == 0xFB) {
      length = op == 0xFA ? 250 : 251;
    } else {
      static const int sizes[][2] = {{0, 4}, {0, 2}, {4, 4}, {4, 2}, {4, 1}, {2, 4}, {2, 2},
                                     {2, 1}, {0, 0}, {0, 0}, {1, 4}, {1, 2}, {1, 1}};
      offsetSize = sizes[op - 0xF2][0];
      lengthSize = sizes[op - 0xF2][1];
      if (offsetSize > 0 && !take(offsetSize, &offset)) return false;
      if (!take(lengthSize, &length)) return false;
    }
    bool fits = outputBound < 0 || out->size() + length <= static_cast<std::uint64_t>(outputBound);
    if (offsetSize == 0) {
      if (delta.size() - pos < length) return false;
      if (fits && ok) out->append(delta, pos, length);
      if (!fits) ok = false;
      pos += length;
    } else if (!fits || offset + length > old.size()) {
      ok = false;
    } else if (ok) {
      out->append(old, offset, length);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 4) return 0;
  int mode = data[0];
  std::size_t oldLength = std::min<std::size_t>((data[2] << 8) | data[3], size - 4);
  const std::uint8_t *old = data + 4;
  const std::uint8_t *delta = old + oldLength;
  std::size_t deltaLength = size - 4 - oldLength;
  std::string oldPath = scratch("old"), deltaPath = scratch("delta"), outPath = scratch("out");
  writeBytes(oldPath, old, oldLength);
  writeBytes(deltaPath, delta, deltaLength);

  vz::DeltaBounds bounds;
  if (mode & 1) bounds.input = static_cast<std::int64_t>(deltaLength);
  if (mode & 2) bounds.output = data[1] * 16;
  vz::IoHandle *oldHandle = vz::ioOpenFile(vz::openRead(oldPath.c_str()));
  vz::IoHandle *deltaHandle = vz::ioOpenFile(vz::openRead(deltaPath.c_str()));
  vz::ReadBuffer *oldReader = vz::rdNew(oldHandle);
  vz::ReadBuffer *reader = vz::rdNew(deltaHandle);
  vz::DigestStream *out = vz::digestNew(vz::ioOpenFile(vz::openWrite(outPath.c_str())));
  std::int64_t used = 0;
  int result = vz::applyDeltaWithin(oldReader, reader, out, bounds, &used);
  vz::digestClose(out);
  vz::rdFree(oldReader);
  vz::rdFree(reader);
  vz::ioClose(oldHandle);
  vz::ioClose(deltaHandle);

  if (used < 0 || used > static_cast<std::int64_t>(deltaLength)) __builtin_trap();
  std::optional<std::string> output = vz::readWholeFile(outPath.c_str());
  if (!output) __builtin_trap();
  if (bounds.output >= 0 && static_cast<std::int64_t>(output->size()) > bounds.output) {
    __builtin_trap();
  }
  std::string expected;
  bool ok = interpret(std::string(old, old + oldLength), std::string(delta, delta + deltaLength),
                      bounds.output, &expected);
  if ((result == 0) != ok) __builtin_trap();
  if (ok && *output != expected) __builtin_trap();
  return 0;
}
