// BSD sockets with Winsock-style error codes, kept per thread like
// WSAGetLastError.
#include "platform/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/cancel.h"

namespace vz::platform {

namespace {

thread_local int last_socket_error = 0;

// The Winsock code of the errno of a failed call.
int winsockCode(int error) {
  switch (error) {
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EACCES: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE: return 10024;
    case EWOULDBLOCK: return 10035;
    case EINPROGRESS: return 10036;
    case ENOTSOCK: return 10038;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ECONNABORTED: return 10053;
    case ECONNRESET: return 10054;
    case EPIPE: return 10058;  // sent after shutdown
    case ENOTCONN: return 10057;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case EHOSTUNREACH: return 10065;
    default: return 10000 + error;
  }
}

// Records the failure of the call just made and returns -1.
int failed() {
  last_socket_error = winsockCode(errno);
  return -1;
}

// One poll for events (POLLIN: readable, POLLOUT: writable): 1 ready, 0
// time-out, -1 error.
int pollFor(int socket, short events, int timeoutMs) {
  struct pollfd entry = {socket, events, 0};
  int ready = poll(&entry, 1, timeoutMs);
  if (ready < 0) return failed();
  if (ready > 0 && (entry.revents & POLLNVAL) != 0) {
    last_socket_error = winsockCode(ENOTSOCK);
    return -1;
  }
  return ready > 0 ? 1 : 0;
}

// While the thread watches a run's cancel flag (cancel.h), waits go in
// slices that look at the flag: a cancelled wait fails as interrupted.
// limitMs below 0 waits without limit. 1 ready, 0 time-out, -1 error.
int waitSliced(int socket, short events, int limitMs) {
  int remaining = limitMs;
  for (;;) {
    if (cancelPending()) {
      last_socket_error = winsockCode(EINTR);
      return -1;
    }
    int slice = limitMs >= 0 && remaining < kCancelSliceMs ? remaining : kCancelSliceMs;
    int ready = pollFor(socket, events, slice);
    if (ready < 0 && last_socket_error == winsockCode(EINTR)) continue;
    if (ready != 0) return ready;
    if (limitMs >= 0 && (remaining -= slice) <= 0) return 0;
  }
}

}  // namespace

bool socketsStart() { return true; }
void socketsStop() {}

int socketReceive(int socket, void *buffer, int n, bool peek) {
  if (cancelWatched() && socket >= 0 && waitSliced(socket, POLLIN, -1) < 0) return -1;
  ssize_t count;
  do {
    count = recv(socket, buffer, static_cast<size_t>(n < 0 ? 0 : n),
                 peek ? MSG_PEEK : 0);
  } while (count < 0 && errno == EINTR);
  return count < 0 ? failed() : static_cast<int>(count);
}

int socketSend(int socket, const void *buffer, int n) {
  ssize_t count;
  do {
    // A closed peer is an error result, never a SIGPIPE.
    count = send(socket, buffer, static_cast<size_t>(n < 0 ? 0 : n),
                 MSG_NOSIGNAL);
  } while (count < 0 && errno == EINTR);
  return count < 0 ? failed() : static_cast<int>(count);
}

int socketWaitReadable(int socket, int timeoutMs) {
  if (socket < 0) {  // poll would ignore it and time out
    last_socket_error = winsockCode(ENOTSOCK);
    return -1;
  }
  if (cancelWatched()) return waitSliced(socket, POLLIN, timeoutMs);
  return pollFor(socket, POLLIN, timeoutMs);
}

int socketWaitWritable(int socket, int timeoutMs) {
  if (socket < 0) {
    last_socket_error = winsockCode(ENOTSOCK);
    return -1;
  }
  if (cancelWatched()) return waitSliced(socket, POLLOUT, timeoutMs);
  return pollFor(socket, POLLOUT, timeoutMs);
}

int socketBytesWaiting(int socket) {
  int count = 0;
  return ioctl(socket, FIONREAD, &count) != 0 ? failed() : count;
}

int socketClose(int socket) { return close(socket) != 0 ? failed() : 0; }

int socketShutdownSend(int socket) {
  return shutdown(socket, SHUT_WR) != 0 ? failed() : 0;
}

int socketConnect(const char *address, int port, int timeoutMs) {
  struct sockaddr_in peer {};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address, &peer.sin_addr) != 1) {
    last_socket_error = winsockCode(EINVAL);
    return kNoSocket;
  }
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return failed();
  auto fail = [&](int code) {
    last_socket_error = code;
    close(s);
    return kNoSocket;
  };
  if (timeoutMs < 1) {
    if (connect(s, reinterpret_cast<sockaddr *>(&peer), sizeof peer) != 0) {
      return fail(winsockCode(errno));
    }
    return s;
  }
  // A bounded connect: started without blocking, then waited for.
  int flags = fcntl(s, F_GETFL);
  if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0) return fail(winsockCode(errno));
  if (connect(s, reinterpret_cast<sockaddr *>(&peer), sizeof peer) != 0) {
    if (errno != EINPROGRESS) return fail(winsockCode(errno));
    int ready = waitSliced(s, POLLOUT, timeoutMs);
    if (ready == 0) return fail(winsockCode(ETIMEDOUT));
    if (ready < 0) return fail(last_socket_error);
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return fail(winsockCode(errno));
    if (error != 0) return fail(winsockCode(error));
  }
  if (fcntl(s, F_SETFL, flags) != 0) return fail(winsockCode(errno));
  return s;
}

int socketListenLoopback(int *port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return failed();
  struct sockaddr_in local {};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof local;
  if (bind(s, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
      listen(s, 8) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr *>(&local), &length) != 0) {
    failed();
    close(s);
    return kNoSocket;
  }
  *port = ntohs(local.sin_port);
  return s;
}

int socketAccept(int listener) {
  int s;
  do {
    s = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  } while (s < 0 && errno == EINTR);
  return s < 0 ? failed() : s;
}

int lastSocketError() { return last_socket_error; }
void setLastSocketError(int code) { last_socket_error = code; }

}  // namespace vz::platform
