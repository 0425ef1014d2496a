// The undo walk over the tree in place and the tree to go back to, and the
// whole undo of the last update.
#include "store/undo.h"

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/name_case.h"
#include "store/file_utils.h"
#include "store/holding_area.h"
#include "store/index_file.h"
#include "store/tree_merge.h"
#include "util/text.h"

namespace vz {

namespace {

int fail(ChannelStore *ctx, int code, const char *message) {
  reportEvent(ctx, code, message);
  return -1;
}

// The undo of one step, or false once a rollback has undone every step
// that the failed install had begun.
bool takeStep(ChannelStore *ctx) {
  if (ctx->installStepCount > 0 && ctx->installStep >= ctx->installStepCount) {
    return false;
  }
  ++ctx->installStep;
  return true;
}

// Steps of the install that no undo step meets: they are counted past so
// that later steps find the undo files of their own numbers.
void skipSteps(ChannelStore *ctx, int steps) {
  ctx->installStep += steps;
  if (ctx->installStepCount > 0 && ctx->installStep > ctx->installStepCount) {
    ctx->installStep = ctx->installStepCount;
  }
}

// "The same entry in another spelling" only exists where the file system
// ignores case; elsewhere two spellings are two entries.
IndexNode *findSameEntry(IndexNode *tree, const char *channelPath) {
  if (tree == nullptr) return nullptr;
  return platform::fileNamesIgnoreCase() ? treeFindNoCase(tree, channelPath)
                                         : treeFind(tree, channelPath);
}

// Where the entry lives: multiRootDir for the channel's own top-level
// files with MULTI_CHANNEL, the channel directory otherwise.
std::string entryPath(ChannelStore *ctx, const char *channelPath) {
  std::string path = isMultiRootFile(ctx, channelPath) ? ctx->multiRootDir : ctx->channelDir;
  path += platform::pathSeparator();
  for (const char *c = channelPath; *c != '\0'; ++c) {
    path += *c == '/' ? platform::pathSeparator() : *c;
  }
  return path;
}

// A link in the channel, or anything reached through one, is not the
// channel's: undo changes nothing through it and refuses, with the link's
// path, where it would have to.
bool refusedByLink(ChannelStore *ctx, const std::string &path, int code) {
  std::optional<std::string> link = linkBelow(ctx->channelDir, path);
  if (!link) return false;
  reportEvent(ctx, code, link->c_str());
  return true;
}

int restoreOld(ChannelStore *ctx, IndexNode *back) {
  if (!takeStep(ctx)) return 0;
  int step = ctx->installStep;
  std::string channelPath = treePath(back);
  std::string target = entryPath(ctx, channelPath.c_str());
  std::string undoFile = undoFilePath(ctx, step, 0);
  if (!pathExists(undoFile.c_str())) return 0;
  if (refusedByLink(ctx, target, VLM_ERROR_MOVE)) return -1;
  if (pathExists(target.c_str())) {
    reportEvent(ctx, VLM_EVENT_UNDO_DELETED, target.c_str());
    if (isDirectory(target.c_str())) {
      if (removeTree(target.c_str()) != 0) {
        return fail(ctx, VLM_ERROR_DELETE, target.c_str());
      }
    } else if (makeWritable(target.c_str()) != 0 ||
               deleteFile(target.c_str()) != 0) {
      return fail(ctx, VLM_ERROR_DELETE, target.c_str());
    }
  } else {
    reportEvent(ctx,
                isDirectory(undoFile.c_str()) ? VLM_EVENT_UNDO_DIRECTORY : VLM_EVENT_UNDO_RESTORED,
                channelPath.c_str());
  }
  if (renameFile(undoFile.c_str(), target.c_str()) != 0) {
    return fail(ctx, VLM_ERROR_MOVE, target.c_str());
  }
  // Directories carry no attributes of their own in the index.
  if ((ctx->flags & KEEP_ATTRIBUTES) != 0 && !treeIsDirectory(back) &&
      setFileMode(target.c_str(), back->mode) != 0) {
    return fail(ctx, VLM_ERROR_ATTRIBUTES, target.c_str());
  }
  return 0;
}

int undoAdded(ChannelStore *ctx, IndexNode *added) {
  if (!takeStep(ctx)) return 0;
  int step = ctx->installStep;
  std::string channelPath = treePath(added);
  reportEvent(ctx, VLM_EVENT_UNDO_REMOVED_ADDED, channelPath.c_str());
  std::string local = entryPath(ctx, channelPath.c_str());
  const char *path = local.c_str();
  int below = treeIsDirectory(added) ? installStepsOf(added) - 1 : 0;
  if (linkBelow(ctx->channelDir, path)) {
    // The install put no link there: what it points to stays as it is.
    skipSteps(ctx, below);
    return 0;
  }
  if (pathExists(path)) {
    std::optional<std::string> stored = actualName(path);
    if (stored && *stored != added->name) {
      // What is on disk is another entry.
      skipSteps(ctx, below);
      return 0;
    }
    if ((isDirectory(path) != 0) != (treeIsDirectory(added) != 0)) {
      // Not what the install put there: a local entry that a failed
      // install did not get to move out of the way.
      skipSteps(ctx, below);
      return 0;
    }
    bool kept = false;
    if (isDirectory(path)) {
      IndexNode *before = findSameEntry(ctx->undoIndex, channelPath.c_str());
      if (before != nullptr && treeIsDirectory(before)) {
        std::string spelled = localFilePath(ctx, before);
        if (std::strcmp(spelled.c_str(), path) != 0 &&
            renameFile(path, spelled.c_str()) != 0) {
          return fail(ctx, VLM_ERROR_MOVE, path);
        }
        kept = true;
      }
    }
    if (treeIsDirectory(added)) {
      for (int i = 0; i < added->childCount; ++i) {
        undoAdded(ctx, added->children[i]);
      }
    }
    if (kept) return 0;
    if (isDirectory(path)) {
      std::optional<std::vector<std::string>> names = listDirectory(path);
      // Something the user put there meanwhile keeps the directory.
      if (names && names->empty() && removeTree(path) != 0) {
        return fail(ctx, VLM_ERROR_DELETE, path);
      }
    } else if (nameMatchesCase(path)) {
      if (makeWritable(path) != 0 || deleteFile(path) != 0) {
        return fail(ctx, VLM_ERROR_DELETE, path);
      }
    }
  } else {
    skipSteps(ctx, below);
  }
  IndexNode *before = findSameEntry(ctx->undoIndex, channelPath.c_str());
  if (before == nullptr) {
    if ((ctx->flags & OVERWRITE_UNLISTED) == 0) {
      restoreRelocated(ctx, path, step);
    }
    // An unlisted local entry that the install overwrote was saved under
    // this step: it comes back rather than being lost with undoDir.
    std::string saved = undoFilePath(ctx, step, 0);
    if (pathExists(saved.c_str()) && !pathExists(path) &&
        renameFile(saved.c_str(), path) != 0) {
      return fail(ctx, VLM_ERROR_MOVE, saved.c_str());
    }
    return 0;
  }
  // The entry was there before in another spelling.
  std::string beforePath = treePath(before);
  std::string undoFile = undoFilePath(ctx, step, 0);
  if (!pathExists(undoFile.c_str())) return 0;
  reportEvent(ctx, VLM_EVENT_UNDO_RESTORED, beforePath.c_str());
  std::string target = localFilePath(ctx, before);
  if (renameFile(undoFile.c_str(), target.c_str()) != 0) {
    return fail(ctx, VLM_ERROR_MOVE, undoFile.c_str());
  }
  return 0;
}

int undoPair(ChannelStore *ctx, IndexNode *inPlace, IndexNode *back) {
  bool nowDirectory = treeIsDirectory(inPlace) != 0;
  if (treeIsDirectory(back)) {
    if (nowDirectory) return undoWalk(ctx, inPlace, back);
    return restoreOld(ctx, back);
  }
  if (nowDirectory) {
    // The install placed the directory and everything below it; restoring
    // the file removes them whole in one step.
    if (restoreOld(ctx, back) != 0) return -1;
    skipSteps(ctx, installStepsOf(inPlace) - 1);
    return 0;
  }
  if (!sameContent(inPlace, back)) return restoreOld(ctx, back);
  if ((ctx->flags & KEEP_ATTRIBUTES) != 0 && inPlace->mode != back->mode) {
    std::string local = localFilePath(ctx, back);
    if (refusedByLink(ctx, local.c_str(), VLM_ERROR_ATTRIBUTES)) return -1;
    if (setFileMode(local.c_str(), back->mode) != 0) {
      return fail(ctx, VLM_ERROR_ATTRIBUTES, local.c_str());
    }
  }
  return 0;
}

}  // namespace

int installStepsOf(const IndexNode *node) {
  int steps = 1;
  if (treeIsDirectory(node)) {
    for (int i = 0; i < node->childCount; ++i) {
      steps += installStepsOf(node->children[i]);
    }
  }
  return steps;
}

int undoWalk(ChannelStore *ctx, IndexNode *inPlace, IndexNode *back) {
  // The install's order, with back as its old tree and inPlace as its new.
  return mergeChildren(
      back, inPlace, [&](IndexNode *b) { return restoreOld(ctx, b); },
      [&](IndexNode *a) { return undoAdded(ctx, a); },
      [&](IndexNode *b, IndexNode *a) { return undoPair(ctx, a, b); });
}

int undoLastUpdate(ChannelStore *ctx) {
  if (!isDirectory(ctx->undoDir.c_str()) || !pathExists(ctx->undoLogPath.c_str())) {
    return fail(ctx, VLM_ERROR_NOTHING_TO_UNDO, nullptr);
  }
  if (ctx->index == nullptr) {
    ctx->index.reset(indexLoad(ctx, ctx->indexPath));
    if (ctx->index == nullptr) return -1;
  }
  UniqueTree back(indexLoad(ctx, ctx->undoLogPath));
  if (back == nullptr) return -1;
  // From here on the undo directory is no install's to go on with.
  std::string marker = installMarkerPath(ctx);
  if (pathExists(marker.c_str())) deleteFile(marker.c_str());
  ctx->installStep = 0;
  ctx->installStepCount = 0;
  ctx->undoIndex = back.get();
  int result = undoWalk(ctx, ctx->index.get(), back.get());
  ctx->undoIndex = nullptr;
  ctx->installStep = 0;
  if (result != 0) return fail(ctx, VLM_ERROR_UNDO, nullptr);
  // The undo log takes the index's place in one rename, so that a process
  // killed here leaves one index or the other, never none.
  if (replaceFile(ctx->undoLogPath.c_str(), ctx->indexPath.c_str()) != 0) {
    return fail(ctx, VLM_ERROR_MOVE, ctx->undoLogPath.c_str());
  }
  ctx->index = std::move(back);
  removeTree(ctx->undoDir.c_str());
  return 0;
}

}  // namespace vz
