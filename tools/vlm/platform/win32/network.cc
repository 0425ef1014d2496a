// Windows Sockets: one non-blocking connect with a short wait.
#include "platform/network.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace vlm::platform {
namespace {

constexpr int kWaitMs = 3000;

std::string reasonOf(int error) {
  switch (error) {
    case 0: return "";
    case WSAECONNREFUSED: return "connection refused";
    case WSAETIMEDOUT: return "timed out";
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH: return "unreachable";
    // Winsock codes are not errno values, so strerror would not describe them; the number is given
    // instead.
    default: return "Windows Sockets error " + std::to_string(error);
  }
}

// Needs Winsock started: the caller holds WSAStartup around the whole call. Empty covers success,
// a name that does not resolve and a socket that cannot be made.
std::string tryConnect(const std::string &host, const std::string &port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return "";
  SOCKET s = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  std::string reason;
  if (s != INVALID_SOCKET) {
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    int error = 0;
    if (connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) != 0) {
      error = WSAGetLastError();
      // Winsock's answer for a connect still under way, where POSIX says EINPROGRESS.
      if (error == WSAEWOULDBLOCK) {
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        // Windows reports a failed connect in the exception set, not the writable one. Without
        // this set a refusal would sit out the whole wait and be called timed out.
        FD_SET(s, &failed);
        // Split into seconds and microseconds: 3000 ms gives {3, 0}, and 2500 would give {2,
        // 500000}.
        timeval wait{kWaitMs / 1000, (kWaitMs % 1000) * 1000};
        if (select(0, nullptr, &writable, &failed, &wait) <= 0) {
          error = WSAETIMEDOUT;
        } else {
          int size = sizeof error;
          // Drops WSAEWOULDBLOCK, which only said that the attempt was pending; SO_ERROR supplies
          // the outcome.
          error = 0;
          getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &size);
        }
      }
    }
    reason = reasonOf(error);
    closesocket(s);
  }
  freeaddrinfo(found);
  return reason;
}

}  // namespace

std::string connectFailureReason(const std::string &hostPort) {
  size_t colon = hostPort.rfind(':');
  if (colon == std::string::npos || colon == 0) return "";
  WSADATA data;
  // Startups are counted per process, so this one is paired with exactly one WSACleanup and does
  // not disturb another user of Winsock.
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return "";
  std::string reason = tryConnect(hostPort.substr(0, colon), hostPort.substr(colon + 1));
  WSACleanup();
  return reason;
}

}  // namespace vlm::platform
