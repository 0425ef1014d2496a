// The install: makes the channel directory equal to a new index tree whose
// contents wait in the holding area, saving every entry it removes or
// overwrites under a numbered step in undoDir, and finally swapping the
// index files ("index.vlm" -> "undo.vlm", "holding.vlm" -> "index.vlm").
// A failed install is rolled back at once with the undo walk.
//
// Runs on the thread of an update run or repair, with ctx->running set by
// the caller; nothing here takes a lock.
#ifndef VEZURU_STORE_INSTALL_H
#define VEZURU_STORE_INSTALL_H

#include "store/channel.h"
#include "store/index_tree.h"

namespace vz {

// REQUIRES: newTree has been written to holdingPath, and every content it
// needs is a holding file (or already in place).
// Takes newTree: while the walk runs it is ctx->holdingIndex (replacing a
// browsed copy of the file), so that the application can browse it.
// 0: the channel matches newTree, which is now ctx->index (the old index
// is released). -1 after events (1019 for a failed walk, then the
// rollback): newTree is released; ctx->index is unchanged and
// holdingIndex is null, except after a failure between the two renames of
// the index swap: the old index is then the undo log on disk and
// ctx->index is null (read again when next needed).
int installFromHolding(ChannelStore *ctx, UniqueTree newTree);

// Puts the entry at local path P (channel path CP) out of the way under
// step s: moved (or copied, when exact and P is on disk in another
// spelling) to undoFilePath(s), or deleted with NO_UNDO. 0 or -1 after an
// event. Shared with undo and repair.
int saveOldEntry(ChannelStore *ctx, const char *channelPath,
                 const char *localPath, int step, int exact);

}  // namespace vz

#endif
