// The index file ("index.vlm", "holding.vlm", "undo.vlm"): an index tree on
// disk, big-endian, written one primitive per write directly on a file
// handle. Version 11 is written and read; version 4 is read.
//
// An index file is outside input (a damaged disk, a copied channel): the
// reader refuses what it cannot take whole, and never nests deeper than a
// channel path can.
#ifndef VEZURU_STORE_INDEX_FILE_H
#define VEZURU_STORE_INDEX_FILE_H

#include <string>

#include "io/io_handle.h"
#include "store/channel.h"
#include "store/index_tree.h"

namespace vz {

constexpr std::uint32_t kIndexMagic = 0xCAFEBEEFu;
constexpr std::uint32_t kIndexVersion = 11;
constexpr std::uint32_t kIndexOldVersion = 4;

// Writes tree to out. 0, or -1 when a write of the tree failed (the header's
// writes are not checked), or, before anything is written, when the tree
// holds a name that indexRead refuses. The handle stays the caller's.
int indexWrite(const IndexNode *tree, IoHandle *out);
// A new tree (the caller frees it), or null when the bytes are not a
// readable index; never an event. Directory checksums are not set. It may
// read beyond the end of the index; the handle stays the caller's.
IndexNode *indexRead(IoHandle *in);

// Reads the index file at path. Null after event 1024 (cannot be opened) or
// 1012 (no handle); null without an event when the file is not readable.
IndexNode *indexLoad(ChannelStore *ctx, const std::string &path);
// Writes tree to a temporary file beside path (temporaryPathFor) and renames
// it over path once it is on disk, so that path always holds a whole index.
// 0; -1 after event 1011 (cannot be created) or 1016 (a write or the rename
// failed); path is then unchanged.
int indexSave(ChannelStore *ctx, const IndexNode *tree, const std::string &path);

// Prints the context's index (loaded when not yet, with an event when its
// file cannot be read) to stdout, or "NULL index" without one.
void indexPrint(ChannelStore *ctx);

}  // namespace vz

#endif
