// Undo: puts the channel back to the version of the undo log ("undo.vlm")
// from the entries that the install saved in undoDir, one numbered step at
// a time in the install's walk order. The same walk, limited to the steps
// that were begun (installStepCount), rolls back a failed install.
//
// Runs on the thread that owns the context (vlmUndo) or inside the install;
// nothing here takes a lock.
#ifndef VEZURU_STORE_UNDO_H
#define VEZURU_STORE_UNDO_H

#include "store/channel.h"
#include "store/index_tree.h"

namespace vz {

// REQUIRES: ctx->undoIndex is tree to go back to (its root is back), and
// installStep / installStepCount are set for the walk (0 / 0 for a whole
// undo; 0 / the steps begun for a rollback).
// Walks inPlace (the tree whose entries are on disk now) against back, in
// the order of the install, undoing each step. 0, or -1 after the event of
// the first step that failed.
int undoWalk(ChannelStore *ctx, IndexNode *inPlace, IndexNode *back);

// The steps that installing node (a new entry) took: one for a file, one
// for a directory and each entry below it.
int installStepsOf(const IndexNode *node);

// The channel back at the undo log's version, which becomes the index.
// 0, or -1 after events (1040 when there is nothing to undo).
int undoLastUpdate(ChannelStore *ctx);

}  // namespace vz

#endif
