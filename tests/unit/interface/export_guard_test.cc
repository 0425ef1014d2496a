/*
 * Pins how guarded treats its body: a body that returns hands its result through, one that throws
 * yields the failure value given first, and a void body that throws simply comes back to the
 * caller.
 */
#include "interface/export_guard.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

namespace vz {
namespace {

// Whatever a body throws, the caller gets the failure value.
TEST(ExportGuard, AnyThrowGivesTheFailure) {
  EXPECT_EQ(guarded(-1, [] { return 7; }), 7);
  EXPECT_EQ(guarded(-1, []() -> int { throw std::bad_alloc(); }), -1);
  EXPECT_EQ(guarded(-1, []() -> int { throw std::runtime_error("x"); }), -1);
  EXPECT_EQ(guarded(-1, []() -> int { throw 3; }), -1);
  const char *fallback = "fallback";
  EXPECT_EQ(guarded(fallback, []() -> const char * { throw std::string("x"); }), fallback);
}

TEST(ExportGuard, AVoidBodyStopsAtTheThrow) {
  int steps = 0;
  guarded([&] {
    steps++;
    throw std::bad_alloc();
  });
  EXPECT_EQ(steps, 1);
}

}  // namespace
}  // namespace vz
