// Facts about the system and the user.
#ifndef VEZURU_PLATFORM_SYSTEM_H
#define VEZURU_PLATFORM_SYSTEM_H

#include <cstddef>
#include <string>

namespace vz::platform {

// The English names of the user's default language ("English", "German")
// and country ("United States"), into a buffer of size bytes. False when the
// system cannot tell.
bool userLanguageName(char *buffer, std::size_t size);
bool userCountryName(char *buffer, std::size_t size);

// How the client describes its system to the transmitter. On Windows these
// are the documented Windows texts; on POSIX the real system's, from uname.
struct SystemDescription {
  std::string systemName;   // "Windows NT", "Windows 95", ...; "Linux"
  std::string processor;    // "x86"; the machine, e.g. "x86_64"
  std::string version;      // "major.minor" of the system
  std::string familyName;   // "Windows 95" or "Windows NT"; the system name
  std::string architecture; // "x86", "mips", "alpha", "ppc", "unknown"; the machine
};
SystemDescription describeSystem();

// Minutes east of UTC of the local time zone, daylight saving included.
int utcOffsetMinutes();

// The current user's name (at most 64 bytes); empty when unknown.
std::string userName();
// The Windows directory; on POSIX the root directory. Empty when unknown.
std::string systemDirectory();
// The process's current directory; empty when unknown.
std::string currentDirectory();

// Ends the process at once, as a kill from outside would: no handler,
// destructor or buffer flush runs (SIGKILL; TerminateProcess on Windows).
[[noreturn]] void killThisProcess();

}  // namespace vz::platform

#endif
