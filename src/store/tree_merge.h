// The one order in which the install and its undo visit two directories'
// children: by name, as both trees keep them, each child of only the old
// tree where it falls, and the old tree's last ones before the new tree's.
// Both walks number their steps in this order, so they must share it.
#ifndef VEZURU_STORE_TREE_MERGE_H
#define VEZURU_STORE_TREE_MERGE_H

#include <cstring>

#include "store/index_tree.h"

namespace vz {

// Calls onlyOld(child), onlyNew(child) or both(oldChild, newChild) for each
// name of the two directories. Stops at the first call that does not
// return 0 and gives -1; 0 when every call did.
template <typename OnlyOld, typename OnlyNew, typename Both>
int mergeChildren(IndexNode *old, IndexNode *next, OnlyOld onlyOld, OnlyNew onlyNew, Both both) {
  int i = 0;
  int j = 0;
  while (i < old->childCount && j < next->childCount) {
    IndexNode *o = old->children[i];
    IndexNode *n = next->children[j];
    int c = std::strcmp(o->name, n->name);
    if (c < 0) {
      if (onlyOld(o) != 0) return -1;
      ++i;
    } else if (c > 0) {
      if (onlyNew(n) != 0) return -1;
      ++j;
    } else {
      if (both(o, n) != 0) return -1;
      ++i;
      ++j;
    }
  }
  for (; i < old->childCount; ++i) {
    if (onlyOld(old->children[i]) != 0) return -1;
  }
  for (; j < next->childCount; ++j) {
    if (onlyNew(next->children[j]) != 0) return -1;
  }
  return 0;
}

}  // namespace vz

#endif
