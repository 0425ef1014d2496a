// The update listing: reading it entry by entry into a new tree and finding
// or planning every content it needs, the plan that the run then fetches,
// checks, saves and installs (update_transaction.cc).
#include "protocol/update_listing.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "io/io_handle.h"
#include "io/read_buffer.h"
#include "platform/files.h"
#include "protocol/exchange.h"
#include "protocol/fetch_list.h"
#include "protocol/file_transfer.h"
#include "protocol/listing_names.h"
#include "protocol/listing_records.h"
#include "protocol/progress.h"
#include "protocol/update_transaction.h"
#include "protocol/protocol_descriptor.h"
#include "protocol/update_context.h"
#include "store/file_digest.h"
#include "store/file_utils.h"
#include "store/holding_area.h"
#include "store/index_tree.h"
#include "util/text.h"

namespace vz {

namespace {

using namespace listing;

constexpr unsigned kInlineBits = kInlineContent | kInlineExcluded;
constexpr std::int32_t kInlinePiece = 4096;
constexpr std::int32_t kResumeBlock = 64;

// The mode of a listed file: the attributes' low six bits, excluded when
// its content came inline as an excluded file.
unsigned modeOf(unsigned attributes) {
  unsigned mode = attributes & 0x3F;
  if ((attributes & kInlineExcluded) != 0) mode |= kNodeExcluded;
  return mode;
}

// Adds without passing INT_MAX: the counts are 32-bit, the listing's sizes
// the sender's word.
int saturatingAdd(int a, std::int64_t b) {
  std::int64_t sum = static_cast<std::int64_t>(a) + b;
  return sum > INT_MAX ? INT_MAX : static_cast<int>(sum);
}

// Directory checksums of a copied tree are cleared: an insert into a
// directory whose checksum is set copies the whole directory, which made
// applying a listing quadratic in the size of a directory. Nothing reads
// the directory checksums of the new tree before it is written and read
// again, and the index file does not store them.
void clearDirectoryChecksums(IndexNode *root) {
  std::vector<IndexNode *> pending{root};
  while (!pending.empty()) {
    IndexNode *node = pending.back();
    pending.pop_back();
    if (!treeIsDirectory(node)) continue;
    node->checksum = Checksum{0, 0};
    for (int i = 0; i < node->childCount; ++i) pending.push_back(node->children[i]);
  }
}

// The nodes that inserting at path (a safe channel path) adds to tree, or -1
// when a directory on the way is at its child limit, so that the insert
// would drop the node.
int nodesAddedByInsert(IndexNode *tree, std::string_view path) {
  IndexNode *current = tree;
  int added = 0;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string component(path.substr(0, slash));
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (component.empty()) continue;
    if (current == nullptr) {  // below a node this insert makes
      ++added;
      continue;
    }
    IndexNode *child = treeFind(current, component.c_str());
    if (child == nullptr && current->childCount >= kMaxChildren) return -1;
    if (child == nullptr || !treeIsDirectory(child)) {
      ++added;  // new, or a file replaced by a new directory
      current = nullptr;
      continue;
    }
    current = child;
  }
  return added;
}

int countNodes(const IndexNode *root) {
  int count = 0;
  std::vector<const IndexNode *> pending{root};
  while (!pending.empty()) {
    const IndexNode *node = pending.back();
    pending.pop_back();
    ++count;
    for (int i = 0; i < node->childCount; ++i) pending.push_back(node->children[i]);
  }
  return count;
}

// Reads a listing into a plan: the new tree, and for each content it needs
// where it comes from (inline, a local copy, the holding area, or the fetch
// list).
class ListingPlanner {
 public:
  ListingPlanner(const ProtocolDescriptor *descriptor, UpdateContext *ctx, ReadBuffer *reader,
                 const char *target, ListingPlan *plan)
      : descriptor_(descriptor), ctx_(ctx), reader_(reader), target_(target), plan_(*plan) {}

  int run() {
    if (!setUp()) return -1;
    std::uint32_t total = 0;
    if (rdReadU32(reader_, &total) < 0) return readFailed();
    total_ = total;
    if (!checkOnly() && !prepareMode() && progressStart(ctx_, total) != 0) return stopped();
    std::uint32_t entries = 0;
    if (rdReadU32(reader_, &entries) < 0) return readFailed();
    if (entries > kMaxListingEntries) return refuse(target_);
    int prefixesInARow = 0;
    for (std::uint32_t counted = 0; counted < entries;) {
      std::uint8_t kind = 0;
      if (rdReadU8(reader_, &kind) < 0) return readFailed();
      if (kind == kPrefix) {
        // Only the last of several prefixes in a row serves an entry; an
        // endless run of them would keep the run reading for ever.
        if (++prefixesInARow > kMaxPrefixesInARow) return refuse(target_);
        if (readPrefix() != 0) return -1;
        continue;
      }
      prefixesInARow = 0;
      ++counted;
      int result = 0;
      switch (kind) {
        case kNewFile:
        case kChangedFile:
          result = fileEntry(kind);
          break;
        case kNewDirectory:
        case kRemovedPath:
          result = pathEntry(kind);
          break;
        default:
          break;  // unknown kinds carry nothing and are skipped
      }
      if (result != 0) return -1;
    }
    std::string first, second;
    if (!checkOnly() && findCaseCollision(plan_.newTree.get(), &first, &second)) {
      // Named by the entry that the listing brings, not the one it meets.
      bool firstIsOld = !prepareMode() && treeFind(ctx_->index.get(), first.c_str()) != nullptr;
      return refuse(firstIsOld ? second.c_str() : first.c_str());
    }
    return complete();
  }

 private:
  bool checkOnly() const { return ctx_->checkOnly != 0; }
  bool prepareMode() const { return ctx_->prepareMode != 0; }
  bool keepAttributes() const { return (ctx_->flags & KEEP_ATTRIBUTES) != 0; }

  int readFailed() {
    reportReadFailure(ctx_, reader_, target_);
    return -1;
  }

  int stopped() {
    reportStopped(ctx_, target_);
    return -1;
  }

  int fail(int code, const char *message) {
    reportEvent(ctx_, code, message);
    return -1;
  }

  // A listing that cannot be taken as it is (a name that could reach outside
  // the channel or into its metadata, names that would be one file, more
  // than the tree holds): event 1012 naming what was refused, and what this
  // listing put into the holding area goes again, so that nothing of it
  // stays behind.
  int refuse(const char *what) {
    fail(VLM_ERROR_READ_FILE, what);
    if (madeCache_) {
      removeTree(ctx_->cacheDir.c_str());
    } else {
      for (const std::string &held : heldByListing_) deleteFile(held.c_str());
    }
    return -1;
  }

  // Notes a holding file that this listing is about to create.
  void noteHeld(const char *held) {
    if (!madeCache_ && !pathExists(held)) heldByListing_.emplace_back(held);
  }

  bool setUp() {
    if (prepareMode()) {
      plan_.newTree.reset(treeNewDirectory(nullptr, 0));
      return true;
    }
    const char *cache = ctx_->cacheDir.c_str();
    if (!checkOnly() && !isDirectory(cache)) {
      if (makeDirectory(cache) != 0) {
        fail(VLM_ERROR_MAKE_DIRECTORY, cache);
        return false;
      }
      madeCache_ = true;
    }
    if (ctx_->index == nullptr) ctx_->index.reset(treeNewDirectory(nullptr, 0));
    plan_.localByChecksum = localByChecksumBuild(ctx_->index.get());
    treeRefreshChecksums(ctx_->index.get());
    plan_.newTree.reset(treeCopy(ctx_->index.get(), 0));
    clearDirectoryChecksums(plan_.newTree.get());
    treeNodes_ = countNodes(plan_.newTree.get());
    return true;
  }

  // A listing name as a channel path: prefix + name, refused (event 1012
  // with the path, before anything is installed) when it could reach
  // outside the channel directory or into its metadata, or when an entry to
  // insert would not fit the tree.
  int readPath(std::string *path, bool inserting) {
    std::string name;
    if (rdReadString(reader_, &name) < 0) return readFailed();
    std::size_t nul = name.find('\0');
    *path = prefix_ + name.substr(0, nul);
    if (nul != std::string::npos || !listingPathIsSafe(*path)) return refuse(path->c_str());
    if (inserting) {
      int added = nodesAddedByInsert(plan_.newTree.get(), *path);
      if (added < 0 || treeNodes_ + added > static_cast<std::int64_t>(kMaxListingEntries)) {
        return refuse(path->c_str());
      }
      treeNodes_ += added;
    }
    return 0;
  }

  int readPrefix() {
    std::string name;
    if (rdReadString(reader_, &name) < 0) return readFailed();
    prefix_ = name.empty() ? std::string() : name + "/";
    return 0;
  }

  int skipInline() {
    std::uint32_t length = 0;
    if (rdReadU32(reader_, &length) < 0) return readFailed();
    while (length > 0) {
      std::int32_t piece = length > 0x40000000u ? 0x40000000 : static_cast<std::int32_t>(length);
      if (rdSkip(reader_, piece) < 0) return readFailed();
      length -= static_cast<std::uint32_t>(piece);
    }
    return 0;
  }

  // Inserts node at path: where the tree holds it now, or null when it did
  // not take it (and freed it).
  IndexNode *insert(const std::string &path, IndexNode *node) {
    keepFetchedFiles(path, true);
    IndexNode *placed = nullptr;
    treeInsert(plan_.newTree, path.c_str(), node, &placed);
    return placed;
  }

  void remove(const std::string &path) {
    keepFetchedFiles(path, false);
    plan_.newTree.reset(treeRemove(plan_.newTree.release(), path.c_str()));
  }

  // Fetch entries refer to file nodes of the new tree. When the tree is
  // about to drop what stands at path (an insert replaces it and any file
  // on the way, a removal frees it), the files that entries refer to leave
  // it first, named by their whole path, for the plan to keep.
  void keepFetchedFiles(std::string_view path, bool inserting) {
    if (plan_.fetchList.empty()) return;
    IndexNode *current = plan_.newTree.get();
    while (!path.empty()) {
      std::size_t slash = path.find('/');
      std::string component(path.substr(0, slash));
      path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
      if (component.empty()) continue;
      IndexNode *child = treeFind(current, component.c_str());
      if (child == nullptr) return;
      bool last = path.find_first_not_of('/') == std::string_view::npos;
      if (last || (inserting && !treeIsDirectory(child))) {
        keepFetchedFilesBelow(child);
        return;
      }
      if (!treeIsDirectory(child)) return;
      current = child;
    }
  }

  void keepFetchedFilesBelow(IndexNode *top) {
    std::vector<IndexNode *> pending{top};
    while (!pending.empty()) {
      IndexNode *node = pending.back();
      pending.pop_back();
      for (int i = 0; i < node->childCount; ++i) pending.push_back(node->children[i]);
      if (treeIsDirectory(node)) continue;
      const FetchEntry *entry = plan_.fetchList.find(node->checksum);
      if (entry == nullptr || entry->file != node) continue;
      treeDetachFile(node);
      plan_.keptFiles.emplace_back(node);
    }
  }

  // The file node a fetch entry for path refers to: file itself when the
  // tree holds it under that very path, else a lone file of the path that
  // the plan keeps (the tree skips empty components, the entry's path
  // keeps them).
  const IndexNode *fetchedFile(const std::string &path, const Checksum &checksum,
                               std::int32_t size, const IndexNode *file) {
    bool exactPath = path.find("//") == std::string::npos && path.back() != '/';
    if (file != nullptr && exactPath) return file;
    // The entry's checksum and size where the tree did not take the file.
    IndexNode *listed =
        file == nullptr ? treeNewFile(checksum, kNodeDefaultMode, size, kNoUrnHash) : nullptr;
    IndexNode *lone = treeLoneFile(file != nullptr ? file : listed, path.c_str());
    treeFree(listed);
    plan_.keptFiles.emplace_back(lone);
    return lone;
  }

  int fileEntry(std::uint8_t kind) {
    std::string path;
    if (readPath(&path, true) != 0) return -1;
    std::uint64_t first = 0, second = 0;
    std::uint32_t size = 0;
    unsigned attributes = 0;
    if (rdReadU64(reader_, &first) < 0 || rdReadU64(reader_, &second) < 0 ||
        rdReadU32(reader_, &size) < 0 ||
        descriptor_->decodeAttributes(reader_, ctx_, &attributes) < 0) {
      return readFailed();
    }
    Checksum checksum{first, second};
    unsigned mode = modeOf(attributes);
    bool hasInline = (attributes & kInlineBits) != 0;
    if (kind == kNewFile) ++plan_.changes;

    const IndexNode *old = prepareMode() ? nullptr : treeFind(ctx_->index.get(), path.c_str());
    bool attributesOnly = !prepareMode() && !keepAttributes() && kind == kChangedFile &&
                          old != nullptr && !treeIsDirectory(old) && old->mode != mode &&
                          checksumEquals(old->checksum, checksum);
    if (prepareMode()) {
      if (stopsOnAnswer(ctx_, VLM_EVENT_LISTED_ENTRY, path.c_str())) return stopped();
    } else if (!attributesOnly) {
      int code = kind == kNewFile ? VLM_EVENT_NEW_FILE : VLM_EVENT_CHANGED_FILE;
      if (stopsOnAnswer(ctx_, code, path.c_str())) return stopped();
    }

    if (checkOnly() && descriptor_->version == 12) {
      ctx_->updateSize = saturatingAdd(ctx_->updateSize, size);
      // The content still follows when the attributes say so; leaving it
      // unread would take its bytes for the next entry.
      return hasInline ? skipInline() : 0;
    }
    if (prepareMode()) {
      insert(path, treeNewFile(checksum, mode, size, 0));
      return hasInline ? skipInline() : 0;
    }
    if (attributesOnly) return hasInline ? skipInline() : 0;

    ++plan_.changes;
    const IndexNode *file = insert(path, treeNewFile(checksum, mode, size, 0));
    if (size > static_cast<std::uint32_t>(INT32_MAX)) {
      return refuse(path.c_str());  // beyond 2 GiB
    }
    Content content{path, checksum, static_cast<std::int32_t>(size), file};
    if (hasInline) return inlineContent(content);
    const IndexNode *local = plan_.localByChecksum.find(checksum);
    if (local != nullptr) return localContent(content, local);
    if (plan_.fetchList.find(checksum) != nullptr) return 0;
    return planFetch(content);
  }

  // A listed file's content and where the new tree holds it (null when it
  // did not take the file).
  struct Content {
    const std::string &path;
    const Checksum &checksum;
    std::int32_t size;
    const IndexNode *file;
  };

  // Inline content goes into the holding area and, like a fetched file, is
  // kept only when it is the listed content; otherwise it is fetched again.
  int inlineContent(const Content &content) {
    const std::string &path = content.path;
    const Checksum &checksum = content.checksum;
    std::uint32_t length = 0;
    if (rdReadU32(reader_, &length) < 0) return readFailed();
    if (length > static_cast<std::uint32_t>(INT32_MAX - ctx_->bytesTotal)) {
      return refuse(target_);  // more than the counts can hold
    }
    std::int32_t n = static_cast<std::int32_t>(length);
    if (checkOnly()) {
      if (n > 0 && rdSkip(reader_, n) < 0) return readFailed();
    } else {
      if (receiveInline(n, checksum, path) != 0) return -1;
      std::string held = holdingFilePath(ctx_, checksum);
      Checksum found{0, 0};
      if (md5File(held.c_str(), &found) != 0 || !checksumEquals(found, checksum) ||
          fileSize(held.c_str()) != n) {
        deleteFile(held.c_str());
        return planFetch(content);
      }
    }
    ctx_->bytesFetched += n;
    ctx_->bytesTotal += n;
    return 0;
  }

  // The content exists locally under the channel path of local.
  int localContent(const Content &content, const IndexNode *local) {
    const std::string &path = content.path;
    const Checksum &checksum = content.checksum;
    std::string localPath = treePath(local);
    const char *relocated = vlmGetLocation(ctx_, localPath.c_str());
    const std::string source = relocated != nullptr ? relocated : localFilePath(ctx_, local);
    std::string held = holdingFilePath(ctx_, checksum);
    std::int64_t heldLength = fileSize(held.c_str());  // -1 when there is none
    if (heldLength >= 0 && heldLength == fileSize(source.c_str())) {
      noteWrittenFile(ctx_, held.c_str());
      return 0;
    }
    Checksum found{0, 0};
    if (md5File(source.c_str(), &found) != 0 || !checksumEquals(found, checksum)) {
      return planFetch(content);  // the local copy was changed
    }
    if (path == localPath || checkOnly()) return 0;
    noteHeld(held.c_str());
    if (copyFile(ctx_, source.c_str(), held.c_str()) != 0) {
      return fail(VLM_ERROR_COPY, path.c_str());
    }
    return 0;
  }

  int planFetch(const Content &content) {
    const std::string &path = content.path;
    const Checksum &checksum = content.checksum;
    std::int32_t size = content.size;
    // One fetch per content: the holding area receives it once for every
    // path that needs it.
    if (plan_.fetchList.find(checksum) != nullptr) return 0;
    std::int32_t offset = 0;
    // Only looked for: the receive makes the holding sub-directory when it
    // writes the file.
    std::string held = holdingFileLocation(ctx_, checksum);
    std::int64_t length = fileSize(held.c_str());  // -1 when there is none
    if (length >= 0 && length == size) {
      // Held complete by an earlier run, perhaps not yet on disk.
      noteWrittenFile(ctx_, held.c_str());
      return 0;
    }
    // A held part resumes from its last whole block; one longer than the
    // content cannot be a part of it and starts again.
    if (length > 0 && length < size) {
      offset = static_cast<std::int32_t>(length - length % kResumeBlock);
    }
    const IndexNode *old = treeFind(ctx_->index.get(), path.c_str());
    plan_.fetchList.add(fetchedFile(path, checksum, size, content.file), old, offset);
    return 0;
  }

  int pathEntry(std::uint8_t kind) {
    std::string path;
    if (readPath(&path, kind == kNewDirectory) != 0) return -1;
    ++plan_.changes;
    int code = kind == kRemovedPath ? VLM_EVENT_REMOVED_PATH
               : prepareMode()      ? VLM_EVENT_LISTED_ENTRY
                                    : VLM_EVENT_NEW_DIRECTORY;
    if (stopsOnAnswer(ctx_, code, path.c_str())) return stopped();
    if (checkOnly()) return 0;
    if (kind == kNewDirectory) {
      insert(path, treeNewDirectory(nullptr, 0));
    } else {
      remove(path);
    }
    return 0;
  }

  // A failed read of inline content: 1007 at the end of the reply, 111 when
  // cancelled, else 1015. Interruption is asked first: at-end peeks, which
  // would wait on a socket that was cancelled.
  int inlineReadFailed(const std::string &path) {
    IoHandle *handle = rdHandle(reader_);
    if (ioWasInterrupted(handle) == 1) {
      {
        std::lock_guard<std::mutex> guard(ctx_->lock);
        ctx_->cancelRequested = 1;
      }
      return fail(VLM_EVENT_STOPPED, nullptr);
    }
    if (ioAtEnd(handle) == 1) return fail(VLM_ERROR_ENDED_EARLY, path.c_str());
    return fail(VLM_ERROR_READ, path.c_str());
  }

  int receiveInline(std::int32_t n, const Checksum &checksum, const std::string &path) {
    std::string held = holdingFilePath(ctx_, checksum);
    noteHeld(held.c_str());
    int fd = openWrite(held.c_str());
    IoHandle *out = fd >= 0 ? ioOpenFile(fd) : nullptr;
    if (out == nullptr) {
      if (fd >= 0) closeFile(fd);
      return fail(VLM_ERROR_CREATE, held.c_str());
    }
    std::vector<unsigned char> piece(kInlinePiece);
    std::int32_t written = 0;
    int result = 0;
    bool stopped = false;  // by the progress callback's answer
    while (n > 0 && result == 0) {
      std::int32_t want = n < kInlinePiece ? n : kInlinePiece;
      int got = rdRead(reader_, piece.data(), want);
      if (got <= 0) {
        result = inlineReadFailed(path);
        break;
      }
      errno = 0;
      if (ioWrite(out, piece.data(), got) != got) {
        result = fail(errno == ENOSPC ? VLM_ERROR_DISK_FULL : VLM_ERROR_WRITE, held.c_str());
        break;
      }
      written += got;
      n -= got;
      if ((ctx_->flags & BYTE_COUNT) != 0) {
        std::string count = std::to_string(saturatingAdd(ctx_->bytesFetched, written));
        if (reportEvent(ctx_, VLM_EVENT_BYTE_COUNT, count.c_str()) != 0) result = -1;
      }
      if (result == 0 && progressAdvance(ctx_, static_cast<std::uint32_t>(got)) != 0) {
        std::lock_guard<std::mutex> guard(ctx_->lock);
        ctx_->cancelRequested = 1;
        stopped = true;
        result = -1;
      }
    }
    if (result == 0 && platform::commitWrittenDescriptor(out->descriptor) != 0) {
      result = fail(VLM_ERROR_WRITE, held.c_str());
    }
    ioClose(out);
    if (stopped) return fail(VLM_EVENT_STOPPED, nullptr);
    if (result == 0) noteWrittenFile(ctx_, held.c_str());
    return result;
  }

  // The end of the plan. A version-12 check has its answer and prepare
  // mode takes the listing as the index; otherwise the plan is staged.
  int complete() {
    if (checkOnly() && descriptor_->version == 12) {
      reportEvent(ctx_, VLM_EVENT_CHECK_RESULT, "");
      return 0;
    }
    if (prepareMode()) {
      ctx_->index = std::move(plan_.newTree);
      return 0;
    }
    if (!checkOnly()) {
      progressAdvance(ctx_, total_);
      progressEnd(ctx_);
    }
    plan_.descriptor = descriptor_;
    plan_.target = target_;
    plan_.staged = true;
    return 0;
  }

  const ProtocolDescriptor *descriptor_;
  UpdateContext *ctx_;
  ReadBuffer *reader_;
  const char *target_;
  ListingPlan &plan_;
  std::string prefix_;
  std::uint32_t total_ = 0;
  std::int64_t treeNodes_ = 0;  // nodes of the new tree, never less
  bool madeCache_ = false;      // cacheDir is this listing's own
  std::vector<std::string> heldByListing_;  // holding files it created
};

ListingFetcher listing_fetcher = getfilesTransaction;

}  // namespace


int planListing(const ProtocolDescriptor *descriptor, UpdateContext *ctx, ReadBuffer *reader,
                const char *target, ListingPlan *plan) {
  ListingPlanner planner(descriptor, ctx, reader, target != nullptr ? target : "", plan);
  return planner.run();
}

int fetchPlan(UpdateContext *ctx, ListingPlan *plan) {
  int result = listing_fetcher(plan->descriptor, ctx, &plan->fetchList, &plan->localByChecksum, 1);
  // Done with: the install that follows needs neither.
  plan->fetchList.release();
  plan->localByChecksum.clear();
  return result;
}

ListingFetcher setListingFetcher(ListingFetcher fetcher) {
  ListingFetcher before = listing_fetcher;
  listing_fetcher = fetcher != nullptr ? fetcher : getfilesTransaction;
  return before;
}

int applyUpdateListing(const ProtocolDescriptor *descriptor, UpdateContext *ctx,
                       ReadBuffer *reader, const char *target) {
  ListingPlan plan;
  if (planListing(descriptor, ctx, reader, target, &plan) != 0) return -1;
  return plan.staged ? applyPlan(ctx, &plan) : 0;
}

}  // namespace vz
