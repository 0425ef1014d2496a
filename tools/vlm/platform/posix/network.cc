// POSIX: one non-blocking connect with a short wait.
#include "platform/network.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vlm::platform {
namespace {

constexpr int kWaitMs = 3000;

std::string reasonOf(int error) {
  switch (error) {
    case 0: return "";
    case ECONNREFUSED: return "connection refused";
    case ETIMEDOUT: return "timed out";
    case ENETUNREACH:
    case EHOSTUNREACH: return "unreachable";
    default: return std::strerror(error);
  }
}

}  // namespace

std::string connectFailureReason(const std::string &hostPort) {
  // Split at the last colon, so "example:80" gives "example" and "80", and earlier colons stay
  // with the host. A missing or leading colon means there is no host to try.
  size_t colon = hostPort.rfind(':');
  if (colon == std::string::npos || colon == 0) return "";
  std::string host = hostPort.substr(0, colon);
  std::string port = hostPort.substr(colon + 1);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return "";
  // Only the first address of the resolver's list is tried.
  int fd = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  std::string reason;
  if (fd >= 0) {
    // Non-blocking, so connect returns at once with EINPROGRESS and the poll below bounds the wait
    // instead of the system's much longer timeout.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    int error = 0;
    if (connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
      error = errno;
      if (error == EINPROGRESS) {
        pollfd pending{fd, POLLOUT, 0};
        // 0 is the wait running out and -1 a failed poll; both are reported as timed out.
        if (poll(&pending, 1, kWaitMs) <= 0) {
          error = ETIMEDOUT;
        } else {
          socklen_t size = sizeof error;
          // Writable means the attempt is over, not that it succeeded. SO_ERROR holds the outcome:
          // 0 after success, which reasonOf turns into the empty string.
          if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        }
      }
    }
    reason = reasonOf(error);
    close(fd);
  }
  freeaddrinfo(found);
  return reason;
}

}  // namespace vlm::platform
