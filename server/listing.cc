// The listing: a merge walk of the two sorted trees (a directory's own
// changes, then its subdirectories), then its encoding on a WriteBuffer.
#include "server/listing.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "io/write_buffer.h"
#include "protocol/listing_records.h"

namespace vz::server {

namespace {

using namespace vz::listing;

// One line of the listing to come. name and node point into the trees, which must outlive the
// entries; dir is a copy.
struct Entry {
  std::uint8_t kind;
  std::string dir;         // the prefix: "" or "a/b/"
  const char *name;
  const IndexNode *node;   // the server's node (null for removals)
};

// Both child lists must be sorted by strcmp. With client a, c and server b, c: a is removed, b is
// new, and the two c are compared. A null or non-directory client counts as empty, so all below a
// new directory is new. A removed directory gives one entry, without its contents.
void walk(const IndexNode *c, const IndexNode *s, const std::string &dir,
          std::vector<Entry> *out) {
  std::vector<std::pair<const IndexNode *, const IndexNode *>> subdirs;
  int cn = (c != nullptr && treeIsDirectory(c)) ? c->childCount : 0;
  int sn = s->childCount;
  int i = 0, j = 0;
  while (i < cn || j < sn) {
    const IndexNode *cc = i < cn ? c->children[i] : nullptr;
    const IndexNode *sc = j < sn ? s->children[j] : nullptr;
    int order = cc == nullptr ? 1 : sc == nullptr ? -1 : std::strcmp(cc->name, sc->name);
    if (order < 0) {
      out->push_back({kRemovedPath, dir, cc->name, nullptr});
      i++;
      continue;
    }
    if (order > 0) cc = nullptr;
    i += cc != nullptr;
    j++;
    bool serverDir = treeIsDirectory(sc);
    // A file that became a directory, or the reverse, is listed as a removal and then as new under
    // the same name, in that order.
    if (cc != nullptr && treeIsDirectory(cc) != serverDir) {
      out->push_back({kRemovedPath, dir, sc->name, nullptr});
      cc = nullptr;
    }
    if (cc == nullptr) {
      out->push_back({serverDir ? kNewDirectory : kNewFile, dir, sc->name, sc});
      if (serverDir) subdirs.emplace_back(nullptr, sc);
    } else if (serverDir) {
      subdirs.emplace_back(cc, sc);
    } else if (!checksumEquals(cc->checksum, sc->checksum) || cc->mode != sc->mode) {
      out->push_back({kChangedFile, dir, sc->name, sc});
    }
  }
  // Descending only after the loop keeps each directory's entries together, so encodeListing needs
  // one prefix record per directory.
  for (const auto &[cc, sc] : subdirs) walk(cc, sc, dir + sc->name + "/", out);
}

// Writes the size, then exactly that many bytes: 40,000 are read as 16,384, 16,384 and 7,232. A
// file longer than the index says is cut there, a shorter one is an error. On failure the buffer
// holds a partial record, and the caller has to drop it.
bool appendContent(WriteBuffer *buf, const Store &store, const IndexNode *node,
                   std::string *error) {
  std::string path = store.contentPath(node->checksum);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "content missing from the store: " + path;
    return false;
  }
  std::int64_t left = node->size;
  bool ok = bufWriteU32(buf, static_cast<std::uint32_t>(left)) >= 0;
  char block[16384];
  while (ok && left > 0) {
    ssize_t n = read(fd, block, sizeof block < static_cast<std::size_t>(left) ? sizeof block
                                                                           : static_cast<std::size_t>(left));
    if (n <= 0) {
      *error = "content shorter than its index says: " + path;
      ok = false;
    } else {
      ok = bufAppend(buf, block, static_cast<std::int32_t>(n)) >= 0;
      left -= n;
    }
  }
  close(fd);
  return ok;
}

// Children are compared pair by pair at the same index, which relies on both lists being sorted
// alike. The names of the two roots and the modes of directories do not count.
bool sameNode(const IndexNode *a, const IndexNode *b) {
  if (treeIsDirectory(a) != treeIsDirectory(b)) return false;
  if (!treeIsDirectory(a)) return checksumEquals(a->checksum, b->checksum) && a->mode == b->mode;
  if (a->childCount != b->childCount) return false;
  for (int i = 0; i < a->childCount; i++) {
    if (std::strcmp(a->children[i]->name, b->children[i]->name) != 0 ||
        !sameNode(a->children[i], b->children[i]))
      return false;
  }
  return true;
}

}  // namespace

bool sameTrees(const IndexNode *a, const IndexNode *b) { return sameNode(a, b); }

bool encodeListing(const IndexNode *client, const IndexNode *server, int version,
                   const Store &store, const ListingOptions &options, std::string *body,
                   ListingSummary *summary, std::string *error) {
  std::vector<Entry> entries;
  walk(client, server, "", &entries);
  *summary = ListingSummary();
  summary->entries = static_cast<std::uint32_t>(entries.size());
  for (const Entry &e : entries) {
    if (e.kind == kNewFile || e.kind == kChangedFile) summary->contentBytes += e.node->size;
  }
  WriteBuffer *buf = bufNew();
  if (buf == nullptr) {
    *error = "no memory for the listing";
    return false;
  }
  bool ok = bufWriteU32(buf, static_cast<std::uint32_t>(summary->contentBytes)) >= 0 &&
            bufWriteU32(buf, summary->entries) >= 0;
  std::string prefix;
  std::uint64_t inlineLeft = options.inlineBudget;
  for (const Entry &e : entries) {
    if (!ok) break;
    // prefix starts out empty, so entries at the root need no prefix record. The trailing slash is
    // left out: "a/b/" is written as "a/b".
    if (e.dir != prefix) {
      prefix = e.dir;
      std::string shown = prefix.empty() ? "" : prefix.substr(0, prefix.size() - 1);
      ok = bufWriteU8(buf, kPrefix) >= 0 && bufWriteString(buf, shown.c_str()) >= 0;
    }
    ok = ok && bufWriteU8(buf, e.kind) >= 0 && bufWriteString(buf, e.name) >= 0;
    // Removals and new directories end with the name. Removals must not get past this line, as
    // their node is null.
    if (!ok || (e.kind != kNewFile && e.kind != kChangedFile)) continue;
    const IndexNode *node = e.node;
    bool excluded = (node->mode & kNodeExcluded) != 0;
    // Excluded files are inlined whatever their size and do not use up the budget; a negative
    // inlineMax turns off inlining for the others. With inlineMax 1,000 and a budget of 2,500,
    // files of 900, 900, 900 and 600 bytes: the first two leave 700, the third does not fit, the
    // fourth does.
    bool inlined = excluded || (options.inlineMax >= 0 && node->size <= options.inlineMax &&
                                static_cast<std::uint64_t>(node->size) <= inlineLeft);
    std::uint16_t attributes = static_cast<std::uint16_t>(node->mode & 0x1F);
    if (excluded) attributes |= kInlineExcluded;
    else if (inlined) attributes |= kInlineContent;
    ok = bufWriteU64(buf, node->checksum.first) >= 0 &&
         bufWriteU64(buf, node->checksum.second) >= 0 &&
         bufWriteU32(buf, static_cast<std::uint32_t>(node->size)) >= 0;
    // Before version 13 this field is a single byte that tells only how the content is carried;
    // from 13 on it is 16 bits that also hold the low mode bits.
    if (version < 13)
      ok = ok && bufWriteU8(buf, excluded ? 2 : inlined ? 1 : 0) >= 0;
    else
      ok = ok && bufWriteU16(buf, attributes) >= 0;
    if (ok && inlined) {
      ok = appendContent(buf, store, node, error);
      if (!excluded) inlineLeft -= static_cast<std::uint64_t>(node->size);
      summary->inlined++;
    }
  }
  // body is set only on success. A failed buffer write leaves no message of its own, so *error has
  // to come in empty for this one to be set.
  if (ok) *body = bufCopyBytes(buf);
  else if (error->empty()) *error = "no memory for the listing";
  bufFree(buf);
  return ok;
}

}  // namespace vz::server
