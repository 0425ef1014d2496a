// inet_addr, gethostbyname and inet_ntoa of Windows Sockets 1.1.
#include "platform/net_resolve.h"

#include <winsock.h>

#include <cstring>

namespace vz::platform {

bool parseIpv4Address(const char *text, std::string *dotted) {
  if (text == nullptr) return false;
  in_addr address;
  address.s_addr = inet_addr(text);
  if (address.s_addr == INADDR_NONE) return false;
  if (dotted != nullptr) *dotted = inet_ntoa(address);
  return true;
}

int lookupIpv4Address(const char *host, std::string *dotted) {
  if (parseIpv4Address(host, dotted)) return 0;
  hostent *entry = gethostbyname(host);
  if (entry == nullptr || entry->h_addr_list == nullptr ||
      entry->h_addr_list[0] == nullptr || entry->h_length != 4) {
    int code = entry == nullptr ? WSAGetLastError() : kLookupNoData;
    // 0 means success to the caller, so a failure without a code needs another value.
    if (code == 0) code = kLookupHostNotFound;
    // Stored back so that a later WSAGetLastError agrees with the returned code.
    WSASetLastError(code);
    return code;
  }
  in_addr address;
  std::memcpy(&address, entry->h_addr_list[0], sizeof address);
  *dotted = inet_ntoa(address);
  return 0;
}

}  // namespace vz::platform
