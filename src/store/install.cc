// The install walk, the swap of the index files and the rollback.
#include "store/install.h"

namespace vz {

int installFromHolding(UpdateContext *ctx, IndexNode *newTree) {
  (void)ctx;
  (void)newTree;
  return -1;
}

int saveOldEntry(UpdateContext *ctx, const char *channelPath,
                 const char *localPath, int step, int exact) {
  (void)ctx;
  (void)channelPath;
  (void)localPath;
  (void)step;
  (void)exact;
  return -1;
}

}  // namespace vz
