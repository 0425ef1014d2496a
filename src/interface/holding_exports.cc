// The exports that look into the holding area.
#include <algorithm>
#include <cstring>
#include <string>

#include "interface/export_guard.h"
#include "protocol/update_context.h"
#include "store/holding_area.h"
#include "store/index_tree.h"

namespace {

// Resolves a path in the holding area to a file and steps through a holding directory one entry at
// a time. Each export first makes sure that the holding index is loaded, then works on that tree.
// Browsing keeps its state in the caller's record: vlmBrowseHoldingAreaDir must fill it before
// vlmNextHoldingAreaFile can advance it, and the record borrows its node from the context's index,
// so it is checked again at each step.
void toSlashes(char *text) {
  for (char *c = text; *c != '\0'; ++c) {
    if (*c == '\\') *c = '/';
  }
}

// size must be at least 1, since size - 1 would wrap at 0. Ten characters with size 8 leave seven
// and the terminator.
void copyCut(char *to, const char *from, int size) {
  std::size_t length = std::strlen(from);
  if (length >= static_cast<std::size_t>(size)) {
    length = static_cast<std::size_t>(size) - 1;
  }
  std::memmove(to, from, length);
  to[length] = '\0';
}

// A record may outlive the holding index it was set up on (every run
// releases it): only a directory of the current one is listed.
bool isNodeOf(const vz::IndexNode *tree, const void *node) {
  // node is compared but never read, so a pointer left over from a released tree can be passed in.
  if (tree == node) return true;
  if (!vz::treeIsDirectory(tree)) return false;
  for (int i = 0; i < tree->childCount; ++i) {
    if (isNodeOf(tree->children[i], node)) return true;
  }
  return false;
}

}  // namespace

extern "C" {

VEZURU_API int VEZURU_CALL vlmLookupHoldingAreaFile(UpdateContext *ctx,
                                                    char *path, int size) {
  return vz::guarded(-1, [&]() -> int {
    if (ctx == nullptr || path == nullptr || size <= 0) return -1;
    char buffer[vz::kPathBufferSize];
    // The path lies in the caller's buffer of size bytes: no further.
    auto readable = static_cast<std::size_t>(std::min(size, vz::kPathBufferSize));
    // Finding the terminator within readable bytes also proves that length + 1 fits in buffer.
    const void *end = std::memchr(path, '\0', readable);
    if (end == nullptr) return -1;
    std::size_t length = static_cast<const char *>(end) - path;
    std::memcpy(buffer, path, length + 1);
    toSlashes(buffer);
    if (vz::ensureHoldingIndex(ctx) != 0) return -1;
    if (vz::holdingLookup(ctx, ctx->holdingIndex.get(), buffer, vz::kPathBufferSize) !=
        0) {
      return -1;
    }
    // The caller's path is written only here, so a failed lookup leaves it unchanged.
    copyCut(path, buffer, size);
    return 0;
  });
}

VEZURU_API int VEZURU_CALL vlmBrowseHoldingAreaDir(UpdateContext *ctx,
                                                   const char *dir,
                                                   HoldingBrowse *browse) {
  return vz::guarded(-1, [&]() -> int {
    if (ctx == nullptr || dir == nullptr || browse == nullptr) return -1;
    if (vz::ensureHoldingIndex(ctx) != 0) return -1;
    // Position -1 stands before the first child. dir stays null until a directory is found, so
    // after a failed search the record is refused by vlmNextHoldingAreaFile.
    browse->position = -1;
    browse->magic = HOLDING_BROWSE_MAGIC;
    browse->ctx = ctx;
    browse->dir = nullptr;
    if (*dir == '\0') {
      browse->dir = ctx->holdingIndex.get();
      return 0;
    }
    std::string path(dir);
    toSlashes(&path[0]);
    vz::IndexNode *node = vz::treeFind(ctx->holdingIndex.get(), path.c_str());
    if (node == nullptr || !vz::treeIsDirectory(node)) return -1;
    browse->dir = node;
    return 0;
  });
}

VEZURU_API int VEZURU_CALL vlmNextHoldingAreaFile(HoldingBrowse *browse,
                                                  HoldingEntry *entry) {
  return vz::guarded(-1, [&]() -> int {
    if (browse == nullptr || entry == nullptr) return -1;
    // The record is the application's memory: only what the library could
    // have left in it is followed.
    if (browse->magic != HOLDING_BROWSE_MAGIC || browse->ctx == nullptr ||
        browse->dir == nullptr || browse->position < -1) {
      return -1;
    }
    if (vz::ensureHoldingIndex(browse->ctx) != 0) return -1;
    if (!isNodeOf(browse->ctx->holdingIndex.get(), browse->dir)) return -1;
    const auto *dir = static_cast<const vz::IndexNode *>(browse->dir);
    // With two children, position goes from -1 to 0 to 1; the third call gets next = 2 and returns
    // -1 without moving, as does every later call on an unchanged directory.
    int next = static_cast<int>(browse->position) + 1;
    if (next >= dir->childCount) return -1;
    browse->position = static_cast<short>(next);
    const vz::IndexNode *child = dir->children[next];
    entry->isDirectory = vz::treeIsDirectory(child) ? 1 : 0;
    copyCut(entry->name, child->name, HOLDING_ENTRY_NAME_SIZE);
    return 0;
  });
}

}  // extern "C"
