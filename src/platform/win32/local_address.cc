/*
 * Finds this machine's IPv4 address as dotted text by looking up its own host name; the first
 * address listed is taken, and a failed step gives an empty string.
 */
#include "platform/local_address.h"

#include <winsock.h>

#include <cstring>

namespace vz::platform {

std::string localIpv4Address() {
  char name[256];
  if (gethostname(name, sizeof name) != 0) return std::string();
  // A name cut off at the buffer's end may come without its terminator.
  name[sizeof name - 1] = '\0';
  hostent *host = gethostbyname(name);
  if (host == nullptr || host->h_addrtype != AF_INET || host->h_addr_list[0] == nullptr) {
    return std::string();
  }
  in_addr address;
  memcpy(&address, host->h_addr_list[0], sizeof address);
  return std::string(inet_ntoa(address));
}

}  // namespace vz::platform
