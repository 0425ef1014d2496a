// The wall clock.
#ifndef VEZURU_PLATFORM_CLOCK_H
#define VEZURU_PLATFORM_CLOCK_H

#include <cstdint>

namespace vz::platform {

// Milliseconds since 1970-01-01 00:00 UTC: whole seconds times 1000 plus the
// milliseconds of the current second.
std::int64_t wallClockMillis();

}  // namespace vz::platform

#endif
