// The install walk, the swap of the index files and the rollback.
//
// Steps are numbered from 1 within one install, in walk order; undo walks
// the same two trees in the same order and must meet the same numbers:
//   removeEntry                 one step; saves the old entry
//   installDirectory            one step; its children take their own
//   copy/moveFromHolding        one step per installed file; saves the old
//                               file at the target
//   target in another spelling  no step of its own: saved under the number
//                               the file's step is about to take
#include "store/install.h"

#include <cstring>
#include <string>

#include "interface/properties.h"
#include "interface/state.h"
#include "platform/files.h"
#include "store/digest_stream.h"
#include "store/file_utils.h"
#include "store/holding_area.h"
#include "store/undo.h"
#include "util/text.h"

namespace vz {

namespace {

bool hasFlag(UpdateContext *ctx, unsigned flag) {
  return (ctx->flags & flag) != 0;
}

int fail(UpdateContext *ctx, int code, const char *message) {
  reportEvent(ctx, code, message);
  return -1;
}

// The file of a new entry: multiRootDir for the channel's own top-level
// files with MULTI_CHANNEL, the channel directory otherwise.
std::string targetPath(UpdateContext *ctx, const IndexNode *node,
                       const char *channelPath) {
  if (isMultiRootFile(ctx, channelPath)) {
    return std::string(ctx->multiRootDir.get()) + platform::pathSeparator() +
           channelPath;
  }
  UniqueText local(localFilePath(ctx, node));
  return local.get();
}

IndexNode *findInIndex(UpdateContext *ctx, const char *channelPath) {
  return ctx->index != nullptr ? treeFind(ctx->index, channelPath) : nullptr;
}

struct Walk {
  UpdateContext *ctx;
  HashTable *duplicates;
};

int removeEntry(Walk &walk, IndexNode *old) {
  UpdateContext *ctx = walk.ctx;
  int step = ++ctx->installStep;
  UniqueText channelPath(treePath(old));
  vlmSetLocation(ctx, channelPath.get(), nullptr);
  UniqueText local(localFilePath(ctx, old));
  UniqueText stored(actualName(local.get()));
  if (stored && std::strcmp(stored.get(), old->name) != 0) {
    UniqueText other(treePathAs(old, stored.get()));
    // The file on disk is now the new tree's entry of that spelling.
    if (ctx->holdingIndex != nullptr &&
        treeFind(ctx->holdingIndex, other.get()) != nullptr) {
      return 0;
    }
  }
  if (!pathExists(local.get())) return 0;
  return saveOldEntry(ctx, channelPath.get(), local.get(), step, 1);
}

int placeFromHolding(Walk &walk, const char *channelPath, const char *held,
                     const char *target, bool copy) {
  UpdateContext *ctx = walk.ctx;
  int step = ++ctx->installStep;
  if (!pathExists(held)) {
    // The content counts as in place.
    if (pathExists(target)) return 0;
    return fail(ctx, copy ? 1020 : 1021, target);
  }
  if (saveOldEntry(ctx, channelPath, target, step, 0) != 0) return -1;
  if (copy) {
    if (copyFile(ctx, held, target) != 0) return fail(ctx, 1020, target);
    return 0;
  }
  if (renameFile(held, target) != 0) return fail(ctx, 1021, held);
  return 0;
}

int installDirectory(Walk &walk, IndexNode *node) {
  UpdateContext *ctx = walk.ctx;
  int step = ++ctx->installStep;
  UniqueText local(localFilePath(ctx, node));
  if (isDirectory(local.get())) {
    UniqueText stored(actualName(local.get()));
    if (stored && std::strcmp(stored.get(), node->name) != 0) {
      // Take the index's spelling.
      UniqueText sibling(siblingPath(ctx, node, stored.get()));
      if (renameFile(sibling.get(), local.get()) != 0) {
        return fail(ctx, 1021, sibling.get());
      }
    }
    return 0;
  }
  if (pathExists(local.get())) {
    UniqueText channelPath(treePath(node));
    if (findInIndex(ctx, channelPath.get()) == nullptr &&
        !hasFlag(ctx, OVERWRITE_UNLISTED)) {
      UniqueText aside(relocationName(ctx, local.get(), node->parent));
      if (renameFile(local.get(), aside.get()) != 0) {
        return fail(ctx, 1021, local.get());
      }
    } else if (saveOldEntry(ctx, channelPath.get(), local.get(), step, 0) !=
               0) {
      return -1;
    }
  }
  if (makeDirectory(local.get()) != 0) return fail(ctx, 1022, local.get());
  return 0;
}

int installEntry(Walk &walk, IndexNode *node);

// A local file that already has the new content is not moved out of the
// way: an install that was interrupted (and is now repeated by repair) put
// it there. It is saved under the file's step like any old file.
bool alreadyInPlace(const char *target, const IndexNode *node) {
  Checksum onDisk{};
  return md5File(target, &onDisk) == 0 &&
         checksumEquals(onDisk, node->checksum) != 0;
}

int installFile(Walk &walk, IndexNode *node) {
  UpdateContext *ctx = walk.ctx;
  UniqueText channelPath(treePath(node));
  reportEvent(ctx, 106, channelPath.get());
  UniqueText held(holdingFilePath(ctx, node->checksum));
  std::string target = targetPath(ctx, node, channelPath.get());
  UniqueText stored(actualName(target.c_str()));
  if (stored && std::strcmp(stored.get(), node->name) != 0) {
    UniqueText other(treePathAs(node, stored.get()));
    if (findInIndex(ctx, other.get()) != nullptr &&
        saveOldEntry(ctx, other.get(), target.c_str(), ctx->installStep + 1,
                     0) != 0) {
      return -1;
    }
  } else if (stored && findInIndex(ctx, channelPath.get()) == nullptr &&
             !hasFlag(ctx, OVERWRITE_UNLISTED) &&
             !alreadyInPlace(target.c_str(), node)) {
    UniqueText aside(relocationName(ctx, target.c_str(), node->parent));
    if (renameFile(target.c_str(), aside.get()) != 0) {
      return fail(ctx, 1021, target.c_str());
    }
  }
  const char *lastSlash = std::strrchr(channelPath.get(), '/');
  if (lastSlash != nullptr) {
    std::string parents(channelPath.get(),
                        static_cast<std::size_t>(lastSlash - channelPath.get()));
    if (makeDirectories(ctx->channelDir.get(), parents.c_str()) != 0) {
      return fail(ctx, 1022, parents.c_str());
    }
  }
  bool copy = duplicatesHas(walk.duplicates, node->checksum) != 0;
  if (placeFromHolding(walk, channelPath.get(), held.get(), target.c_str(),
                       copy) != 0) {
    return -1;
  }
  if (hasFlag(ctx, KEEP_ATTRIBUTES) &&
      setFileMode(target.c_str(), node->mode) != 0) {
    return fail(ctx, 1048, target.c_str());
  }
  return 0;
}

int installEntry(Walk &walk, IndexNode *node) {
  if (!treeIsDirectory(node)) return installFile(walk, node);
  if (installDirectory(walk, node) != 0) return -1;
  for (int i = 0; i < node->childCount; ++i) {
    if (installEntry(walk, node->children[i]) != 0) return -1;
  }
  return 0;
}

// An unchanged file whose attributes changed.
int applyMode(Walk &walk, IndexNode *node) {
  UpdateContext *ctx = walk.ctx;
  UniqueText local(localFilePath(ctx, node));
  UniqueText channelPath(treePath(node));
  const char *location = vlmGetLocation(ctx, channelPath.get());
  if (location != nullptr && !pathExists(local.get())) {
    std::string from(location);
    if (copyFile(ctx, from.c_str(), local.get()) != 0) return -1;
  }
  if (setFileMode(local.get(), node->mode) != 0) {
    return fail(ctx, 1048, local.get());
  }
  return 0;
}

int applyPair(Walk &walk, IndexNode *old, IndexNode *next);

int applyTree(Walk &walk, IndexNode *old, IndexNode *next) {
  int i = 0;
  int j = 0;
  while (i < old->childCount && j < next->childCount) {
    IndexNode *o = old->children[i];
    IndexNode *n = next->children[j];
    int c = std::strcmp(o->name, n->name);
    if (c < 0) {
      if (removeEntry(walk, o) != 0) return -1;
      ++i;
    } else if (c > 0) {
      if (installEntry(walk, n) != 0) return -1;
      ++j;
    } else {
      if (applyPair(walk, o, n) != 0) return -1;
      ++i;
      ++j;
    }
  }
  for (; i < old->childCount; ++i) {
    if (removeEntry(walk, old->children[i]) != 0) return -1;
  }
  for (; j < next->childCount; ++j) {
    if (installEntry(walk, next->children[j]) != 0) return -1;
  }
  return 0;
}

int applyPair(Walk &walk, IndexNode *old, IndexNode *next) {
  bool oldIsDirectory = treeIsDirectory(old) != 0;
  bool nextIsDirectory = treeIsDirectory(next) != 0;
  if (oldIsDirectory && nextIsDirectory) return applyTree(walk, old, next);
  if (oldIsDirectory || nextIsDirectory || !sameContent(old, next)) {
    return installEntry(walk, next);
  }
  if (hasFlag(walk.ctx, KEEP_ATTRIBUTES) && old->mode != next->mode) {
    return applyMode(walk, next);
  }
  return 0;
}

void recordMultiRootLocation(UpdateContext *ctx, const char *name) {
  if (vlmGetLocation(ctx, name) != nullptr) return;
  std::string location =
      std::string(ctx->multiRootDir.get()) + platform::pathSeparator() + name;
  vlmSetLocation(ctx, name, location.c_str());
}

// The index files are swapped once every entry is in place.
int finishInstall(UpdateContext *ctx, IndexNode *newTree) {
  if (hasFlag(ctx, NO_UNDO)) {
    if (deleteFile(ctx->indexPath.get()) != 0) {
      return fail(ctx, 1023, ctx->indexPath.get());
    }
  } else if (renameFile(ctx->indexPath.get(), ctx->undoLogPath.get()) != 0) {
    return fail(ctx, 1021, ctx->indexPath.get());
  }
  if (renameFile(ctx->holdingPath.get(), ctx->indexPath.get()) != 0) {
    return fail(ctx, 1021, ctx->holdingPath.get());
  }
  treeFree(ctx->index);
  ctx->index = newTree;
  ctx->installStep = 0;
  if (hasFlag(ctx, MULTI_CHANNEL)) {
    recordMultiRootLocation(ctx, "properties.txt");
    recordMultiRootLocation(ctx, "parameters.txt");
  }
  vlmSetProperty(ctx, "update.time", timeStampText().c_str());
  saveState(ctx);
  return 0;
}

void rollBack(UpdateContext *ctx, IndexNode *newTree, IndexNode *oldTree) {
  int begun = ctx->installStep;
  // An entry saved for the step that was about to start counts as begun.
  UniqueText nextUndo(undoFilePath(ctx, begun + 1, 0));
  if (pathExists(nextUndo.get())) ++begun;
  ctx->installStepCount = begun;
  ctx->installStep = 0;
  ctx->undoIndex = oldTree;
  if (begun > 0 && undoWalk(ctx, newTree, oldTree) != 0) {
    reportEvent(ctx, 1041, nullptr);
  }
  ctx->undoIndex = nullptr;
  ctx->installStepCount = 0;
  ctx->installStep = 0;
}

}  // namespace

int saveOldEntry(UpdateContext *ctx, const char *channelPath,
                 const char *localPath, int step, int exact) {
  if (hasFlag(ctx, NO_UNDO)) {
    if (isDirectory(localPath)) {
      if (removeTree(localPath) != 0) return fail(ctx, 1023, channelPath);
    } else if (pathExists(localPath)) {
      makeWritable(localPath);
      if (deleteFile(localPath) != 0) return fail(ctx, 1023, channelPath);
    }
    return 0;
  }
  UniqueText undoFile(undoFilePath(ctx, step, 1));
  const char *found = vlmGetLocation(ctx, channelPath);
  if (found != nullptr) {
    std::string location(found);  // the property goes away below
    vlmSetLocation(ctx, channelPath, nullptr);
    if (pathExists(location.c_str())) {
      if (copyFile(ctx, location.c_str(), undoFile.get()) != 0) {
        return fail(ctx, 1020, location.c_str());
      }
      if (isMultiRootFile(ctx, channelPath) &&
          deleteFile(location.c_str()) != 0) {
        return fail(ctx, 1023, location.c_str());
      }
      return 0;
    }
  }
  if (!exact && !pathExists(localPath)) return 0;
  if (exact && !nameMatchesCase(localPath)) {
    // On disk this is an entry of another spelling: it stays.
    if (copyFile(ctx, localPath, undoFile.get()) != 0) {
      return fail(ctx, 1020, localPath);
    }
    return 0;
  }
  if (pathExists(undoFile.get())) removeTree(undoFile.get());
  if (!isDirectory(localPath)) makeWritable(localPath);
  if (renameFile(localPath, undoFile.get()) != 0) {
    return fail(ctx, 1021, localPath);
  }
  return 0;
}

int installFromHolding(UpdateContext *ctx, IndexNode *newTree) {
  if (pathExists(ctx->undoLogPath.get()) &&
      deleteFile(ctx->undoLogPath.get()) != 0) {
    return fail(ctx, 1023, "undo.vlm");
  }
  if (isDirectory(ctx->undoDir.get()) && removeTree(ctx->undoDir.get()) != 0) {
    return fail(ctx, 1023, ctx->undoDir.get());
  }
  if (!hasFlag(ctx, NO_UNDO) && !isDirectory(ctx->undoDir.get()) &&
      makeDirectory(ctx->undoDir.get()) != 0) {
    return fail(ctx, 1022, ctx->undoDir.get());
  }
  ctx->installStep = 0;
  Walk walk{ctx, duplicatesBuild(newTree)};
  ctx->holdingIndex = newTree;
  // A channel without index yet installs against an empty one.
  IndexNode *empty = ctx->index == nullptr ? treeNewDirectory(nullptr, 0)
                                           : nullptr;
  IndexNode *oldTree = ctx->index != nullptr ? ctx->index : empty;
  int result = applyTree(walk, oldTree, newTree);
  duplicatesFree(walk.duplicates);
  if (result == 0) {
    treeFree(empty);
    ctx->holdingIndex = nullptr;
    return finishInstall(ctx, newTree);
  }
  reportEvent(ctx, 1019, nullptr);
  if (!hasFlag(ctx, NO_UNDO)) rollBack(ctx, newTree, oldTree);
  treeFree(empty);
  deleteFile(ctx->holdingPath.get());
  removeTree(ctx->undoDir.get());
  ctx->updateApplied = 0;
  ctx->holdingIndex = nullptr;
  return -1;
}

}  // namespace vz
