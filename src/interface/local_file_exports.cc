// Entering a file that the application already has into the index, at a
// channel path, without copying it into the channel directory.
#include <string>

#include "interface/export_guard.h"
#include "interface/run_guard.h"
#include "protocol/listing_names.h"
#include "protocol/update_context.h"
#include "store/file_digest.h"
#include "store/file_utils.h"
#include "store/index_file.h"
#include "store/index_tree.h"

namespace {

// Channel paths are held in 260-byte buffers.
constexpr std::size_t kMaxChannelPathLength = 259;
// Readable, writable, archive.
constexpr std::uint32_t kAddedFileMode = 0x13;

// A channel path that the index can hold and its reader takes back: the
// names a listing may carry, each component given once (no empty one).
bool isAddablePath(const std::string &channelPath) {
  return vz::listingPathIsSafe(channelPath) && channelPath.back() != '/' &&
         channelPath.find("//") == std::string::npos;
}

}  // namespace

using namespace vz;

extern "C" int vlmAddLocalFile(UpdateContext *ctx, const char *file, const char *path) {
  return vz::guarded(-1, [&]() -> int {
    if (ctx == nullptr || file == nullptr || path == nullptr || runGoesOn(ctx)) return -1;
    std::string channelPath(path);
    for (char &c : channelPath) {
      if (c == '\\') c = '/';
    }
    if (channelPath.size() > kMaxChannelPathLength || !isAddablePath(channelPath)) return -1;
    if (ctx->index == nullptr) {
      ctx->index.reset(indexLoad(ctx, ctx->indexPath));
      if (ctx->index == nullptr) return VLM_ERROR_OPEN;
    }
    // Where case is ignored, "Docs/a" beside "docs" would be one directory on
    // disk and two in the index.
    if (pathCollidesInCase(ctx->index.get(), channelPath)) return -1;
    if (treeFind(ctx->index.get(), channelPath.c_str()) != nullptr &&
        vlmSetLocation(ctx, channelPath.c_str(), file) != 0) {
      return VLM_ERROR_UNREQUESTED_FILE;
    }
    Checksum checksum{};
    if (md5File(file, &checksum) != 0) return VLM_ERROR_READ;
    std::size_t slash = channelPath.rfind('/');
    if (slash != std::string::npos &&
        makeDirectories(ctx->channelDir.c_str(), channelPath.substr(0, slash).c_str()) != 0) {
      return VLM_ERROR_MAKE_DIRECTORY;
    }
    std::uint32_t mode = kAddedFileMode;
    if ((ctx->flags & KEEP_ATTRIBUTES) != 0 && getFileMode(file, &mode) != 0) {
      return VLM_ERROR_READ;
    }
    std::int64_t size = fileSize(file);
    if (size < 0) return VLM_ERROR_READ;
    IndexNode *node = treeNewFile(checksum, mode, size, 0);
    if (node == nullptr) return -1;
    // A refused insert frees the node and leaves the tree as it was.
    treeInsert(ctx->index, channelPath.c_str(), node);
    const IndexNode *placed = treeFind(ctx->index.get(), channelPath.c_str());
    if (placed == nullptr || treeIsDirectory(placed)) return -1;
    ctx->localFilesAdded = 1;
    // A run reloads the index from its file before it starts, so the entry is
    // written at once: otherwise the next run would drop it from memory and
    // the save at its end would write the index without it.
    indexSave(ctx, ctx->index.get(), ctx->indexPath);
    return vlmSetLocation(ctx, channelPath.c_str(), file);
  });
}
