/*
 * Stores untyped pointers in an array that grows by ten slots, and finds items through the
 * caller's match function. Appends and removals hold the mutex while they change items and count
 * together; both single-item removals end in removeIndex, which expects the lock to be held
 * already. A removed item passes to the caller, while vecDestroy sends those still held through
 * release before it frees the array.
 */
#include "util/ptr_vector.h"

#include <cstdlib>
#include <cstring>

namespace vz {

namespace {

constexpr int kGrowth = 10;

void freeItem(void *item) { std::free(item); }

int samePointer(const void *probe, const void *item) { return probe == item; }

// REQUIRES: 0 <= index < count. Removing index 1 of 4 shifts 2 pointers down; removing the last
// shifts none.
void *removeIndex(PtrVector *vector, int index) {
  void *item = vector->items[index];
  std::memmove(&vector->items[index], &vector->items[index + 1],
               sizeof(void *) * static_cast<std::size_t>(vector->count - index - 1));
  vector->count--;
  return item;
}

}  // namespace

PtrVector *vecCreate(VecRelease release, VecMatch match) {
  auto *vector = new PtrVector;
  vector->items = new void *[kGrowth];
  vector->capacity = kGrowth;
  vector->count = 0;
  vector->release = release != nullptr ? release : freeItem;
  vector->match = match != nullptr ? match : samePointer;
  return vector;
}

void vecDestroy(PtrVector *vector) {
  if (vector == nullptr) return;
  vecReleaseAll(vector);
  delete[] vector->items;
  delete vector;
}

void vecAppend(PtrVector *vector, void *item) {
  std::lock_guard<std::mutex> guard(vector->lock);
  if (vector->count == vector->capacity) {
    auto **items = new void *[vector->capacity + kGrowth];
    std::memcpy(items, vector->items,
                sizeof(void *) * static_cast<std::size_t>(vector->count));
    delete[] vector->items;
    vector->items = items;
    vector->capacity += kGrowth;
  }
  vector->items[vector->count++] = item;
}

void *vecRemoveMatch(PtrVector *vector, const void *probe) {
  std::lock_guard<std::mutex> guard(vector->lock);
  // match runs with the mutex held, so it must not append to or remove from this vector:
  // std::mutex is not recursive.
  for (int i = 0; i < vector->count; i++) {
    if (vector->match(probe, vector->items[i])) return removeIndex(vector, i);
  }
  return nullptr;
}

void *vecRemoveAt(PtrVector *vector, int index) {
  std::lock_guard<std::mutex> guard(vector->lock);
  if (index < 0 || index >= vector->count) return nullptr;
  return removeIndex(vector, index);
}

void vecRemoveNulls(PtrVector *vector) {
  std::lock_guard<std::mutex> guard(vector->lock);
  int kept = 0;
  for (int i = 0; i < vector->count; i++) {
    // kept never passes i, so a slot is read before it is overwritten: {a, null, b} becomes {a, b}
    // with count 2.
    if (vector->items[i] != nullptr) vector->items[kept++] = vector->items[i];
  }
  vector->count = kept;
}

void *vecFirst(PtrVector *vector) {
  return vector->count > 0 ? vector->items[0] : nullptr;
}

void *vecAt(PtrVector *vector, int index) {
  return vector->count > 0 ? vector->items[index] : nullptr;
}

int vecCount(PtrVector *vector) { return vector->count; }

void vecIterBegin(int *cursor) { *cursor = 0; }

void *vecIterNext(PtrVector *vector, int *cursor) {
  // The cursor is a plain index: removing an item before it makes the loop skip one, and a stored
  // null looks like the end.
  if (*cursor >= vector->count) return nullptr;
  return vector->items[(*cursor)++];
}

void vecReleaseAll(PtrVector *vector) {
  for (int i = 0; i < vector->count; i++) vector->release(vector->items[i]);
  vector->count = 0;
}

int vecTextEquals(const void *probe, const void *item) {
  return std::strcmp(static_cast<const char *>(probe),
                     static_cast<const char *>(item)) == 0;
}

}  // namespace vz
