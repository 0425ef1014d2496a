// The texts that identify the client's system in every update request.
#ifndef VEZURU_PROTOCOL_PLATFORM_TEXTS_H
#define VEZURU_PROTOCOL_PLATFORM_TEXTS_H

#include <string>

namespace vz {

struct PlatformTexts {
  std::string systemName;     // "Windows NT"; on POSIX the system's own name
  std::string processor;      // "x86"; on POSIX the machine
  std::string systemVersion;  // "major.minor"
  std::string locale;         // "en_US": ISO language and country codes
  int utcOffsetMinutes;       // minutes east of UTC, daylight saving included
};

// Computed on the first call, the same for the rest of the process. Safe
// from any thread.
const PlatformTexts &computePlatformTexts();

}  // namespace vz

#endif
