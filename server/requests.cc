// Request decoding over a ReadBuffer on an anonymous memory file holding
// the body, so the core's wire reader is the only one.
#include "server/requests.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "io/io_handle.h"
#include "io/read_buffer.h"
#include "store/index_tree.h"

namespace vz::server {

// A linear search: with a repeated name the first one sent wins. The pointer leads into parameters
// and holds only until that vector changes.
const std::string *Request::parameter(const std::string &name) const {
  for (const auto &[key, value] : parameters)
    if (key == name) return &value;
  return nullptr;
}

namespace {

// Reads fields in order and keeps left_, the count of body bytes not yet consumed, so that a
// length or count from the body can be compared with what is really there before memory or loops
// depend on it. After a false the position is no longer meaningful, and the callers give up the
// whole body.
class Decoder {
 public:
  Decoder(ReadBuffer *reader, std::size_t size) : in_(reader), left_(size) {}

  bool u8(std::uint8_t *v) { return take(1) && rdReadU8(in_, v) >= 0; }
  bool u16(std::uint16_t *v) { return take(2) && rdReadU16(in_, v) >= 0; }
  bool u32(std::uint32_t *v) { return take(4) && rdReadU32(in_, v) >= 0; }
  bool u64(std::uint64_t *v) { return take(8) && rdReadU64(in_, v) >= 0; }
  bool checksum(Checksum *c) { return u64(&c->first) && u64(&c->second); }
  // The length is known only once the string is read, so the budget is charged afterwards: two
  // bytes for the length field and n for the text. "abc" costs 5.
  bool string(std::string *s) {
    if (left_ < 2) return false;
    int n = rdReadString(in_, s);
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) + 2 > left_) return false;
    left_ -= static_cast<std::size_t>(n) + 2;
    return true;
  }
  // A u32 length, then that many bytes, dropped.
  bool skipBlock() {
    std::uint32_t n = 0;
    // u32 has already charged the four length bytes, so n is compared with what follows them. The
    // second limit keeps the cast to int32_t below from turning negative.
    if (!u32(&n) || n > left_ || n > 0x7FFFFFFFu) return false;
    if (n > 0 && rdSkip(in_, static_cast<std::int32_t>(n)) != static_cast<int>(n)) return false;
    left_ -= n;
    return true;
  }
  std::size_t left() const { return left_; }

 private:
  // Charges the budget before the read, so a field that would run past the body is refused without
  // touching the reader.
  bool take(std::size_t n) {
    if (left_ < n) return false;
    left_ -= n;
    return true;
  }
  ReadBuffer *in_;
  std::size_t left_;
};

// A name must be exactly one path component. A NUL is refused because the name goes on to
// treeInsert as a C string, which would end there.
bool validName(const std::string &name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// One node of the tree encoding; pathLength is that of the node's path.
IndexNode *decodeNode(Decoder *in, std::uint16_t version, int depth, std::size_t pathLength,
                      std::string *error) {
  // The first u16 tells the node's sort: 0xFFFF is a file, anything else is a directory with that
  // many children.
  std::uint16_t count = 0;
  if (!in->u16(&count)) return nullptr;
  if (count == 0xFFFF) {
    Checksum checksum;
    // Version 12 sends no mode, so its files keep this 3, the same value versionTwelveView gives
    // to files that are not excluded.
    std::uint16_t mode = 3;
    if (!in->checksum(&checksum) || (version >= 13 && !in->u16(&mode))) return nullptr;
    return treeNewFile(checksum, mode & 0x3F, kNoSize, kNoUrnHash);
  }
  // The recursion goes one level deeper per directory, so this limit also bounds the stack that a
  // nested body can use. It comes before the allocation sized by count.
  if (count > kMaxChildren || depth > kMaxTreeDepth) {
    *error = "index too wide or too deep";
    return nullptr;
  }
  // Every child takes at least a name count and a node count.
  if (static_cast<std::size_t>(count) * 4 > in->left()) return nullptr;
  IndexNode *dir = treeNewDirectory(nullptr, count);
  for (unsigned i = 0; i < count; i++) {
    std::string name;
    if (!in->string(&name)) {
      treeFree(dir);
      return nullptr;
    }
    // The '/' counts only below the root: "a" at the root has length 1, and "bc" inside it has 1 +
    // 1 + 2 = 4.
    std::size_t childPath = pathLength + (pathLength > 0 ? 1 : 0) + name.size();
    if (!validName(name) || childPath > static_cast<std::size_t>(kMaxChannelPath)) {
      *error = "bad name in the index";
      treeFree(dir);
      return nullptr;
    }
    // The child's own failure may have set *error already. If not, it stays empty and
    // decodeRequest supplies the general message.
    IndexNode *child = decodeNode(in, version, depth + 1, childPath, error);
    if (child == nullptr) {
      treeFree(dir);
      return nullptr;
    }
    // treeInsert returns the directory to go on with, so the old pointer must not be used after
    // the call. From here the child is freed along with dir.
    dir = treeInsert(dir, name.c_str(), child);
  }
  return dir;
}

// Reads past the texts without keeping them: four from version 13 on, three in version 12, then a
// u16. Taking the wrong number would shift every later field.
bool decodePlatformTexts(Decoder *in, std::uint16_t version) {
  std::string text;
  std::uint16_t utcOffset;
  for (int i = 0; i < (version >= 13 ? 4 : 3); i++)
    if (!in->string(&text)) return false;
  return in->u16(&utcOffset);
}

// Walks the body in wire order: the common head, the parameters, the kind, then the fields of that
// kind. A plain false with *error empty means truncated or inconsistent data; *error is set only
// where there is something more exact to say.
bool decodeBody(Decoder *in, Request *r, std::string *error) {
  std::uint32_t magic = 0;
  if (!in->u32(&magic) || magic != kRequestMagic) {
    *error = "not a request body";
    return false;
  }
  std::uint32_t parameterBytes = 0;
  if (!in->u16(&r->version) || !in->u64(&r->client) || !in->string(&r->transmitterHost) ||
      !in->u32(&r->transmitterPort) || !in->u16(&r->options) || !in->u32(&parameterBytes))
    return false;
  // Checked before anything whose layout depends on the version, namely the platform texts and the
  // file modes.
  if (r->version < 12 || r->version > 14) {
    *error = "protocol version " + std::to_string(r->version);
    return false;
  }
  if (parameterBytes > 0) {
    // What must be left once the parameters are read: with 100 bytes left and a block of 30, end
    // is 70. The 0 only avoids an unsigned wrap, as an oversized block is refused two lines below.
    std::size_t end = in->left() >= parameterBytes ? in->left() - parameterBytes : 0;
    std::uint8_t count = 0;
    if (parameterBytes > in->left() || !in->u8(&count)) return false;
    for (unsigned i = 0; i < count; i++) {
      std::string name;
      std::uint32_t length = 0;
      if (!in->string(&name) || !in->u32(&length) || length > in->left()) return false;
      std::string value;
      // Values are short texts; bytes beyond a page are not kept.
      for (std::uint32_t j = 0; j < length; j++) {
        // Each byte is read even when it is not kept, so that the reader stands at the next
        // parameter afterwards.
        std::uint8_t b;
        if (!in->u8(&b)) return false;
        if (value.size() < 4096) value.push_back(static_cast<char>(b));
      }
      r->parameters.emplace_back(name, value);
    }
    // The block's stated size and the sum of its parameters must agree exactly, or the kind byte
    // would be read from the wrong place.
    if (in->left() != end) return false;
  }
  if (!in->u8(&r->kind)) return false;
  switch (r->kind) {
    case kKindUpdateIndex:
    case kKindUpdateRoot: {
      // Both kinds share this start; the two blocks are skipped unread. After it, kind 2 has just
      // the root checksum, while kind 1 has a name, which is dropped, and the whole tree.
      if (!decodePlatformTexts(in, r->version) || !in->string(&r->channel) ||
          !in->skipBlock() || !in->skipBlock())
        return false;
      if (r->kind == kKindUpdateRoot) return in->checksum(&r->root);
      std::string rootName;
      if (!in->string(&rootName)) return false;
      r->index.reset(decodeNode(in, r->version, 0, 0, error));
      // A lone file node decodes without error but cannot be the root of an index, so it is
      // refused here.
      return r->index != nullptr && treeIsDirectory(r->index.get());
    }
    case kKindUpdateFixed: {
      std::string rootName;
      // Unlike kind 1, this kind has neither platform texts nor blocks before the tree.
      if (!in->string(&r->channel) || !in->string(&rootName)) return false;
      r->index.reset(decodeNode(in, r->version, 0, 0, error));
      return r->index != nullptr && treeIsDirectory(r->index.get());
    }
    case kKindGetfiles: {
      std::uint32_t count = 0;
      // The smallest entry is kind 1: 1 byte of kind, 16 of checksum and 4 of offset, 21 in all.
      // With 210 bytes left, a count above 10 is refused before the loop.
      if (!in->string(&r->channel) || !in->u32(&count) || count > in->left() / 21) return false;
      for (std::uint32_t i = 0; i < count; i++) {
        GetfilesEntry e;
        if (!in->u8(&e.kind) || !in->checksum(&e.checksum)) return false;
        if (e.kind == 2 || e.kind == 3) {
          if (!in->checksum(&e.old)) return false;
        } else if (e.kind != 1) {
          *error = "getfiles entry of kind " + std::to_string(e.kind);
          return false;
        }
        // Kind 2 carries no offset, so its entry keeps the default 0.
        if ((e.kind == 1 || e.kind == 3) && !in->u32(&e.offset)) return false;
        r->entries.push_back(e);
      }
      return true;
    }
    case kKindRedirect: {
      std::uint16_t count = 0;
      if (!decodePlatformTexts(in, r->version) || !in->string(&r->channel) ||
          !in->skipBlock() || !in->u16(&count))
        return false;
      for (unsigned i = 0; i < count; i++) {
        std::string host;
        std::uint16_t port = 0;
        if (!in->string(&host) || !in->u16(&port)) return false;
        r->triedHosts.emplace_back(host, port);
      }
      return true;
    }
    default:
      *error = "request kind " + std::to_string(r->kind);
      return false;
  }
}

}  // namespace

// On false, *request may hold the fields decoded before the failure, so callers must not use it.
bool decodeRequest(const std::string &body, Request *request, std::string *error) {
  error->clear();
  int fd = memfd_create("request", MFD_CLOEXEC);
  if (fd < 0) {
    *error = "no memory for the request";
    return false;
  }
  std::size_t done = 0;
  // write may take fewer bytes than asked, so it is repeated until the whole body is in. An empty
  // body skips the loop and fails later at the magic.
  while (done < body.size()) {
    ssize_t n = write(fd, body.data() + done, body.size() - done);
    if (n <= 0) {
      close(fd);
      *error = "no memory for the request";
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // Writing left the file position at the end; the reader has to start at the first byte.
  lseek(fd, 0, SEEK_SET);
  IoHandle *handle = ioOpenFile(fd);
  ReadBuffer *reader = handle != nullptr ? rdNew(handle) : nullptr;
  bool ok = false;
  if (reader != nullptr) {
    Decoder decoder(reader, body.size());
    ok = decodeBody(&decoder, request, error);
  }
  // The reader was made over the handle, so it goes first.
  rdFree(reader);
  ioClose(handle);
  if (!ok && error->empty()) *error = "malformed request body";
  return ok;
}

// Four characters give three bytes. "00" is 16 and 16, the bits 010000 010000: the first eight
// make 'A' (0x41) and the last four are dropped, as leftover bits are at the end of any text. On
// false, *bytes keeps what was decoded up to the bad character.
bool sixBitDecode(const std::string &text, std::string *bytes) {
  bytes->clear();
  std::uint32_t bits = 0;
  int count = 0;
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x5F) return false;
    // Older bits run out at the top of the word; only the lowest count bits are still pending, and
    // the mask below cuts off the rest.
    bits = (bits << 6) | (c - 0x20u);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes->push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return true;
}

}  // namespace vz::server
