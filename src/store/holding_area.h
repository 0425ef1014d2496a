// The holding area: one holding file per content checksum under cacheDir,
// the holding index ("holding.vlm", holdingIndex), and the path operations
// that the listing, the file transfer, the signature gate, install and undo
// share. Paths use the platform's separator ('\\' on Windows).
//
// Nothing here takes a lock: callers run on the thread that owns
// the context (an update run, repair, or the application between runs).
#ifndef VEZURU_STORE_HOLDING_AREA_H
#define VEZURU_STORE_HOLDING_AREA_H

#include <string>

#include "store/channel.h"
#include "store/index_tree.h"
#include "util/checksum.h"

namespace vz {

// Paths are built in buffers of this size; longer paths are refused.
constexpr int kPathBufferSize = 260;

// cacheDir, separator, holdingSubdir(checksum), separator,
// base32Text(checksum). Makes the sub-directory (one level, failure
// ignored); cacheDir itself must exist for that to work.
std::string holdingFilePath(ChannelStore *ctx, const Checksum &checksum);
// The same path, making nothing: for a holding file that is only looked
// for or taken away.
std::string holdingFileLocation(ChannelStore *ctx, const Checksum &checksum);

// channelDir, separator, treePath(node) with every '/' turned into the
// separator. The root's path ends in separator and ".".
std::string localFilePath(ChannelStore *ctx, const IndexNode *node);

// The local path node would have under another name in the same directory.
std::string siblingPath(ChannelStore *ctx, const IndexNode *node,
                        const char *name);

// The undo file of an install step, undoDir/XY/step (X: bits 6-8
// of step, Y: bits 9-11). makeSubdir non-zero makes undoDir/XY on the way
// (failure ignored): the install asks so, undo does not.
std::string undoFilePath(ChannelStore *ctx, int step, int makeSubdir);

// Copies the file from to the file to (created or truncated). 0; -1 after
// event 1012, 1007 or 1015 (source) or 1011, 1010 or 1016 (destination).
// A failed copy may leave a partial destination; a copy made is noted
// (noteWrittenFile).
int copyFile(ChannelStore *ctx, const char *from, const char *to);

// 0 when holdingIndex is set or was loaded from holdingPath (the context
// owns it then); -1 after the events of indexLoad.
int ensureHoldingIndex(ChannelStore *ctx);

// path holds a channel path with '/' separators (at most size bytes with its
// NUL). 0 with path replaced by the holding file of that entry of tree (cut
// to size - 1 characters and a NUL); -1 when tree has no such entry or its
// holding file does not exist. No event.
int holdingLookup(ChannelStore *ctx, IndexNode *tree, char *path, int size);

// 1 when the two nodes have equal child counts and equal checksums.
int sameContent(const IndexNode *a, const IndexNode *b);

// The set of contents that two or more entries of tree carry, for the
// install's choice between copying and moving a holding file.
// duplicatesBuild gives a new table (free with duplicatesFree), keyed by
// owned copies of the checksums.
HashTable *duplicatesBuild(const IndexNode *tree);
int duplicatesHas(HashTable *duplicates, const Checksum &checksum);
void duplicatesFree(HashTable *duplicates);

// The first free "~" name for the entry at local path, free
// meaning that directory (the new tree's directory node that will hold the
// entry; may be null) has no child of that name and nothing of that name is
// on disk.
std::string relocationName(ChannelStore *ctx, const char *path,
                           IndexNode *directory);

// Records beside the undo files of a step (makeSubdir as for undoFilePath). The aside record holds the "~" name to which the
// install moved an unlisted entry out of the way; the placing record says
// that the install began to copy a file to a target where nothing stood.
std::string asideRecordPath(ChannelStore *ctx, int step, int makeSubdir);
std::string placingRecordPath(ChannelStore *ctx, int step, int makeSubdir);
// The file in undoDir that names the install filling it (its old and new
// root checksums), so that an interrupted install can go on with it.
std::string installMarkerPath(ChannelStore *ctx);
// Notes a file this run wrote (and committed with
// platform::commitWrittenDescriptor) whose content an index or record will
// name. commitWrittenFiles makes every noted file durable in one pass and
// forgets them: 0, or -1 when the system could not (no event). Every index
// save and record write calls it first, and so does the index swap.
void noteWrittenFile(ChannelStore *ctx, const char *path);
int commitWrittenFiles(ChannelStore *ctx);
// For a repair: the process that began the install may have left files
// that are not on disk; the next commitWrittenFiles syncs the file systems
// of the channel, its cache and its undo files whole.
void noteInterruptedWrites(ChannelStore *ctx);
// Writes text as the whole file at path, on disk when it returns 0 (after
// every noted file); -1 after event 1011 or 1016 with path.
int writeRecord(ChannelStore *ctx, const char *path, const char *text);
// The last component of path (a pointer into it).
const char *lastComponent(const char *path);

// When the install recorded under step that it moved an unlisted entry at
// path out of the way, renames that "~" entry back to path (a failed rename
// is event 1021 with path). A "~" entry that the install did not make is
// left as it is.
void restoreRelocated(ChannelStore *ctx, const char *path, int step);

// 1 with MULTI_CHANNEL when channelPath is "properties.txt" or
// "parameters.txt": such files live in multiRootDir.
int isMultiRootFile(ChannelStore *ctx, const char *channelPath);

}  // namespace vz

#endif
