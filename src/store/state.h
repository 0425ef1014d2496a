// Saving the channel's state: the property files, and the index when local
// files were added to it.
#ifndef VEZURU_STORE_STATE_H
#define VEZURU_STORE_STATE_H

namespace vz {

struct ChannelStore;
// Writes properties, then the shared properties (MULTI_CHANNEL), each even
// when the other failed. Reports 1011 with each path that failed. Then,
// when local files were added, the index (indexSave reports its failures;
// localFilesAdded is cleared once it is written). 0 (and propertiesDirty
// cleared), or -1.
int saveState(ChannelStore *ctx);

}  // namespace vz

#endif
