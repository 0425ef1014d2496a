// The directory scan: an index tree of what a directory holds, as a prepare
// (mode 2) and the verify that accepts what is on disk take it.
#ifndef VEZURU_STORE_SCAN_H
#define VEZURU_STORE_SCAN_H

#include "store/channel.h"
#include "store/index_tree.h"

namespace vz {

// 1 when the entry name of directory dir takes part in a scan, 0 when it is
// left out: ".tidewell", ".tidewell.*" and "plugin" (any case) always are;
// otherwise the context's prepare filter decides, asked with dir relative to
// channelDir. The directory itself is asked with name "".
int scanFilter(ChannelStore *ctx, const char *dir, const char *name);

// A new tree (the caller frees it) of the entry name of directory dir, or
// of dir itself for name "": files with checksum, size and the mode of
// their attributes, directories (mode 7) with their children in byte order.
// Null when the entry is left out, or is a file that cannot be read (event
// 1015). Event 204 with each entry's path as it is scanned.
IndexNode *scanTree(ChannelStore *ctx, const char *dir, const char *name);

}  // namespace vz

#endif
