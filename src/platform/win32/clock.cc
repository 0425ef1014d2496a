/*
 * Gives the wall-clock time in milliseconds since 1970, UTC, from _ftime.
 */
#include "platform/clock.h"

#include <sys/timeb.h>

namespace vz::platform {

std::int64_t wallClockMillis() {
  struct _timeb now;
  _ftime(&now);
  return static_cast<std::int64_t>(now.time) * 1000 + now.millitm;
}

}  // namespace vz::platform
