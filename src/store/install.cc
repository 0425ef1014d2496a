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

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "platform/files.h"
#include "store/file_digest.h"
#include "store/file_utils.h"
#include "store/holding_area.h"
#include "store/locations.h"
#include "store/properties.h"
#include "store/state.h"
#include "store/tree_merge.h"
#include "store/undo.h"
#include "util/checksum.h"
#include "util/text.h"

namespace vz {

namespace {

bool hasFlag(ChannelStore *ctx, unsigned flag) {
  return (ctx->flags & flag) != 0;
}

int fail(ChannelStore *ctx, int code, const char *message) {
  reportEvent(ctx, code, message);
  return -1;
}

// The file of a new entry: multiRootDir for the channel's own top-level
// files with MULTI_CHANNEL, the channel directory otherwise.
std::string targetPath(ChannelStore *ctx, const IndexNode *node,
                       const char *channelPath) {
  if (isMultiRootFile(ctx, channelPath)) {
    return ctx->multiRootDir + platform::pathSeparator() + channelPath;
  }
  return localFilePath(ctx, node);
}

IndexNode *findInIndex(ChannelStore *ctx, const char *channelPath) {
  return ctx->index != nullptr ? treeFind(ctx->index.get(), channelPath) : nullptr;
}

// What a caller of saveOldEntry already found out, so that it is not
// looked up again.
struct Known {
  bool undoMissing = false;   // no undo file for the step
  bool localMissing = false;  // nothing at the local path
  bool localPresent = false;  // something at the local path
  // Bit (step >> 6) & 63, the step's undo sub-directory, is set once it was
  // made by this install; null: made at every save.
  std::uint64_t *undoSubdirsMade = nullptr;
};

int saveOldEntryKnowing(ChannelStore *ctx, const char *channelPath,
                        const char *localPath, int step, int exact, Known known);

struct Walk {
  ChannelStore *ctx;
  HashTable *duplicates;
  // The install goes on with an interrupted one: the undo directory may
  // hold records of steps this one has not taken yet. Otherwise it began
  // empty, and holds only what this walk put there.
  bool resumed;
  // The channel path of the directory the last file went into, once its
  // levels were found free of links and made: the files after it in the
  // same directory need no second look at them. Empty when unknown.
  std::string placedDirectory;
  // The step under which an entry of another spelling was saved ahead of
  // the file that takes its place; 0 when none.
  int savedAheadStep = 0;
  std::uint64_t undoSubdirsMade = 0;

  // Whether an undo file or record of step can be there before this walk
  // saves one for it.
  bool mayHoldRecords(int step) const {
    return (ctx->flags & NO_UNDO) == 0 && (resumed || step == savedAheadStep);
  }

  Known knownFor(int step) {
    Known known;
    known.undoMissing = !mayHoldRecords(step);
    known.undoSubdirsMade = &undoSubdirsMade;
    return known;
  }
};

// The undo file of step, with its sub-directory made unless the install
// made it already (nothing removes one while the install runs).
std::string undoFileMade(ChannelStore *ctx, int step, std::uint64_t *subdirsMade) {
  if (subdirsMade == nullptr) return undoFilePath(ctx, step, 1);
  std::uint64_t bit = std::uint64_t{1} << ((step >> 6) & 63);
  bool made = (*subdirsMade & bit) != 0;
  *subdirsMade |= bit;
  return undoFilePath(ctx, step, made ? 0 : 1);
}

// A link in the channel, or anything reached through one, is not the
// channel's: renaming, deleting or writing it would change what the link
// points to. Where the install must put an entry there, it refuses with
// the link's path.
bool refusedByLink(ChannelStore *ctx, const char *path, int code) {
  std::optional<std::string> link = linkBelow(ctx->channelDir, path);
  if (!link) return false;
  reportEvent(ctx, code, link->c_str());
  return true;
}

int removeEntry(Walk &walk, IndexNode *old) {
  ChannelStore *ctx = walk.ctx;
  walk.placedDirectory.clear();
  int step = ++ctx->installStep;
  std::string channelPath = treePath(old);
  setLocation(ctx, channelPath.c_str(), nullptr);
  std::string local = localFilePath(ctx, old);
  // What a link stands for is left as it is; nothing is saved.
  if (linkBelow(ctx->channelDir, local)) return 0;
  std::optional<std::string> stored = actualName(local.c_str());
  if (stored && *stored != old->name) {
    std::string other = treePathAs(old, stored->c_str());
    // The file on disk is now the new tree's entry of that spelling.
    if (ctx->holdingIndex != nullptr &&
        treeFind(ctx->holdingIndex.get(), other.c_str()) != nullptr) {
      return 0;
    }
  }
  // No stored name: nothing is there.
  if (!stored) return 0;
  return saveOldEntryKnowing(ctx, channelPath.c_str(), local.c_str(), step, 1,
                             walk.knownFor(step));
}

// True when the file at path holds the content of node.
bool holdsContentOf(const char *path, const IndexNode *node) {
  Checksum onDisk{};
  return md5File(path, &onDisk) == 0 &&
         checksumEquals(onDisk, node->checksum) != 0;
}

// A holding file that is not there was moved into place by this install
// before it was interrupted, or the content was already there: either way
// the target must hold the content.
int placedWithoutHeld(ChannelStore *ctx, const IndexNode *node, const char *target,
                      bool copy) {
  if (pathExists(target) && holdsContentOf(target, node)) return 0;
  return fail(ctx, copy ? VLM_ERROR_COPY : VLM_ERROR_MOVE, target);
}

// targetMissing and targetPresent: what installFile found at the target,
// when it knows (neither when it does not).
int placeFromHolding(Walk &walk, const IndexNode *node, const char *channelPath,
                     const char *held, const char *target, bool copy, bool targetMissing,
                     bool targetPresent) {
  ChannelStore *ctx = walk.ctx;
  int step = ++ctx->installStep;
  if (!copy && targetMissing &&
      (hasFlag(ctx, NO_UNDO) || getLocation(ctx, channelPath) == nullptr)) {
    // Nothing to save and no record to make, whatever an interrupted
    // install left: the move alone, which also finds out whether the
    // holding file is there.
    if (renameFile(held, target) == 0) return 0;
    if (!pathExists(held)) return placedWithoutHeld(ctx, node, target, copy);
    return fail(ctx, VLM_ERROR_MOVE, held);
  }
  if (!pathExists(held)) return placedWithoutHeld(ctx, node, target, copy);
  Known known = walk.knownFor(step);
  std::string undoFile = undoFilePath(ctx, step, 0);
  std::string placing = placingRecordPath(ctx, step, 0);
  bool placedBefore = !known.undoMissing &&
                      (pathExists(undoFile.c_str()) || pathExists(placing.c_str()));
  if (placedBefore) {
    // An interrupted install saved what stood here (or found nothing) and
    // began to place the file: what is there now is its own copy.
    if (pathExists(target) &&
        (makeWritable(target) != 0 || deleteFile(target) != 0)) {
      return fail(ctx, VLM_ERROR_DELETE, target);
    }
  } else {
    known.undoMissing = true;  // not there, or looked for just above
    known.localMissing = targetMissing;
    known.localPresent = targetPresent;
    if (saveOldEntryKnowing(ctx, channelPath, target, step, 0, known) != 0) return -1;
    // A copy leaves the holding file: recorded first, the copy at the
    // target is known to be this install's should it be interrupted.
    if (copy && !hasFlag(ctx, NO_UNDO) && !pathExists(undoFile.c_str()) &&
        writeRecord(ctx, placing.c_str(), "") != 0) {
      return -1;
    }
  }
  if (copy) {
    if (copyFile(ctx, held, target) != 0) return fail(ctx, VLM_ERROR_COPY, target);
    return 0;
  }
  if (renameFile(held, target) != 0) return fail(ctx, VLM_ERROR_MOVE, held);
  return 0;
}

// Moves the unlisted entry at path out of the way to its "~" name,
// recorded first under step so that undo brings back exactly this entry
// (and never a "~" file of the user's own).
int moveAside(Walk &walk, const char *path, IndexNode *directory, int step) {
  ChannelStore *ctx = walk.ctx;
  std::string aside = relocationName(ctx, path, directory);
  if (!hasFlag(ctx, NO_UNDO)) {
    std::string record = asideRecordPath(ctx, step, 1);
    if (writeRecord(ctx, record.c_str(), lastComponent(aside.c_str())) != 0) {
      return -1;
    }
  }
  if (renameFile(path, aside.c_str()) != 0) return fail(ctx, VLM_ERROR_MOVE, path);
  return 0;
}

int installDirectory(Walk &walk, IndexNode *node) {
  ChannelStore *ctx = walk.ctx;
  walk.placedDirectory.clear();
  std::string local = localFilePath(ctx, node);
  if (refusedByLink(ctx, local.c_str(), VLM_ERROR_MOVE)) return -1;
  int step = ++ctx->installStep;
  if (isDirectory(local.c_str())) {
    std::optional<std::string> stored = actualName(local.c_str());
    if (stored && *stored != node->name) {
      // Take the index's spelling.
      std::string sibling = siblingPath(ctx, node, stored->c_str());
      if (renameFile(sibling.c_str(), local.c_str()) != 0) {
        return fail(ctx, VLM_ERROR_MOVE, sibling.c_str());
      }
    }
    return 0;
  }
  if (pathExists(local.c_str())) {
    std::string channelPath = treePath(node);
    if (findInIndex(ctx, channelPath.c_str()) == nullptr &&
        !hasFlag(ctx, OVERWRITE_UNLISTED)) {
      if (moveAside(walk, local.c_str(), node->parent, step) != 0) return -1;
    } else if (saveOldEntryKnowing(ctx, channelPath.c_str(), local.c_str(), step, 0,
                                   walk.knownFor(step)) != 0) {
      return -1;
    }
  }
  if (makeDirectory(local.c_str()) != 0) return fail(ctx, VLM_ERROR_MAKE_DIRECTORY, local.c_str());
  return 0;
}

int installEntry(Walk &walk, IndexNode *node);

int installFile(Walk &walk, IndexNode *node) {
  ChannelStore *ctx = walk.ctx;
  std::string channelPath = treePath(node);
  reportEvent(ctx, VLM_EVENT_INSTALLING_FILE, channelPath.c_str());
  // The content was received there, so its sub-directory exists if the
  // file does.
  std::string held = holdingFileLocation(ctx, node->checksum);
  std::string target = targetPath(ctx, node, channelPath.c_str());
  const char *lastSlash = std::strrchr(channelPath.c_str(), '/');
  std::string parents;
  if (lastSlash != nullptr) {
    parents.assign(channelPath.c_str(), static_cast<std::size_t>(lastSlash - channelPath.c_str()));
  }
  bool directoryChecked = !parents.empty() && parents == walk.placedDirectory;
  // Nothing at the target has no stored name either: the lookup that finds
  // none is the system's own.
  bool missing = false;
  if (directoryChecked) {
    // The levels above were checked for the file before this one.
    platform::EntryKind kind = platform::entryKind(target.c_str());
    if (kind == platform::EntryKind::kLink) {
      reportEvent(ctx, VLM_ERROR_MOVE, target.c_str());
      return -1;
    }
    missing = kind == platform::EntryKind::kMissing;
  } else if (refusedByLink(ctx, target.c_str(), VLM_ERROR_MOVE)) {
    return -1;
  }
  std::optional<std::string> stored =
      missing ? std::nullopt : actualName(target.c_str());
  bool movedAway = false;  // what stood at the target may be gone
  if (stored && *stored != node->name) {
    std::string other = treePathAs(node, stored->c_str());
    if (findInIndex(ctx, other.c_str()) != nullptr) {
      movedAway = true;
      int step = ctx->installStep + 1;
      Known known = walk.knownFor(step);
      walk.savedAheadStep = step;
      if (saveOldEntryKnowing(ctx, other.c_str(), target.c_str(), step, 0, known) != 0) {
        return -1;
      }
    }
  } else if (stored && findInIndex(ctx, channelPath.c_str()) == nullptr &&
             !hasFlag(ctx, OVERWRITE_UNLISTED) &&
             !holdsContentOf(target.c_str(), node)) {
    // A local file that already has the new content is not moved out of
    // the way: it is saved under the file's step like any old file.
    movedAway = true;
    if (moveAside(walk, target.c_str(), node->parent, ctx->installStep + 1) !=
        0) {
      return -1;
    }
  }
  if (!parents.empty() && !directoryChecked) {
    if (makeDirectories(ctx->channelDir.c_str(), parents.c_str()) != 0) {
      return fail(ctx, VLM_ERROR_MAKE_DIRECTORY, parents.c_str());
    }
    walk.placedDirectory = parents;
  }
  bool copy = duplicatesHas(walk.duplicates, node->checksum) != 0;
  // No stored name: nothing was there when looked for.
  missing = missing || !stored;
  if (placeFromHolding(walk, node, channelPath.c_str(), held.c_str(),
                       target.c_str(), copy, missing, stored && !movedAway) != 0) {
    return -1;
  }
  if (hasFlag(ctx, KEEP_ATTRIBUTES) &&
      setFileMode(target.c_str(), node->mode) != 0) {
    return fail(ctx, VLM_ERROR_ATTRIBUTES, target.c_str());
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
  ChannelStore *ctx = walk.ctx;
  std::string local = localFilePath(ctx, node);
  if (refusedByLink(ctx, local.c_str(), VLM_ERROR_ATTRIBUTES)) return -1;
  std::string channelPath = treePath(node);
  const char *location = getLocation(ctx, channelPath.c_str());
  if (location != nullptr && !pathExists(local.c_str())) {
    std::string from(location);
    if (copyFile(ctx, from.c_str(), local.c_str()) != 0) return -1;
  }
  if (setFileMode(local.c_str(), node->mode) != 0) {
    return fail(ctx, VLM_ERROR_ATTRIBUTES, local.c_str());
  }
  return 0;
}

int applyPair(Walk &walk, IndexNode *old, IndexNode *next);

int applyTree(Walk &walk, IndexNode *old, IndexNode *next) {
  return mergeChildren(
      old, next, [&](IndexNode *o) { return removeEntry(walk, o); },
      [&](IndexNode *n) { return installEntry(walk, n); },
      [&](IndexNode *o, IndexNode *n) { return applyPair(walk, o, n); });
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

void recordMultiRootLocation(ChannelStore *ctx, const char *name) {
  if (getLocation(ctx, name) != nullptr) return;
  std::string location = ctx->multiRootDir + platform::pathSeparator() + name;
  setLocation(ctx, name, location.c_str());
}

// The index files are swapped once every entry is in place. Without an
// undo log the new index takes the old one's place in one rename, so that
// "index.vlm" never goes missing.
int finishInstall(ChannelStore *ctx, UniqueTree newTree) {
  // The copies this install made reach the disk before the index that
  // names them.
  if (commitWrittenFiles(ctx) != 0) return fail(ctx, VLM_ERROR_WRITE, ctx->cacheDir.c_str());
  if (hasFlag(ctx, NO_UNDO)) {
    if (replaceFile(ctx->holdingPath.c_str(), ctx->indexPath.c_str()) != 0) {
      return fail(ctx, VLM_ERROR_MOVE, ctx->holdingPath.c_str());
    }
  } else {
    if (renameFile(ctx->indexPath.c_str(), ctx->undoLogPath.c_str()) != 0) {
      return fail(ctx, VLM_ERROR_MOVE, ctx->indexPath.c_str());
    }
    if (renameFile(ctx->holdingPath.c_str(), ctx->indexPath.c_str()) != 0) {
      // The old index is the undo log now; whoever finishes the swap (the
      // next repair check) puts the new one in its place. The tree in
      // memory would then no longer be the index on disk: it goes, and is
      // read again when next needed.
      ctx->index.reset();
      return fail(ctx, VLM_ERROR_MOVE, ctx->holdingPath.c_str());
    }
    std::string marker = installMarkerPath(ctx);
    deleteFile(marker.c_str());
  }
  ctx->index = std::move(newTree);
  ctx->installStep = 0;
  if (hasFlag(ctx, MULTI_CHANNEL)) {
    recordMultiRootLocation(ctx, "properties.txt");
    recordMultiRootLocation(ctx, "parameters.txt");
  }
  try {
    propSet(ctx->properties.get(), "update.time", timeStampText().c_str());
    ctx->propertiesDirty = 1;
  } catch (const std::bad_alloc &) {
    // Out of memory: the update stands without its time stamp.
  }
  saveState(ctx);
  return 0;
}

// False when the rollback stopped at a step it could not undo.
bool rollBack(ChannelStore *ctx, IndexNode *newTree, IndexNode *oldTree) {
  int begun = ctx->installStep;
  // An entry saved for the step that was about to start counts as begun.
  std::string nextUndo = undoFilePath(ctx, begun + 1, 0);
  if (pathExists(nextUndo.c_str())) ++begun;
  ctx->installStepCount = begun;
  ctx->installStep = 0;
  ctx->undoIndex = oldTree;
  bool undone = begun == 0 || undoWalk(ctx, newTree, oldTree) == 0;
  if (!undone) reportEvent(ctx, VLM_ERROR_UNDO, nullptr);
  ctx->undoIndex = nullptr;
  ctx->installStepCount = 0;
  ctx->installStep = 0;
  return undone;
}

// What identifies one install in its undo directory: the root checksums of
// the index it starts from and of the tree it installs.
std::string installIdentity(IndexNode *oldTree, IndexNode *newTree) {
  char from[kUrnTextSize];
  char to[kUrnTextSize];
  treeRefreshChecksums(oldTree);
  treeRefreshChecksums(newTree);
  urnTextInto(oldTree->checksum, from);
  urnTextInto(newTree->checksum, to);
  return std::string(from) + " " + to;
}

// True when undoDir is being filled by an install of newTree over oldTree
// that was interrupted: its saved entries are kept and the install goes
// on from where it stopped.
bool resumesInstall(ChannelStore *ctx, const std::string &identity) {
  if (hasFlag(ctx, NO_UNDO) || !isDirectory(ctx->undoDir.c_str())) return false;
  std::string marker = installMarkerPath(ctx);
  return readWholeFile(marker.c_str()) == identity;
}

// A new, empty undo directory marked as this install's. The old undo log
// goes first, so that no undo of the last version is offered from here on.
int startUndoDirectory(ChannelStore *ctx, const std::string &identity) {
  if (pathExists(ctx->undoLogPath.c_str()) &&
      deleteFile(ctx->undoLogPath.c_str()) != 0) {
    return fail(ctx, VLM_ERROR_DELETE, "undo.vlm");
  }
  if (isDirectory(ctx->undoDir.c_str()) && removeTree(ctx->undoDir.c_str()) != 0) {
    return fail(ctx, VLM_ERROR_DELETE, ctx->undoDir.c_str());
  }
  if (hasFlag(ctx, NO_UNDO)) return 0;
  if (makeDirectory(ctx->undoDir.c_str()) != 0) {
    return fail(ctx, VLM_ERROR_MAKE_DIRECTORY, ctx->undoDir.c_str());
  }
  std::string marker = installMarkerPath(ctx);
  return writeRecord(ctx, marker.c_str(), identity.c_str());
}

// While the walk runs, the holding index is the tree being installed,
// which stays its caller's: the loan ends before the caller takes it back,
// on every way out.
class HoldingIndexLoan {
 public:
  HoldingIndexLoan(ChannelStore *ctx, IndexNode *tree) : ctx_(ctx) {
    ctx_->holdingIndex.reset(tree);
  }
  ~HoldingIndexLoan() { end(); }
  HoldingIndexLoan(const HoldingIndexLoan &) = delete;
  HoldingIndexLoan &operator=(const HoldingIndexLoan &) = delete;

  void end() {
    if (ctx_ != nullptr) (void)ctx_->holdingIndex.release();
    ctx_ = nullptr;
  }

 private:
  ChannelStore *ctx_;
};

// After a failed install that was put back: the holding index and the
// undo directory go, the marker first, so that a later install of the same
// versions does not take what is left for its own.
void dropFailedInstall(ChannelStore *ctx) {
  std::string marker = installMarkerPath(ctx);
  deleteFile(marker.c_str());
  deleteFile(ctx->holdingPath.c_str());
  removeTree(ctx->undoDir.c_str());
}

}  // namespace

int saveOldEntry(ChannelStore *ctx, const char *channelPath,
                 const char *localPath, int step, int exact) {
  return saveOldEntryKnowing(ctx, channelPath, localPath, step, exact, Known{});
}

namespace {

int saveOldEntryKnowing(ChannelStore *ctx, const char *channelPath,
                        const char *localPath, int step, int exact, Known known) {
  if (hasFlag(ctx, NO_UNDO)) {
    if (known.localMissing) return 0;
    if (isDirectory(localPath)) {
      if (removeTree(localPath) != 0) return fail(ctx, VLM_ERROR_DELETE, channelPath);
    } else if (pathExists(localPath)) {
      makeWritable(localPath);
      if (deleteFile(localPath) != 0) return fail(ctx, VLM_ERROR_DELETE, channelPath);
    }
    return 0;
  }
  std::string undoFile = undoFileMade(ctx, step, known.undoSubdirsMade);
  // Saved by this install before it was interrupted: what is there now must
  // not take the old entry's place.
  bool saved = !known.undoMissing && pathExists(undoFile.c_str()) != 0;
  const char *found = getLocation(ctx, channelPath);
  if (found != nullptr) {
    std::string location(found);  // the property goes away below
    setLocation(ctx, channelPath, nullptr);
    if (pathExists(location.c_str())) {
      if (!saved && copyFile(ctx, location.c_str(), undoFile.c_str()) != 0) {
        return fail(ctx, VLM_ERROR_COPY, location.c_str());
      }
      // The saved copy reaches the disk before its original goes.
      if (isMultiRootFile(ctx, channelPath) &&
          (commitWrittenFiles(ctx) != 0 || deleteFile(location.c_str()) != 0)) {
        return fail(ctx, VLM_ERROR_DELETE, location.c_str());
      }
      return 0;
    }
  }
  if (saved) return 0;
  if (known.localMissing || (!exact && !known.localPresent && !pathExists(localPath))) {
    return 0;
  }
  if (exact && !nameMatchesCase(localPath)) {
    // On disk this is an entry of another spelling: it stays.
    if (copyFile(ctx, localPath, undoFile.c_str()) != 0) {
      return fail(ctx, VLM_ERROR_COPY, localPath);
    }
    return 0;
  }
  if (!isDirectory(localPath)) makeWritable(localPath);
  if (renameFile(localPath, undoFile.c_str()) != 0) {
    return fail(ctx, VLM_ERROR_MOVE, localPath);
  }
  return 0;
}

}  // namespace

int installFromHolding(ChannelStore *ctx, UniqueTree newTree) {
  // A browsed holding index is the file's older copy: newTree replaces it.
  ctx->holdingIndex.reset();
  // A channel without index yet installs against an empty one.
  UniqueTree empty(ctx->index == nullptr ? treeNewDirectory(nullptr, 0) : nullptr);
  IndexNode *oldTree = ctx->index != nullptr ? ctx->index.get() : empty.get();
  std::string identity = installIdentity(oldTree, newTree.get());
  bool resumed = resumesInstall(ctx, identity);
  if (!resumed && startUndoDirectory(ctx, identity) != 0) return -1;
  ctx->installStep = 0;
  Walk walk{ctx, duplicatesBuild(newTree.get()), resumed, {}};
  HoldingIndexLoan loan(ctx, newTree.get());
  int result = applyTree(walk, oldTree, newTree.get());
  duplicatesFree(walk.duplicates);
  if (result == 0) {
    loan.end();
    return finishInstall(ctx, std::move(newTree));
  }
  reportEvent(ctx, VLM_ERROR_INSTALL, nullptr);
  // Without undo, or when the rollback stopped, the channel is not back at
  // the old version: the holding index stays, so that repair finishes it.
  // So it does when this install went on with an interrupted one, whose
  // later steps a rollback limited to the steps begun here would miss.
  bool putBack = !resumed && !hasFlag(ctx, NO_UNDO) &&
                 rollBack(ctx, newTree.get(), oldTree);
  if (putBack) dropFailedInstall(ctx);
  ctx->updateApplied = 0;
  return -1;
}

}  // namespace vz
