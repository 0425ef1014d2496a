// The address this host calls its own, as the transmitter may be told it.
#ifndef VEZURU_PLATFORM_LOCAL_ADDRESS_H
#define VEZURU_PLATFORM_LOCAL_ADDRESS_H

#include <string>

namespace vz::platform {

// The host's own name resolved to its first IPv4 address, as dotted text;
// empty when the name or the address cannot be had. On Windows, REQUIRES:
// Windows Sockets started (a transport exists).
std::string localIpv4Address();

}  // namespace vz::platform

#endif
