// A delta is outside input: every length in it is checked against the old
// version, the output bound and the bytes the record really carries before
// anything is read or written.
#include "protocol/delta.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "io/digest_stream.h"
#include "io/io_handle.h"
#include "io/read_buffer.h"
#include "store/file_utils.h"
#include "util/text.h"

namespace vz {

namespace {

// Bytes moved per step, from either reader to the writer: large, since
// each step is a write of the output file.
constexpr std::int32_t kPiece = 64 * 1024;

class DeltaRun {
 public:
  DeltaRun(ReadBuffer *old, ReadBuffer *reader, DigestStream *writer,
           const DeltaBounds &bounds)
      : old_(old), reader_(reader), writer_(writer), inputLeft_(bounds.input),
        outputLeft_(bounds.output), inSection_(reader->inflating != 0) {
    IoHandle *handle = old != nullptr ? rdHandle(old) : nullptr;
    if (handle != nullptr && handle->kind == IO_FILE) oldSize_ = fileLength(handle->descriptor);
  }

  int run() {
    for (;;) {
      std::uint64_t opcode = 0;
      if (!readOperand(1, &opcode)) return -1;
      if (opcode == kDeltaEnd) return failed_ ? -2 : 0;
      if (!perform(static_cast<std::uint8_t>(opcode))) return -1;
    }
  }

  std::int64_t inputUsed() const { return inputUsed_; }

 private:
  // Exactly n bytes of the delta, or false without reading past its end.
  bool readInput(unsigned char *out, std::int32_t n) {
    if (inputLeft_ >= 0 && n > inputLeft_) return false;
    std::int32_t got = 0;
    while (got < n) {
      // A section that ended gives the raw bytes behind it: not ours.
      if (inSection_ && !reader_->inflating) return false;
      int r = rdRead(reader_, out + got, n - got);
      if (r <= 0) return false;
      got += r;
    }
    if (inputLeft_ >= 0) inputLeft_ -= n;
    inputUsed_ += n;
    return true;
  }

  bool readOperand(int size, std::uint64_t *value) {
    unsigned char bytes[4];
    if (!readInput(bytes, size)) return false;
    std::uint64_t v = 0;
    for (int i = 0; i < size; i++) v = (v << 8) | bytes[i];
    *value = v;
    return true;
  }

  bool write(const unsigned char *bytes, std::int32_t n) {
    return digestWrite(writer_, bytes, n) == n;
  }

  // False only when the delta itself cannot be read on.
  bool perform(std::uint8_t opcode) {
    int offsetSize = 0;
    int lengthSize = 0;
    switch (opcode) {
      case kDeltaData32: lengthSize = 4; break;
      case kDeltaData16: lengthSize = 2; break;
      case kDeltaData250: return data(250);
      case kDeltaData251: return data(251);
      case 0xF4: offsetSize = 4; lengthSize = 4; break;
      case 0xF5: offsetSize = 4; lengthSize = 2; break;
      case 0xF6: offsetSize = 4; lengthSize = 1; break;
      case 0xF7: offsetSize = 2; lengthSize = 4; break;
      case 0xF8: offsetSize = 2; lengthSize = 2; break;
      case 0xF9: offsetSize = 2; lengthSize = 1; break;
      case 0xFC: offsetSize = 1; lengthSize = 4; break;
      case 0xFD: offsetSize = 1; lengthSize = 2; break;
      case 0xFE: offsetSize = 1; lengthSize = 1; break;
      default: return data(opcode);  // 0x00 to 0xF1
    }
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    if (offsetSize > 0 && !readOperand(offsetSize, &offset)) return false;
    if (!readOperand(lengthSize, &length)) return false;
    if (offsetSize == 0) return data(length);
    copy(offset, length);
    return true;
  }

  // Takes n bytes off the output bound; false (the operation fails) when
  // they do not fit.
  bool takeOutput(std::uint64_t n) {
    if (outputLeft_ < 0) return true;
    if (n > static_cast<std::uint64_t>(outputLeft_)) return false;
    outputLeft_ -= static_cast<std::int64_t>(n);
    return true;
  }

  // n bytes of the delta to the output. Bytes beyond the output bound are
  // read and dropped, so the delta stays in step.
  bool data(std::uint64_t n) {
    bool writing = takeOutput(n);
    if (!writing) failed_ = true;
    if (inputLeft_ >= 0 && n > static_cast<std::uint64_t>(inputLeft_)) return false;
    unsigned char *piece = pieceBuffer();
    if (piece == nullptr) return false;
    while (n > 0) {
      auto size = static_cast<std::int32_t>(std::min<std::uint64_t>(n, kPiece));
      if (!readInput(piece, size)) return false;
      if (writing && !failed_ && !write(piece, size)) failed_ = true;
      n -= static_cast<std::uint64_t>(size);
    }
    return true;
  }

  // length bytes of the old version from offset to the output.
  void copy(std::uint64_t offset, std::uint64_t length) {
    bool inside = oldSize_ >= 0 && offset + length <= static_cast<std::uint64_t>(oldSize_);
    if (old_ == nullptr || !inside || !takeOutput(length)) {
      failed_ = true;
      return;
    }
    // The content is lost already: nothing more is written.
    if (length == 0 || failed_) return;
    auto start = static_cast<std::int32_t>(offset);
    if (rdSeek(old_, start) != start) {
      failed_ = true;
      return;
    }
    unsigned char *piece = pieceBuffer();
    if (piece == nullptr) {
      failed_ = true;
      return;
    }
    while (length > 0) {
      auto want = static_cast<std::int32_t>(std::min<std::uint64_t>(length, kPiece));
      std::int32_t got = 0;
      while (got < want) {
        int r = rdRead(old_, piece + got, want - got);
        if (r <= 0) {
          failed_ = true;
          return;
        }
        got += r;
      }
      if (!write(piece, want)) {
        failed_ = true;
        return;
      }
      length -= static_cast<std::uint64_t>(want);
    }
  }

  // Null only for lack of memory.
  unsigned char *pieceBuffer() {
    if (!piece_) piece_.reset(static_cast<unsigned char *>(std::malloc(kPiece)));
    return piece_.get();
  }

  ReadBuffer *old_;
  ReadBuffer *reader_;
  DigestStream *writer_;
  std::int64_t inputLeft_;
  std::int64_t outputLeft_;
  bool inSection_;
  std::int64_t oldSize_ = -1;
  std::int64_t inputUsed_ = 0;
  bool failed_ = false;
  std::unique_ptr<unsigned char, FreeDeleter> piece_;
};

}  // namespace

int applyDeltaWithin(ReadBuffer *oldReader, ReadBuffer *reader,
                     DigestStream *writer, const DeltaBounds &bounds,
                     std::int64_t *inputUsed) {
  DeltaRun run(oldReader, reader, writer, bounds);
  int result = run.run();
  if (inputUsed != nullptr) *inputUsed = run.inputUsed();
  return result;
}

int applyDelta(ReadBuffer *oldReader, ReadBuffer *reader, DigestStream *writer) {
  return applyDeltaWithin(oldReader, reader, writer, DeltaBounds{}, nullptr);
}

}  // namespace vz
