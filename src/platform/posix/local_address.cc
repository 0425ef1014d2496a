/*
 * Resolves the machine's own host name and returns the first IPv4 address found, as dotted text,
 * or an empty string when the name or its lookup fails.
 */
#include "platform/local_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>

namespace vz::platform {

std::string localIpv4Address() {
  char name[256];
  if (gethostname(name, sizeof name) != 0) return std::string();
  // A name that was cut off may come without its terminator.
  name[sizeof name - 1] = '\0';
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo *found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return std::string();
  char text[INET_ADDRSTRLEN] = "";
  const auto *address = reinterpret_cast<const sockaddr_in *>(found->ai_addr);
  inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
  freeaddrinfo(found);
  return std::string(text);
}

}  // namespace vz::platform
