// Holding files, local paths, undo files, the "~" names and the duplicate
// contents of a new tree.
#include "store/holding_area.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io/io_handle.h"
#include "platform/files.h"
#include "store/channel.h"
#include "store/file_utils.h"
#include "store/index_file.h"
#include "util/text.h"

namespace vz {

namespace {

// Large pieces: a copy costs two system calls per piece.
constexpr int kCopyPieceSize = 64 * 1024;
constexpr int kDuplicateBuckets = 10;

char separator() { return platform::pathSeparator(); }

std::string withSeparators(std::string path) {
  for (char &c : path) {
    if (c == '/') c = separator();
  }
  return path;
}

// Drive and directory (with its trailing separator) / the last component.
void splitPath(const std::string &path, std::string *head, std::string *name) {
  // Scans back to the last separator, so head and name always join up to path again. A ':' also
  // ends the scan, which splits "C:a.txt" into "C:" and "a.txt". A path that ends in a separator
  // gives an empty name, one without any separator an empty head.
  std::size_t start = path.size();
  while (start > 0 && path[start - 1] != '/' && path[start - 1] != separator() &&
         path[start - 1] != ':') {
    --start;
  }
  *head = path.substr(0, start);
  *name = path.substr(start);
}

int childNamed(IndexNode *directory, const std::string &name) {
  return directory != nullptr && treeIsDirectory(directory) &&
         treeFind(directory, name.c_str()) != nullptr;
}

std::uint32_t checksumHash(const void *key) {
  const Checksum *c = static_cast<const Checksum *>(key);
  return static_cast<std::uint32_t>(c->first) ^
         static_cast<std::uint32_t>(c->first >> 32) ^
         static_cast<std::uint32_t>(c->second) ^
         static_cast<std::uint32_t>(c->second >> 32);
}

// Keys of the contents table: child count and checksum.
struct ContentKey {
  Checksum checksum;
  int childCount;
};

// The child count stays out of the hash: contents that differ only in it share a bucket, and
// contentEquals tells them apart.
std::uint32_t contentHash(const void *key) {
  return checksumHash(&static_cast<const ContentKey *>(key)->checksum);
}

int contentEquals(const void *a, const void *b) {
  const ContentKey *x = static_cast<const ContentKey *>(a);
  const ContentKey *y = static_cast<const ContentKey *>(b);
  return x->childCount == y->childCount &&
                 checksumEquals(x->checksum, y->checksum)
             ? 1
             : 0;
}

}  // namespace

namespace {

std::string holdingPath(ChannelStore *ctx, const Checksum &checksum,
                        bool makeSubdir) {
  std::string path = ctx->cacheDir + separator() + holdingSubdir(checksum);
  if (makeSubdir) makeDirectory(path.c_str());
  path += separator();
  path += base32Text(checksum);
  return path;
}

}  // namespace

std::string holdingFilePath(ChannelStore *ctx, const Checksum &checksum) {
  return holdingPath(ctx, checksum, true);
}

std::string holdingFileLocation(ChannelStore *ctx, const Checksum &checksum) {
  return holdingPath(ctx, checksum, false);
}

std::string localFilePath(ChannelStore *ctx, const IndexNode *node) {
  return ctx->channelDir + separator() + withSeparators(treePath(node));
}

std::string siblingPath(ChannelStore *ctx, const IndexNode *node,
                        const char *name) {
  if (node->parent == nullptr) {
    return ctx->channelDir + separator() + name;
  }
  std::string path = localFilePath(ctx, node->parent);
  // The parent may be the root, whose path ends in separator and ".": there the dot gives way to
  // name, so "/c/." and "a.txt" give "/c/a.txt", while "/c/docs" gives "/c/docs/a.txt". Testing
  // for the separator too keeps a directory whose own name ends in a dot from matching.
  std::string rootTail = std::string(1, separator()) + ".";
  if (path.size() >= rootTail.size() &&
      path.compare(path.size() - rootTail.size(), rootTail.size(),
                   rootTail) == 0) {
    path.replace(path.size() - 1, 1, name);
  } else {
    path += separator();
    path += name;
  }
  return path;
}

std::string undoFilePath(ChannelStore *ctx, int step, int makeSubdir) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string path = ctx->undoDir + separator();
  // Each digit is three bits of step, so 64 consecutive steps share a directory: step 1000 gives
  // 1000 >> 6 = 15, & 7 = 7, then 1000 >> 9 = 1, hence "71/1000". From step 4096 on the
  // directories repeat, but the files stay distinct because their name is the whole step.
  path += kDigits[(step >> 6) & 7];
  path += kDigits[(step >> 9) & 7];
  if (makeSubdir) makeDirectory(path.c_str());
  path += separator();
  path += std::to_string(step);
  return path;
}

int copyFile(ChannelStore *ctx, const char *from, const char *to) {
  int in = pathExists(from) ? openRead(from) : -1;
  if (in < 0) {
    reportEvent(ctx, VLM_ERROR_READ_FILE, from);
    return -1;
  }
  // The length is taken once and bounds the copy: bytes added to the source later are not copied,
  // and a source that shrinks meanwhile ends in a failed read below.
  std::int64_t remaining = fileLength(in);
  if (remaining < 0) {
    reportEvent(ctx, VLM_ERROR_READ_FILE, from);
    closeFile(in);
    return -1;
  }
  int out = openWrite(to);
  if (out < 0) {
    reportEvent(ctx, VLM_ERROR_CREATE, to);
    closeFile(in);
    return -1;
  }
  // From here the handles own both descriptors, so the failures below only set result and fall
  // through to the two ioClose calls instead of returning.
  IoHandle *source = ioOpenFile(in);
  IoHandle *target = ioOpenFile(out);
  int result = 0;
  std::unique_ptr<char, FreeDeleter> block(
      static_cast<char *>(std::malloc(kCopyPieceSize)));
  char *piece = block.get();
  if (piece == nullptr) {
    reportEvent(ctx, VLM_ERROR_WRITE, to);
    result = -1;
  }
  while (result == 0 && remaining > 0) {
    // A source of 150000 bytes is asked for in pieces of 65536, 65536 and 18928. A short read is
    // no failure: only the bytes got are written and subtracted, and the loop asks for the rest.
    int want = remaining < kCopyPieceSize ? static_cast<int>(remaining)
                                          : kCopyPieceSize;
    int got = ioRead(source, piece, want);
    if (got <= 0) {
      reportEvent(ctx, ioAtEnd(source) == 1 ? VLM_ERROR_ENDED_EARLY : VLM_ERROR_READ, from);
      result = -1;
      break;
    }
    // Cleared first so that an ENOSPC seen after a short write comes from this write and not from
    // an earlier call.
    errno = 0;
    int written = ioWrite(target, piece, got);
    if (written < got) {
      reportEvent(ctx, errno == ENOSPC ? VLM_ERROR_DISK_FULL : VLM_ERROR_WRITE, to);
      result = -1;
      break;
    }
    remaining -= got;
  }
  // Must come before ioClose(target), which closes this descriptor.
  if (result == 0 && platform::commitWrittenDescriptor(out) != 0) {
    reportEvent(ctx, VLM_ERROR_WRITE, to);
    result = -1;
  }
  ioClose(source);
  ioClose(target);
  // Only a complete copy is noted, so a partial destination is never handed to commitWrittenFiles.
  if (result == 0) noteWrittenFile(ctx, to);
  return result;
}

namespace {

// Up to this many files are synced one by one; more with their file
// system, for which their directories are enough. Syncing a file system also
// waits for whatever else was written to it, which costs more than a few
// files' syncs.
constexpr std::size_t kFilesSyncedOneByOne = 64;

void noteWrittenDirectory(ChannelStore *ctx, const std::string &path) {
  std::string head, name;
  splitPath(path, &head, &name);
  // A bare file name lies in the current directory.
  if (head.empty()) head = ".";
  std::vector<std::string> &directories = ctx->unsyncedDirectories;
  // Files come a directory at a time: the last one is the likely match.
  for (auto it = directories.rbegin(); it != directories.rend(); ++it) {
    if (*it == head) return;
  }
  directories.push_back(head);
}

}  // namespace

// From now on files are noted by their directories.
void noteDirectoriesOnly(ChannelStore *ctx) {
  for (const std::string &file : ctx->unsyncedFiles) noteWrittenDirectory(ctx, file);
  ctx->unsyncedFiles.clear();
}

void noteWrittenFile(ChannelStore *ctx, const char *path) {
  // A non-empty directory list means that this run has already switched over, and it stays so
  // until a commit empties both lists. The first 64 files are kept by path; the 65th turns them
  // all into their directories and is then noted by its own.
  if (ctx->unsyncedDirectories.empty() &&
      ctx->unsyncedFiles.size() < kFilesSyncedOneByOne) {
    ctx->unsyncedFiles.emplace_back(path);
    return;
  }
  noteDirectoriesOnly(ctx);
  noteWrittenDirectory(ctx, path);
}

void noteInterruptedWrites(ChannelStore *ctx) {
  noteDirectoriesOnly(ctx);
  // The directories are added as they are, not through noteWrittenDirectory, which would note
  // their parents. With the list no longer empty, later files are noted by directory as well.
  for (const std::string *dir : {&ctx->channelDir, &ctx->cacheDir, &ctx->undoDir}) {
    if (!dir->empty()) ctx->unsyncedDirectories.push_back(*dir);
  }
}

int commitWrittenFiles(ChannelStore *ctx) {
  if (ctx->unsyncedFiles.empty() && ctx->unsyncedDirectories.empty()) return 0;
  if (!platform::commitWrittenFiles(ctx->unsyncedFiles, ctx->unsyncedDirectories)) {
    // The lists are kept on failure, so the next call tries the same files again.
    return -1;
  }
  ctx->unsyncedFiles.clear();
  ctx->unsyncedDirectories.clear();
  return 0;
}

int ensureHoldingIndex(ChannelStore *ctx) {
  if (ctx->holdingIndex != nullptr) return 0;
  // A failed load leaves holdingIndex null, so a later call tries to load it again.
  ctx->holdingIndex.reset(indexLoad(ctx, ctx->holdingPath));
  return ctx->holdingIndex != nullptr ? 0 : -1;
}

int holdingLookup(ChannelStore *ctx, IndexNode *tree, char *path, int size) {
  if (tree == nullptr || size <= 0) return -1;
  IndexNode *node = treeFind(tree, path);
  if (node == nullptr) return -1;
  // This form of the path also makes the checksum's sub-directory, even when the lookup then finds
  // no file there. The caller's path is overwritten only after both checks have passed.
  std::string held = holdingFilePath(ctx, node->checksum);
  if (!pathExists(held.c_str())) return -1;
  std::size_t length = held.size();
  if (length >= static_cast<std::size_t>(size)) {
    length = static_cast<std::size_t>(size) - 1;
  }
  std::memcpy(path, held.data(), length);
  path[length] = '\0';
  return 0;
}

int sameContent(const IndexNode *a, const IndexNode *b) {
  return a->childCount == b->childCount &&
                 checksumEquals(a->checksum, b->checksum)
             ? 1
             : 0;
}

// Only files go in: duplicatesHas asks for files. The contents seen once
// are a table of the tree's nodes, which a large tree holds at the install,
// the run's peak of memory.
HashTable *duplicatesBuild(const IndexNode *tree) {
  HashTable *duplicates =
      hashCreate(kDuplicateBuckets, 1.0f, contentEquals, contentHash);
  if (tree == nullptr) return duplicates;
  NodesByChecksum seen;
  // An explicit stack in place of recursion, so the depth of the tree costs no call stack. The
  // order of the visit does not matter to the result.
  std::vector<const IndexNode *> pending{tree};
  while (!pending.empty()) {
    const IndexNode *node = pending.back();
    pending.pop_back();
    if (treeIsDirectory(node)) {
      for (int i = 0; i < node->childCount; ++i) pending.push_back(node->children[i]);
      continue;
    }
    ContentKey key{node->checksum, node->childCount};
    // The first file with a content only enters seen. The second is refused there and goes on into
    // duplicates, and a third is already found by hashGet, so each content is stored once however
    // many files carry it.
    if (seen.add(node) || hashGet(duplicates, &key) != nullptr) continue;
    auto *copy = static_cast<ContentKey *>(std::malloc(sizeof key));
    *copy = key;
    // One allocation serves as key and value; duplicatesHas needs only a non-null value to see a
    // hit.
    hashPut(duplicates, copy, 1, copy, 0);
  }
  return duplicates;
}

int duplicatesHas(HashTable *duplicates, const Checksum &checksum) {
  // A file's node has the child count -1, so a directory with the same checksum could not match.
  ContentKey key{checksum, -1};
  return hashGet(duplicates, &key) != nullptr ? 1 : 0;
}

void duplicatesFree(HashTable *duplicates) { hashDestroy(duplicates); }

std::string relocationName(ChannelStore *ctx, const char *path,
                     IndexNode *directory) {
  (void)ctx;
  std::string full(path);
  for (;;) {
    std::string head, name;
    splitPath(full, &head, &name);
    // Takes the spelling stored on disk, which may differ in letter case from path. When nothing
    // stands there, as after a candidate that only the new tree has taken, the name from the path
    // serves.
    std::optional<std::string> stored = actualName(full.c_str());
    std::string candidate = "~" + stored.value_or(name);
    // Set before the test so that the next round builds on the refused name: for "/c/a.txt" the
    // candidates are "~a.txt", then "~~a.txt", each in the same directory.
    full = head + candidate;
    if (!childNamed(directory, candidate) && !pathExists(full.c_str())) {
      return full;
    }
  }
}

namespace {

std::string recordPath(ChannelStore *ctx, int step, int makeSubdir,
                       const char *suffix) {
  return undoFilePath(ctx, step, makeSubdir) + suffix;
}

}  // namespace

std::string asideRecordPath(ChannelStore *ctx, int step, int makeSubdir) {
  return recordPath(ctx, step, makeSubdir, ".aside");
}

std::string placingRecordPath(ChannelStore *ctx, int step, int makeSubdir) {
  return recordPath(ctx, step, makeSubdir, ".placing");
}

std::string installMarkerPath(ChannelStore *ctx) {
  return ctx->undoDir + separator() + "install.txt";
}

int writeRecord(ChannelStore *ctx, const char *path, const char *text) {
  // The noted files go to disk first, so that a record that survives a crash never speaks of
  // content that was lost.
  if (commitWrittenFiles(ctx) != 0) {
    reportEvent(ctx, VLM_ERROR_WRITE, path);
    return -1;
  }
  int fd = openWrite(path);
  if (fd < 0) {
    reportEvent(ctx, VLM_ERROR_CREATE, path);
    return -1;
  }
  int length = static_cast<int>(std::strlen(text));
  // An empty text skips the write but is still committed, which leaves an empty file on disk.
  bool written = (length == 0 ||
                  platform::writeDescriptor(fd, text, length) == length) &&
                 platform::commitDescriptor(fd) == 0;
  // The descriptor is closed whether or not the write succeeded, and a failing close counts as a
  // failed write.
  if (closeFile(fd) != 0) written = false;
  if (!written) {
    reportEvent(ctx, VLM_ERROR_WRITE, path);
    return -1;
  }
  return 0;
}

const char *lastComponent(const char *path) {
  std::string head, name;
  splitPath(path, &head, &name);
  // head is a prefix of path, so its length is the offset of the name. The result lives only as
  // long as path does, and is an empty string when path ends in a separator.
  return path + head.size();
}

void restoreRelocated(ChannelStore *ctx, const char *path, int step) {
  std::string record = asideRecordPath(ctx, step, 0);
  std::optional<std::string> name = readWholeFile(record.c_str());
  // No record, or an empty one, means that there is no move to take back.
  if (!name || name->empty()) return;
  std::string head, ignored;
  splitPath(path, &head, &ignored);
  // The record holds a bare name, so the entry is looked for in the directory of path.
  std::string aside = head + *name;
  // Both ends are checked: the entry must still be where it was put, and path must be free, so
  // that the rename cannot take the place of something there.
  if (!pathExists(aside.c_str()) || pathExists(path)) return;
  if (renameFile(aside.c_str(), path) != 0) reportEvent(ctx, VLM_ERROR_MOVE, path);
}

int isMultiRootFile(ChannelStore *ctx, const char *channelPath) {
  // The whole channel path is compared, with case: "docs/properties.txt" is an ordinary file.
  return (ctx->flags & MULTI_CHANNEL) != 0 &&
                 (std::strcmp(channelPath, "properties.txt") == 0 ||
                  std::strcmp(channelPath, "parameters.txt") == 0)
             ? 1
             : 0;
}

}  // namespace vz
