// A growable vector of pointers with its own lock. Appends and removals are
// locked; reads, iteration and vecReleaseAll are not.
#ifndef VEZURU_UTIL_PTR_VECTOR_H
#define VEZURU_UTIL_PTR_VECTOR_H

#include <mutex>

namespace vz {

using VecRelease = void (*)(void *item);
using VecMatch = int (*)(const void *probe, const void *item);

struct PtrVector {
  void **items;
  int capacity;  // starts at 10, grows by 10
  int count;
  VecRelease release;  // default: std::free
  VecMatch match;      // default: the two pointers are equal
  std::mutex lock;
};

// Either function may be null for its default.
PtrVector *vecCreate(VecRelease release, VecMatch match);
// Releases every item, then the vector.
void vecDestroy(PtrVector *vector);
void vecAppend(PtrVector *vector, void *item);
// The first item that matches probe, removed but not released; or null.
void *vecRemoveMatch(PtrVector *vector, const void *probe);
// The item at index, removed but not released; null when index >= count.
void *vecRemoveAt(PtrVector *vector, int index);
// Removes every null item in one pass, keeping the order of the others.
void vecRemoveNulls(PtrVector *vector);
void *vecFirst(PtrVector *vector);
// REQUIRES: index < count (only an empty vector is checked).
void *vecAt(PtrVector *vector, int index);
int vecCount(PtrVector *vector);
void vecIterBegin(int *cursor);
void *vecIterNext(PtrVector *vector, int *cursor);
// Releases every item in order and empties the vector.
void vecReleaseAll(PtrVector *vector);

// Item functions for vectors of texts owned with std::malloc.
int vecTextEquals(const void *probe, const void *item);

struct PtrVectorDeleter {
  void operator()(PtrVector *vector) const { vecDestroy(vector); }
};

}  // namespace vz

#endif
