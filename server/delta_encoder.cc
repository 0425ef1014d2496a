// Signature of the old content, then one scan of the new content with the
// rolling sum; matches of consecutive blocks merge into one copy.
#include "server/delta_encoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "io/write_buffer.h"
#include "protocol/delta.h"
#include "util/md5.h"

namespace vz::server {

namespace {

constexpr std::size_t kReadChunk = 1u << 20;
// Pending literal bytes are sent once this many have gathered, so the
// window the scan keeps stays small.
constexpr std::uint64_t kLiteralFlush = 256u << 10;
constexpr std::int32_t kOutFlush = 1u << 20;
constexpr std::uint32_t kNoBlock = 0xFFFFFFFFu;

// The rolling sum of rsync: a = sum of the bytes, b = sum of (len - i) *
// byte, each kept to 16 bits in the result.
struct Rolling {
  std::uint32_t a = 0, b = 0;
  void start(const unsigned char *p, std::uint32_t n) {
    a = b = 0;
    for (std::uint32_t i = 0; i < n; i++) {
      a += p[i];
      b += (n - i) * p[i];
    }
  }
  void roll(unsigned char out, unsigned char in, std::uint32_t n) {
    a += in - static_cast<std::uint32_t>(out);
    b += a - n * static_cast<std::uint32_t>(out);
  }
  std::uint32_t value() const { return (a & 0xFFFF) | (b << 16); }
};

std::uint64_t strongSum(const unsigned char *p, std::uint32_t n) {
  Md5State s = md5Of(p, n);
  return (static_cast<std::uint64_t>(s.words[0]) << 32) | s.words[1];
}

struct Signature {
  std::uint32_t blockSize = 0;
  std::vector<std::uint32_t> weak;
  std::vector<std::uint64_t> strong;
  std::vector<std::uint32_t> heads;  // hash of weak -> first block, kNoBlock
  std::vector<std::uint32_t> next;   // chain of blocks with the same hash
  std::uint32_t mask = 0;

  std::uint32_t slot(std::uint32_t w) const { return (w * 0x9E3779B1u) >> 8 & mask; }
};

bool readFull(int fd, unsigned char *p, std::size_t n, std::size_t *got) {
  *got = 0;
  while (*got < n) {
    ssize_t r = read(fd, p + *got, n - *got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) break;
    *got += static_cast<std::size_t>(r);
  }
  return true;
}

bool makeSignature(int fd, std::uint64_t size, Signature *sig) {
  sig->blockSize = deltaBlockSize(size);
  std::uint64_t count = size / sig->blockSize;
  sig->weak.reserve(count);
  sig->strong.reserve(count);
  std::vector<unsigned char> block(sig->blockSize);
  for (std::uint64_t i = 0; i < count; i++) {
    std::size_t got = 0;
    if (!readFull(fd, block.data(), block.size(), &got) || got != block.size()) return false;
    Rolling r;
    r.start(block.data(), sig->blockSize);
    sig->weak.push_back(r.value());
    sig->strong.push_back(strongSum(block.data(), sig->blockSize));
  }
  std::uint32_t slots = 1024;
  while (slots < count * 2) slots <<= 1;
  sig->mask = slots - 1;
  sig->heads.assign(slots, kNoBlock);
  sig->next.assign(count, kNoBlock);
  // Inserted from the last block so that chains start at the first one.
  for (std::uint64_t i = count; i-- > 0;) {
    std::uint32_t s = sig->slot(sig->weak[i]);
    sig->next[i] = sig->heads[s];
    sig->heads[s] = static_cast<std::uint32_t>(i);
  }
  return true;
}

// The opcode stream on a memory WriteBuffer that goes to the descriptor
// whenever it has grown large.
class OpWriter {
 public:
  explicit OpWriter(int fd) : fd_(fd), buf_(bufNew()) {}
  ~OpWriter() { bufFree(buf_); }

  bool data(const unsigned char *p, std::uint64_t n) {
    while (n > 0) {
      std::uint32_t part = n > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<std::uint32_t>(n);
      if (part <= 0xF1) ok_ = ok_ && bufWriteU8(buf_, part) >= 0;
      else if (part <= 0xFFFF) ok_ = ok_ && bufWriteU8(buf_, kDeltaData16) >= 0 && bufWriteU16(buf_, part) >= 0;
      else ok_ = ok_ && bufWriteU8(buf_, kDeltaData32) >= 0 && bufWriteU32(buf_, part) >= 0;
      ok_ = ok_ && bufAppend(buf_, p, static_cast<std::int32_t>(part)) >= 0;
      p += part;
      n -= part;
      stats.literal += part;
      if (!flushIfLarge()) return false;
    }
    return ok_;
  }

  bool copy(std::uint64_t offset, std::uint64_t n) {
    while (n > 0) {
      std::uint32_t part = n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(n);
      std::uint32_t at = static_cast<std::uint32_t>(offset);
      // The shortest form: offset in 1, 2 or 4 bytes, length in 1, 2 or 4.
      int offsetWidth = at <= 0xFF ? 1 : at <= 0xFFFF ? 2 : 4;
      int lengthWidth = part <= 0xFF ? 1 : part <= 0xFFFF ? 2 : 4;
      static const std::uint8_t kOpcode[3][3] = {
          {0xFE, 0xFD, 0xFC},   // u8 offset: u8, u16, u32 length
          {0xF9, 0xF8, 0xF7},   // u16 offset
          {0xF6, 0xF5, 0xF4}};  // u32 offset
      int row = offsetWidth == 1 ? 0 : offsetWidth == 2 ? 1 : 2;
      int col = lengthWidth == 1 ? 0 : lengthWidth == 2 ? 1 : 2;
      ok_ = ok_ && bufWriteU8(buf_, kOpcode[row][col]) >= 0 && put(at, offsetWidth) &&
            put(part, lengthWidth);
      offset += part;
      n -= part;
      stats.copied += part;
      if (!flushIfLarge()) return false;
    }
    return ok_;
  }

  bool end() {
    ok_ = ok_ && bufWriteU8(buf_, kDeltaEnd) >= 0;
    return flush();
  }

  DeltaStats stats;

 private:
  bool put(std::uint32_t v, int width) {
    if (width == 1) return bufWriteU8(buf_, v) >= 0;
    if (width == 2) return bufWriteU16(buf_, v) >= 0;
    return bufWriteU32(buf_, v) >= 0;
  }
  bool flushIfLarge() { return buf_->length < kOutFlush || flush(); }
  bool flush() {
    if (!ok_ || buf_ == nullptr) return false;
    std::int32_t done = 0;
    while (done < buf_->length) {
      ssize_t n = write(fd_, buf_->data + done, static_cast<std::size_t>(buf_->length - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return ok_ = false;
      done += static_cast<std::int32_t>(n);
    }
    stats.size += static_cast<std::uint64_t>(buf_->length);
    buf_->length = 0;
    return true;
  }

  int fd_;
  WriteBuffer *buf_;
  bool ok_ = buf_ != nullptr;
};

}  // namespace

std::uint32_t deltaBlockSize(std::uint64_t oldSize) {
  // rsync's choice: about the square root of the size, so the signature and
  // the literal cost of a change both stay near sqrt(size).
  double root = std::sqrt(static_cast<double>(oldSize));
  std::uint32_t size = static_cast<std::uint32_t>(root) & ~63u;
  if (size < 512) size = 512;
  if (size > 128 * 1024) size = 128 * 1024;
  return size;
}

bool writeDelta(const std::string &oldPath, const std::string &newPath, int out,
                DeltaStats *stats, std::string *error) {
  int oldFd = open(oldPath.c_str(), O_RDONLY | O_CLOEXEC);
  int newFd = open(newPath.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat oldStat, newStat;
  bool ok = oldFd >= 0 && newFd >= 0 && fstat(oldFd, &oldStat) == 0 && fstat(newFd, &newStat) == 0;
  if (!ok) *error = std::string("cannot open ") + (oldFd < 0 ? oldPath : newPath) + ": " + std::strerror(errno);
  if (ok && (oldStat.st_size >= 0xFFFFFFFFll || newStat.st_size >= 0xFFFFFFFFll)) {
    *error = "contents of 4 GiB or more have no delta";
    ok = false;
  }
  Signature sig;
  if (ok && !makeSignature(oldFd, static_cast<std::uint64_t>(oldStat.st_size), &sig)) {
    *error = "cannot read " + oldPath;
    ok = false;
  }
  OpWriter ops(out);
  if (ok) {
    const std::uint32_t n = sig.blockSize;
    const bool haveBlocks = !sig.weak.empty();
    // window: bytes of the new file from `base` on; p is the scan position
    // and lit the first byte not yet sent, both relative to window.
    std::vector<unsigned char> window;
    window.reserve(kReadChunk + kLiteralFlush + n + 1);
    std::size_t p = 0, lit = 0;
    bool eof = false;
    Rolling roll;
    bool rolling = false;
    std::uint64_t copyOffset = 0, copyLength = 0;  // a copy being extended
    auto flushCopy = [&]() {
      bool r = copyLength == 0 || ops.copy(copyOffset, copyLength);
      copyLength = 0;
      return r;
    };
    while (ok) {
      if (window.size() - p < n && !eof) {
        // Drop what is sent, then read more.
        std::size_t keep = lit < p ? lit : p;
        window.erase(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(keep));
        p -= keep;
        lit -= keep;
        std::size_t had = window.size();
        window.resize(had + kReadChunk);
        std::size_t got = 0;
        if (!readFull(newFd, window.data() + had, kReadChunk, &got)) {
          *error = "cannot read " + newPath;
          ok = false;
          break;
        }
        window.resize(had + got);
        eof = got < kReadChunk;
        continue;
      }
      if (!haveBlocks || window.size() - p < n) break;  // the rest is literal
      if (!rolling) {
        roll.start(window.data() + p, n);
        rolling = true;
      }
      std::uint32_t w = roll.value();
      std::uint32_t match = kNoBlock;
      std::uint64_t strong = 0;
      bool strongDone = false;
      for (std::uint32_t b = sig.heads[sig.slot(w)]; b != kNoBlock; b = sig.next[b]) {
        if (sig.weak[b] != w) continue;
        if (!strongDone) {
          strong = strongSum(window.data() + p, n);
          strongDone = true;
        }
        if (sig.strong[b] == strong) {
          // The block right after the copy being extended is the best one.
          if (match == kNoBlock || static_cast<std::uint64_t>(b) * n == copyOffset + copyLength)
            match = b;
          if (static_cast<std::uint64_t>(b) * n == copyOffset + copyLength) break;
        }
      }
      if (match != kNoBlock) {
        if (p > lit) {
          ok = flushCopy() && ops.data(window.data() + lit, p - lit);
        }
        std::uint64_t at = static_cast<std::uint64_t>(match) * n;
        if (copyLength > 0 && at == copyOffset + copyLength) {
          copyLength += n;
        } else {
          ok = ok && flushCopy();
          copyOffset = at;
          copyLength = n;
        }
        p += n;
        lit = p;
        rolling = false;
        continue;
      }
      if (p - lit >= kLiteralFlush) {
        ok = flushCopy() && ops.data(window.data() + lit, p - lit);
        lit = p;
      }
      if (window.size() - p > n) roll.roll(window[p], window[p + n], n);
      else rolling = false;
      p++;
    }
    // Everything from lit to the end of the file is literal.
    while (ok) {
      if (!flushCopy() || !ops.data(window.data() + lit, window.size() - lit)) {
        ok = false;
        break;
      }
      if (eof) break;
      window.resize(kReadChunk);
      std::size_t got = 0;
      if (!readFull(newFd, window.data(), kReadChunk, &got)) {
        *error = "cannot read " + newPath;
        ok = false;
        break;
      }
      window.resize(got);
      lit = 0;
      eof = got < kReadChunk;
    }
    if (ok && !ops.end()) {
      *error = std::string("cannot write the delta: ") + std::strerror(errno);
      ok = false;
    }
    if (!ok && error->empty()) *error = std::string("cannot write the delta: ") + std::strerror(errno);
  }
  if (oldFd >= 0) close(oldFd);
  if (newFd >= 0) close(newFd);
  if (ok && stats != nullptr) *stats = ops.stats;
  return ok;
}

}  // namespace vz::server
