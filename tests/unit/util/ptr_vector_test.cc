/*
 * Checks a growable array of untyped pointers: growth, removal, iteration and the release
 * callback. Most items are small integers cast to pointers, so they can be compared but never
 * dereferenced. They start at 1 because null means "no item" in the results and ends an iteration.
 */
#include "util/ptr_vector.h"

#include <gtest/gtest.h>

#include <vector>

namespace vz {
namespace {

void *item(std::uintptr_t n) { return reinterpret_cast<void *>(n); }
// The made-up items own no memory, so releasing them must do nothing.
void releaseNothing(void *) {}

class Vector : public testing::Test {
 protected:
  PtrVector *vector = vecCreate(releaseNothing, nullptr);
  ~Vector() override { vecDestroy(vector); }
};

TEST_F(Vector, GrowsInStepsOfTen) {
  for (std::uintptr_t i = 1; i <= 10; i++) vecAppend(vector, item(i));
  EXPECT_EQ(vector->capacity, 10);
  // A full vector gains ten slots and does not double: the 11th item gives 20, the 21st gives 30.
  vecAppend(vector, item(11));
  EXPECT_EQ(vector->capacity, 20);
  for (std::uintptr_t i = 12; i <= 21; i++) vecAppend(vector, item(i));
  EXPECT_EQ(vector->capacity, 30);
  EXPECT_EQ(vecCount(vector), 21);
  EXPECT_EQ(vecAt(vector, 20), item(21));
}

TEST_F(Vector, RemovalsShiftTheRestDown) {
  for (std::uintptr_t i = 1; i <= 4; i++) vecAppend(vector, item(i));
  // With four items, index 4 is one past the end: the call returns null and removes nothing.
  EXPECT_EQ(vecRemoveAt(vector, 4), nullptr);
  EXPECT_EQ(vecCount(vector), 4);
  EXPECT_EQ(vecRemoveAt(vector, 1), item(2));
  // The fixture passes no match function, and the items are then matched by pointer value.
  EXPECT_EQ(vecRemoveMatch(vector, item(3)), item(3));
  EXPECT_EQ(vecRemoveMatch(vector, item(9)), nullptr);
  std::vector<void *> rest;
  int cursor;
  vecIterBegin(&cursor);
  while (void *next = vecIterNext(vector, &cursor)) rest.push_back(next);
  EXPECT_EQ(rest, (std::vector<void *>{item(1), item(4)}));
  EXPECT_EQ(vecFirst(vector), item(1));
}

TEST(VectorRelease, ReleaseAllCallsReleaseInOrder) {
  // The lambda must capture nothing to convert to a plain function pointer, so the list it fills
  // is static. It is cleared first in case the test runs more than once in a process.
  static std::vector<void *> released;
  released.clear();
  PtrVector *vector = vecCreate([](void *p) { released.push_back(p); }, nullptr);
  vecAppend(vector, item(1));
  vecAppend(vector, item(2));
  vecReleaseAll(vector);
  EXPECT_EQ(vecCount(vector), 0);
  EXPECT_EQ(vecFirst(vector), nullptr);
  EXPECT_EQ(vecAt(vector, 0), nullptr);
  EXPECT_EQ(released, (std::vector<void *>{item(1), item(2)}));
  vecDestroy(vector);
}

TEST(VectorRelease, TextMatchComparesContents) {
  PtrVector *vector = vecCreate(nullptr, vecTextEquals);
  char *a = static_cast<char *>(std::malloc(2));
  a[0] = 'a';
  a[1] = '\0';
  vecAppend(vector, a);
  // The literal has another address than the stored copy, so only a comparison of contents can
  // find it. What comes back is the stored pointer, not the search key, and it is the test's to
  // free.
  char *found = static_cast<char *>(vecRemoveMatch(vector, "a"));
  EXPECT_EQ(found, a);
  std::free(found);
  vecDestroy(vector);
}

}  // namespace
}  // namespace vz
