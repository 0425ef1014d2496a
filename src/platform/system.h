// Facts about the system and the user.
#ifndef VEZURU_PLATFORM_SYSTEM_H
#define VEZURU_PLATFORM_SYSTEM_H

#include <cstddef>

namespace vz::platform {

// The English names of the user's default language ("English", "German")
// and country ("United States"), into a buffer of size bytes. False when the
// system cannot tell.
bool userLanguageName(char *buffer, std::size_t size);
bool userCountryName(char *buffer, std::size_t size);

}  // namespace vz::platform

#endif
