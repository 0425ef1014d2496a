/*
 * Reads the system's real-time clock as whole milliseconds since 1970, dropping finer fractions.
 */
#include "platform/clock.h"

#include <time.h>

namespace vz::platform {

std::int64_t wallClockMillis() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace vz::platform
