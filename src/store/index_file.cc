// The index file: writer, reader of both versions, load and save with their
// events, and the printed index.
#include "store/index_file.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "io/write_buffer.h"
#include "platform/files.h"
#include "store/file_utils.h"
#include "store/holding_area.h"
#include "util/checksum.h"

namespace vz {

namespace {

constexpr std::uint8_t kKindDirectory = 0;
constexpr std::uint8_t kKindFile = 1;
constexpr std::uint8_t kChecksumKindMd5 = 1;
constexpr std::uint16_t kMaxStringLength = 0xFFFF;
// The smallest child of a version-11 directory: a directory record with no
// children (kind, mode, count) and an empty name.
constexpr std::int64_t kSmallestChildBytes = 1 + 2 + 2 + 2;
// Child counts up to this are allocated without looking at the file's size.
constexpr int kCheckedChildCount = 64;

// A name that the store can join to a directory without leaving it: one
// path component, neither "." nor "..", without NUL bytes. The reader
// refuses a tree with another name, so the writer never writes one.
bool isSafeName(const char *name, std::size_t length) {
  if (length == 0 || (name[0] == '.' && (length == 1 || (length == 2 && name[1] == '.')))) {
    return false;
  }
  const char separator = platform::pathSeparator();
  for (std::size_t i = 0; i < length; i++) {
    char c = name[i];
    if (c == '/' || c == separator || c == '\0') return false;
  }
  return true;
}

bool isSafeName(const std::string &name) { return isSafeName(name.data(), name.size()); }

// True when every name below node is one the reader takes.
bool hasReadableNames(const IndexNode *node) {
  for (int i = 0; i < node->childCount; i++) {
    const IndexNode *child = node->children[i];
    if (child->name == nullptr || !isSafeName(child->name, std::strlen(child->name)) ||
        !hasReadableNames(child)) {
      return false;
    }
  }
  return true;
}

// ---- Writing: records into a write-through buffer on the handle ----------
// Each record is laid out big-endian in a small block and appended whole;
// the buffer hands the file kIndexWriteBlock bytes at a time.

constexpr std::int32_t kIndexWriteBlock = 64 * 1024;

// Lays v down in n bytes, most significant first; the byte after them.
unsigned char *putBigEndian(unsigned char *at, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; i--) {
    at[i] = static_cast<unsigned char>(v & 0xFF);
    v >>= 8;
  }
  return at + n;
}

bool writeU16(WriteBuffer *out, std::uint16_t value) { return bufWriteU16(out, value) >= 0; }
bool writeU32(WriteBuffer *out, std::uint32_t value) { return bufWriteU32(out, value) >= 0; }
bool writeU64(WriteBuffer *out, std::uint64_t value) { return bufWriteU64(out, value) >= 0; }

bool writeString(WriteBuffer *out, const char *text) {
  std::size_t length = text != nullptr ? std::strlen(text) : 0;
  if (length > kMaxStringLength) return false;
  if (!writeU16(out, static_cast<std::uint16_t>(length))) return false;
  return length == 0 || bufAppend(out, text, static_cast<std::int32_t>(length)) >= 0;
}

bool writeNode(WriteBuffer *out, const IndexNode *node) {
  // kind, mode, then a directory's child count or a file's size, urn hash,
  // checksum kind and checksum
  unsigned char record[1 + 2 + 8 + 4 + 1 + 16];
  unsigned char *end = record;
  if (treeIsDirectory(node)) {
    *end++ = kKindDirectory;
    end = putBigEndian(end, node->mode, 2);
    end = putBigEndian(end, static_cast<std::uint16_t>(node->childCount), 2);
    if (bufAppend(out, record, static_cast<std::int32_t>(end - record)) < 0) return false;
    for (int i = 0; i < node->childCount; i++) {
      const IndexNode *child = node->children[i];
      if (!writeNode(out, child) || !writeString(out, child->name)) return false;
    }
    return true;
  }
  *end++ = kKindFile;
  end = putBigEndian(end, node->mode, 2);
  end = putBigEndian(end, static_cast<std::uint64_t>(node->size), 8);
  end = putBigEndian(end, static_cast<std::uint32_t>(node->urnHash), 4);
  *end++ = kChecksumKindMd5;
  end = putBigEndian(end, node->checksum.first, 8);
  end = putBigEndian(end, node->checksum.second, 8);
  return bufAppend(out, record, static_cast<std::int32_t>(end - record)) >= 0;
}

// ---- Reading: buffered, every length checked -----------------------------

class Reader {
 public:
  explicit Reader(IoHandle *in) : in_(in) {}

  bool bytes(void *out, std::size_t n) {
    auto *to = static_cast<unsigned char *>(out);
    while (n > 0) {
      if (pos_ == end_ && !refill()) return false;
      std::size_t take = static_cast<std::size_t>(end_ - pos_);
      if (take > n) take = n;
      std::memcpy(to, buffer_ + pos_, take);
      pos_ += static_cast<int>(take);
      to += take;
      n -= take;
    }
    return true;
  }

  bool u8(std::uint8_t *value) { return bytes(value, 1); }

  bool u16(std::uint16_t *value) {
    unsigned char b[2];
    if (!bytes(b, 2)) return false;
    *value = static_cast<std::uint16_t>((b[0] << 8) | b[1]);
    return true;
  }

  bool u32(std::uint32_t *value) {
    unsigned char b[4];
    if (!bytes(b, 4)) return false;
    *value = 0;
    for (unsigned char byte : b) *value = (*value << 8) | byte;
    return true;
  }

  bool u64(std::uint64_t *value) {
    unsigned char b[8];
    if (!bytes(b, 8)) return false;
    *value = 0;
    for (unsigned char byte : b) *value = (*value << 8) | byte;
    return true;
  }

  bool string(std::string *text) {
    std::uint16_t length = 0;
    if (!u16(&length)) return false;
    text->resize(length);
    return length == 0 || bytes(&(*text)[0], length);
  }

  bool skipString() {
    std::string ignored;
    return string(&ignored);
  }

  // False when the file certainly holds fewer than n more bytes.
  bool mayHold(std::int64_t n) {
    int available = ioAvailable(in_);
    if (available < 0) return true;
    return static_cast<std::int64_t>(available) + (end_ - pos_) >= n;
  }

 private:
  bool refill() {
    int got = ioRead(in_, buffer_, sizeof buffer_);
    if (got <= 0) return false;
    pos_ = 0;
    end_ = got;
    return true;
  }

  IoHandle *in_;
  unsigned char buffer_[4096];
  int pos_ = 0;
  int end_ = 0;
};

// Takes child (named name) into directory; frees it when the name is unsafe.
bool adoptChild(IndexNode *directory, IndexNode *child, const std::string &name) {
  if (!isSafeName(name)) {
    treeFree(child);
    return false;
  }
  child = treeNamed(child, name);
  child->parent = directory;
  directory->children[directory->childCount++] = child;
  return true;
}

IndexNode *readNode(Reader *in, int depth);

IndexNode *readDirectory(Reader *in, int depth) {
  std::uint16_t mode = 0, count = 0;
  if (!in->u16(&mode) || !in->u16(&count)) return nullptr;
  if (count > kMaxChildren) return nullptr;
  if (count > 0 && depth >= kMaxTreeDepth) return nullptr;
  if (count > kCheckedChildCount && !in->mayHold(count * kSmallestChildBytes)) {
    return nullptr;
  }
  // Directories keep mode 7 whatever the file says.
  IndexNode *directory = treeNewDirectory(nullptr, count);
  std::string name;
  for (int i = 0; i < count; i++) {
    IndexNode *child = readNode(in, depth + 1);
    if (child == nullptr) break;
    if (!in->string(&name)) {
      treeFree(child);
      break;
    }
    if (!adoptChild(directory, child, name)) break;
  }
  if (directory->childCount != count) {
    treeFree(directory);
    return nullptr;
  }
  return directory;
}

IndexNode *readFile(Reader *in) {
  std::uint16_t mode = 0;
  std::uint64_t size = 0;
  std::uint32_t urnHash = 0;
  std::uint8_t checksumKind = 0;
  Checksum checksum{0, 0};
  if (!in->u16(&mode) || !in->u64(&size) || !in->u32(&urnHash) ||
      !in->u8(&checksumKind) || checksumKind != kChecksumKindMd5 ||
      !in->u64(&checksum.first) || !in->u64(&checksum.second)) {
    return nullptr;
  }
  return treeNewFile(checksum, mode, static_cast<std::int64_t>(size),
                     static_cast<std::int32_t>(urnHash));
}

IndexNode *readNode(Reader *in, int depth) {
  std::uint8_t kind = 0;
  if (!in->u8(&kind)) return nullptr;
  if (kind == kKindDirectory) return readDirectory(in, depth);
  if (kind == kKindFile) return readFile(in);
  return nullptr;
}

// Version 4: a signed count, negative for a file; names come before their
// nodes.
IndexNode *readOldNode(Reader *in, int depth) {
  std::uint16_t raw = 0;
  if (!in->u16(&raw)) return nullptr;
  auto count = static_cast<std::int16_t>(raw);
  if (count < 0) {
    Checksum checksum{0, 0};
    std::uint8_t flag = 0;
    if (!in->u64(&checksum.first) || !in->u64(&checksum.second) || !in->u8(&flag)) {
      return nullptr;
    }
    return treeNewFile(checksum, flag != 0 ? 0x23 : 0x03, 0, 0);
  }
  if (count > 0 && depth >= kMaxTreeDepth) return nullptr;
  // The smallest old child: an empty name and an empty directory.
  if (count > kCheckedChildCount && !in->mayHold(count * 4)) return nullptr;
  IndexNode *directory = treeNewDirectory(nullptr, count);
  std::string name;
  for (int i = 0; i < count; i++) {
    if (!in->string(&name)) break;
    IndexNode *child = readOldNode(in, depth + 1);
    if (child == nullptr || !adoptChild(directory, child, name)) break;
  }
  if (directory->childCount != count) {
    treeFree(directory);
    return nullptr;
  }
  return directory;
}

// ---- Printing -------------------------------------------------------------

constexpr int kPrintNameColumn = 31;

void printNode(IndexNode *node, int depth) {
  treeRefreshChecksums(node);
  for (int i = 0; i < depth; i++) std::fputc(' ', stdout);
  int width = depth;
  if (node->name != nullptr) {
    std::fputs(node->name, stdout);
    width += static_cast<int>(std::strlen(node->name));
  }
  std::fputc(treeIsDirectory(node) ? '/' : ' ', stdout);
  for (int i = width + 1; i < kPrintNameColumn; i++) std::fputc('.', stdout);
  static constexpr char kLetters[] = "rwxhae";
  char letters[8] = {' '};
  for (int bit = 0; bit < 6; bit++) {
    letters[1 + bit] = (node->mode & (1u << bit)) != 0 ? kLetters[bit] : '-';
  }
  std::fputs(letters, stdout);
  if (!treeIsDirectory(node)) {
    char urn[kUrnTextSize];
    urnTextInto(node->checksum, urn);
    std::printf(" %s %d\n", urn, static_cast<int>(static_cast<std::int32_t>(
                                      static_cast<std::uint32_t>(node->size))));
    return;
  }
  std::fputc('\n', stdout);
  for (int i = 0; i < node->childCount; i++) printNode(node->children[i], depth + 1);
}

}  // namespace

int indexWrite(const IndexNode *tree, IoHandle *handle) {
  if (!hasReadableNames(tree)) return -1;
  char urn[kUrnTextSize];
  urnTextInto(tree->checksum, urn);
  WriteBuffer *out = bufNewOnHandle(handle, kIndexWriteBlock);
  if (out == nullptr) return -1;
  bool written = writeU32(out, kIndexMagic) && writeU32(out, kIndexVersion) &&
                 writeString(out, urn) && writeU32(out, 0xFFFFFFFFu) &&
                 writeU64(out, ~0ull) && writeNode(out, tree);
  written = bufFlush(out) >= 0 && written;
  bufFree(out);
  return written ? 0 : -1;
}

IndexNode *indexRead(IoHandle *in) {
  Reader reader(in);
  std::uint32_t magic = 0, version = 0;
  if (!reader.u32(&magic) || magic != kIndexMagic || !reader.u32(&version)) {
    return nullptr;
  }
  if (version == kIndexOldVersion) return readOldNode(&reader, 0);
  if (version != kIndexVersion) return nullptr;
  std::uint32_t reserved32 = 0;
  std::uint64_t reserved64 = 0;
  if (!reader.skipString() || !reader.u32(&reserved32) || !reader.u64(&reserved64)) {
    return nullptr;
  }
  return readNode(&reader, 0);
}

namespace {

// indexLoad, and with reportUnreadable also event 1012 for a file that
// opens but is no readable index.
IndexNode *loadIndex(ChannelStore *ctx, const std::string &path, bool reportUnreadable) {
  int fd = openRead(path.c_str());
  if (fd < 0) {
    reportEvent(ctx, VLM_ERROR_OPEN, path.c_str());
    return nullptr;
  }
  IoHandle *in = ioOpenFile(fd);
  if (in == nullptr) {
    closeFile(fd);
    reportEvent(ctx, VLM_ERROR_READ_FILE, path.c_str());
    return nullptr;
  }
  IndexNode *tree = indexRead(in);
  ioClose(in);
  if (tree == nullptr && reportUnreadable) reportEvent(ctx, VLM_ERROR_READ_FILE, path.c_str());
  return tree;
}

}  // namespace

IndexNode *indexLoad(ChannelStore *ctx, const std::string &path) {
  return loadIndex(ctx, path, false);
}

int indexSave(ChannelStore *ctx, const IndexNode *tree, const std::string &path) {
  // What the index names reaches the disk before it: the files this run
  // wrote, all at once.
  if (commitWrittenFiles(ctx) != 0) {
    reportEvent(ctx, VLM_ERROR_WRITE, path.c_str());
    return -1;
  }
  // Written beside the file and renamed over it once on disk, so that a
  // crash leaves the old index or the new one, never a part of either.
  std::string temporary = temporaryPathFor(path.c_str());
  int fd = openWrite(temporary.c_str());
  IoHandle *out = fd >= 0 ? ioOpenFile(fd) : nullptr;
  if (out == nullptr) {
    if (fd >= 0) closeFile(fd);
    reportEvent(ctx, VLM_ERROR_CREATE, path.c_str());
    return -1;
  }
  bool written = indexWrite(tree, out) == 0 &&
                 platform::commitDescriptor(fd) == 0;
  ioClose(out);
  if (!written || replaceFile(temporary.c_str(), path.c_str()) != 0) {
    platform::removeFile(temporary.c_str());
    reportEvent(ctx, VLM_ERROR_WRITE, path.c_str());
    return -1;
  }
  return 0;
}

void indexPrint(ChannelStore *ctx) {
  // An index that cannot be read is a failure the caller must hear of,
  // not only a "NULL index" line.
  if (ctx->index == nullptr && !ctx->indexPath.empty()) {
    ctx->index.reset(loadIndex(ctx, ctx->indexPath, true));
  }
  if (ctx->index == nullptr) {
    std::fputs("NULL index\n", stdout);
  } else {
    printNode(ctx->index.get(), 0);
  }
  std::fflush(stdout);
}

}  // namespace vz
