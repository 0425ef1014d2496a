// Verifying the index against the files on disk: report the differences,
// drop the entries that differ, or take what is on disk into the index.
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/files.h"
#include "store/channel.h"
#include "store/file_digest.h"
#include "store/file_utils.h"
#include "store/index_file.h"
#include "store/index_tree.h"
#include "store/locations.h"
#include "store/scan.h"
#include "store/verify.h"
#include "util/text.h"

namespace vz {

namespace {

// The index changes only from its root: a drop or an insert may replace the
// directory records on the way, so the walk finds its nodes again by path.
class Verifier {
 public:
  Verifier(ChannelStore *ctx, int mode) : ctx_(ctx), mode_(mode) {}

  int verify(IndexNode *node) {
    const std::string channelPath = treePath(node);
    const std::string local = ctx_->channelDir + platform::pathSeparator() +
                              toPlatformPath(channelPath);
    std::string where = local;  // Q: the location when there is one, else P
    bool located = false;
    bool checkLocal = true;
    int r = 0;

    if (const char *location = getLocation(ctx_, channelPath.c_str())) {
      std::string found(location);
      if (pathExists(found.c_str())) {
        where = found;
        located = true;
        checkLocal = false;
      } else {
        reportEvent(ctx_, VLM_EVENT_MISSING, found.c_str());
        setLocation(ctx_, channelPath.c_str(), nullptr);
        if (!pathExists(local.c_str())) {
          if (mode_ != VERIFY_CHECK) return drop(channelPath);
          r = -1;
          checkLocal = false;
        }
      }
    }

    if (checkLocal) {
      // A link in the channel is not the entry: what it points to lies
      // outside, and nothing may be changed through it.
      if (linkBelow(ctx_->channelDir, local) ||
          !pathExists(local.c_str())) {
        reportEvent(ctx_, VLM_EVENT_MISSING, local.c_str());
        if (mode_ != VERIFY_CHECK) return drop(channelPath);
        r = -1;
      } else if ((ctx_->flags & KEEP_ATTRIBUTES) == 0 || isDirectory(local.c_str())) {
        if (checkPermissions(channelPath, local, &r)) return 0;
      } else {
        checkAttributes(node, local, &r);
      }
    }

    if (treeIsDirectory(node)) {
      if (r == 0 && !isDirectory(where.c_str())) {
        reportEvent(ctx_, VLM_EVENT_NOT_A_DIRECTORY, where.c_str());
        if (mode_ == VERIFY_DROP) return dropLocated(channelPath, located);
        if (mode_ == VERIFY_ACCEPT) return acceptFileForDirectory(channelPath, local, located);
        r = -1;
      }
      return r | walkChildren(channelPath);
    }

    if (r == -1) return -1;
    if (isDirectory(where.c_str())) {
      reportEvent(ctx_, VLM_EVENT_IS_A_DIRECTORY, where.c_str());
      if (mode_ == VERIFY_DROP) return dropLocated(channelPath, located);
      if (mode_ == VERIFY_ACCEPT) return acceptDirectoryForFile(channelPath, local, located);
      return -1;
    }
    Checksum found{};
    if (md5File(where.c_str(), &found) != 0) {
      reportEvent(ctx_, VLM_EVENT_CHECKSUM_UNREADABLE, where.c_str());
      return -1;
    }
    if (checksumEquals(found, node->checksum)) return r;
    reportEvent(ctx_, VLM_EVENT_CHECKSUM_DIFFERS, where.c_str());
    if (mode_ == VERIFY_DROP) {
      drop(channelPath);
      return r;
    }
    if (mode_ == VERIFY_ACCEPT) {
      node->checksum = found;  // size and urn hash stay as they were
      return r;
    }
    return -1;
  }

 private:
  int drop(const std::string &channelPath) {
    // The root stands for the channel directory itself, which exists.
    if (channelPath != ".") treeRemove(ctx_->index.get(), channelPath.c_str());
    return 0;
  }

  int dropLocated(const std::string &channelPath, bool located) {
    if (located) setLocation(ctx_, channelPath.c_str(), nullptr);
    return drop(channelPath);
  }

  // Readable and writable as an entry of the channel must be. True when the
  // entry was dropped.
  bool checkPermissions(const std::string &channelPath, const std::string &local, int *r) {
    if (!isReadable(local.c_str())) {
      reportEvent(ctx_, VLM_EVENT_NOT_READABLE, local.c_str());
      if (mode_ == VERIFY_DROP) return drop(channelPath) == 0;
      if (mode_ != VERIFY_ACCEPT || makeReadOnly(local.c_str()) != 0) *r = -1;
    } else if (!isWritable(local.c_str())) {
      reportEvent(ctx_, VLM_EVENT_NOT_WRITABLE, local.c_str());
      if (mode_ == VERIFY_DROP) return drop(channelPath) == 0;
      if (mode_ != VERIFY_ACCEPT || makeWritable(local.c_str()) != 0) *r = -1;
    }
    return false;
  }

  void checkAttributes(const IndexNode *node, const std::string &local, int *r) {
    std::uint32_t mode = 0;
    if (getFileMode(local.c_str(), &mode) != 0) {
      reportEvent(ctx_, VLM_ERROR_READ, local.c_str());
      *r = -1;
      return;
    }
    if (mode == node->mode) return;
    reportEvent(ctx_, VLM_EVENT_ATTRIBUTES_DIFFER, local.c_str());
    if (mode_ != VERIFY_CHECK && setFileMode(local.c_str(), node->mode) != 0) {
      reportEvent(ctx_, VLM_ERROR_ATTRIBUTES, local.c_str());
      *r = -1;
    }
  }

  // A listed directory found as a file: the file becomes the entry.
  int acceptFileForDirectory(const std::string &channelPath, const std::string &local,
                             bool located) {
    dropLocated(channelPath, located);
    if (located) return 0;
    Checksum checksum{};
    if (md5File(local.c_str(), &checksum) != 0) {
      reportEvent(ctx_, VLM_EVENT_NOT_READABLE, local.c_str());
      return -1;
    }
    treeInsert(ctx_->index, channelPath.c_str(), treeNewFile(checksum, 0x13, 0, 0));
    return 0;
  }

  // A listed file found as a directory: the scanned directory becomes it.
  int acceptDirectoryForFile(const std::string &channelPath, const std::string &local,
                             bool located) {
    dropLocated(channelPath, located);
    if (located) return 0;
    if (IndexNode *scanned = scanTree(ctx_, local.c_str(), "")) {
      treeInsert(ctx_->index, channelPath.c_str(), scanned);
    }
    return 0;
  }

  // Every child of the directory at channelPath, in order. A child that its
  // own check dropped is not stepped over: the next one moved into its slot.
  int walkChildren(const std::string &channelPath) {
    int r = 0;
    for (int i = 0;;) {
      IndexNode *directory = treeFind(ctx_->index.get(), channelPath.c_str());
      if (directory == nullptr || !treeIsDirectory(directory) || i >= directory->childCount) {
        return r;
      }
      const std::string name(directory->children[i]->name);
      r |= verify(directory->children[i]);
      directory = treeFind(ctx_->index.get(), channelPath.c_str());
      if (directory != nullptr && treeIsDirectory(directory) && i < directory->childCount &&
          name == directory->children[i]->name) {
        i++;
      }
    }
  }

  ChannelStore *ctx_;
  int mode_;
};

}  // namespace

int verifyIndex(ChannelStore *ctx, int mode) {
  if (ctx->index == nullptr) {
    ctx->index.reset(indexLoad(ctx, ctx->indexPath));
    if (ctx->index == nullptr) return -1;
  }
  if (mode == VERIFY_CHECK) return Verifier(ctx, VERIFY_CHECK).verify(ctx->index.get());

  // Other values check only, but keep the copy and save around the walk.
  int walkMode = mode == VERIFY_DROP || mode == VERIFY_ACCEPT ? mode : VERIFY_CHECK;
  UniqueTree copy(treeCopy(ctx->index.get(), ctx->index->childCount));
  int result = Verifier(ctx, walkMode).verify(ctx->index.get());
  if (result != 0) {
    ctx->index = std::move(copy);
    return result;
  }
  copy.reset();
  return indexSave(ctx, ctx->index.get(), ctx->indexPath) == 0 ? 0 : -1;
}

}  // namespace vz
