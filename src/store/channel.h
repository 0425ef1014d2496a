// What the store and the signed-channel check work on for one channel: where
// its files are, the tables and trees read from them, the flags that change
// how they are written, and where events go. The update context is one of
// these with the rest of a run around it; the store sees only this part.
#ifndef VEZURU_STORE_CHANNEL_H
#define VEZURU_STORE_CHANNEL_H

#include <string>
#include <vector>

#include "store/index_tree.h"
#include "util/hash_table.h"
#include "vezuru.h"

namespace vz {

// Where a channel's files are. Empty means not set (a half-built context, or
// the MULTI_CHANNEL paths without it): no real path is empty. A run refuses
// an empty channelPath as it does a missing one.
struct ChannelPaths {
  std::string channelDir;
  std::string metaRootDir;
  std::string metaDir;
  std::string propertiesPath;
  std::string indexPath;
  std::string holdingPath;
  std::string undoLogPath;
  std::string undoDir;
  std::string cacheDir;
  std::string sharedPropertiesPath;
  std::string multiRootDir;
  std::string channelPath;  // on the transmitter, without leading '/'
};

// Where events go: the application's callback.
struct EventSink {
  VlmEventCallback callback = nullptr;  // not owned
  void *userData = nullptr;             // not owned
  const char *currentMessage = nullptr;  // not owned; only during a callback
};

// The one way every Part tells the application what happens. Returns the
// callback's answer (0 = go on), or 0 when there is no callback.
int reportEvent(EventSink *sink, int code, const char *message);

// Owns its tables and its two trees: destroying it releases them.
struct ChannelStore : ChannelPaths, EventSink {
  ChannelStore() = default;
  ChannelStore(const ChannelStore &) = delete;
  ChannelStore &operator=(const ChannelStore &) = delete;

  UniqueHashTable properties;
  // MULTI_CHANNEL: a table of its own (multiChannelProperties); otherwise
  // the same table as properties.
  HashTable *sharedProperties() const {
    return multiChannelProperties ? multiChannelProperties.get() : properties.get();
  }
  UniqueHashTable multiChannelProperties;  // null without MULTI_CHANNEL
  int propertiesDirty = 0;
  UniqueTree index;
  UniqueTree holdingIndex;
  // Files this run wrote that an index or record will name and that are not
  // yet on disk (noteWrittenFile): the first few by path, then the
  // directories where the rest were written.
  std::vector<std::string> unsyncedFiles;
  std::vector<std::string> unsyncedDirectories;
  // Not owned: the tree an undo walk goes back to, set only while the walk
  // runs by the one that owns it.
  IndexNode *undoIndex = nullptr;
  unsigned int flags = 0;
  int installStep = 0;
  int installStepCount = 0;
  VlmPrepareFilter prepareFilter = nullptr;
  int updateApplied = 0;
  int localFilesAdded = 0;
};

}  // namespace vz

#endif
