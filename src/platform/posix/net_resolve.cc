// getaddrinfo for IPv4, its failures turned into Winsock lookup codes.
#include "platform/net_resolve.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/sockets.h"

namespace vz::platform {

namespace {

std::string dottedText(in_addr address) {
  char text[INET_ADDRSTRLEN];
  if (inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) return std::string();
  return std::string(text);
}

// The Winsock code that gethostbyname would leave for this failure.
int lookupCode(int status) {
  switch (status) {
    case EAI_NONAME: return 11001;
#ifdef EAI_NODATA
    case EAI_NODATA: return 11004;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return 11004;
#endif
    case EAI_AGAIN: return 11002;
    case EAI_FAIL: return 11003;
    case EAI_SYSTEM: return errno == EINTR ? 10004 : 10000 + errno;
    default: return 10022;  // not a lookup failure: a plain error
  }
}

}  // namespace

bool parseIpv4Address(const char *text, std::string *dotted) {
  in_addr address{};
  // inet_aton takes the same forms as inet_addr; the broadcast address is
  // what inet_addr cannot tell from its failure value, so it is no address.
  if (text == nullptr || inet_aton(text, &address) == 0 ||
      address.s_addr == INADDR_NONE) {
    return false;
  }
  if (dotted != nullptr) *dotted = dottedText(address);
  return true;
}

int lookupIpv4Address(const char *host, std::string *dotted) {
  if (parseIpv4Address(host, dotted)) return 0;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  int status = getaddrinfo(host, nullptr, &hints, &found);
  if (status != 0 || found == nullptr) {
    int code = status != 0 ? lookupCode(status) : kLookupNoData;
    setLastSocketError(code);
    return code;
  }
  in_addr address = reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  *dotted = dottedText(address);
  return 0;
}

}  // namespace vz::platform
