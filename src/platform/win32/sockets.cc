// Windows Sockets 1.1 (wsock32).
#include "platform/sockets.h"

#include <winsock.h>

#include "platform/cancel.h"

namespace vz::platform {

namespace {

SOCKET toSocket(int socket) {
  return static_cast<SOCKET>(static_cast<unsigned>(socket));
}

int fromSocket(SOCKET socket) {
  return socket == INVALID_SOCKET ? kNoSocket : static_cast<int>(socket);
}

// kConnected: writable (a connect under way has completed, or a send can
// go out), or failed.
enum class Readiness { kReadable, kConnected };

// One select: on the read set, or (for a connect under way) on the write
// and error sets. 1 ready, 0 time-out, -1 error; a connect that failed is
// -1 with its error as the last socket error.
int selectFor(int socket, Readiness what, int timeoutMs) {
  fd_set readable, writable, failed;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  fd_set *first = what == Readiness::kReadable ? &readable : &writable;
  FD_SET(toSocket(socket), first);
  if (what == Readiness::kConnected) FD_SET(toSocket(socket), &failed);
  struct timeval limit;
  limit.tv_sec = timeoutMs / 1000;
  limit.tv_usec = (timeoutMs % 1000) * 1000;
  int ready = select(socket + 1, what == Readiness::kReadable ? &readable : nullptr,
                     what == Readiness::kConnected ? &writable : nullptr,
                     what == Readiness::kConnected ? &failed : nullptr, &limit);
  if (ready < 0) return -1;
  if (ready > 0 && what == Readiness::kConnected && FD_ISSET(toSocket(socket), &failed)) {
    int error = 0;
    int length = sizeof error;
    getsockopt(toSocket(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &length);
    WSASetLastError(error != 0 ? error : WSAECONNREFUSED);
    return -1;
  }
  return ready;
}

int selectReadable(int socket, int timeoutMs) {
  return selectFor(socket, Readiness::kReadable, timeoutMs);
}

// While the thread watches a run's cancel flag (cancel.h), waits go in
// slices that look at the flag, since the blocking hook is not called by
// every stack: a cancelled wait fails as interrupted, as a cancelled
// blocking call does. limitMs below 0 waits without limit. 1 ready, 0
// time-out, -1 error.
int waitSliced(int socket, Readiness what, int limitMs) {
  int remaining = limitMs;
  for (;;) {
    if (cancelPending()) {
      WSASetLastError(WSAEINTR);
      return -1;
    }
    int slice = limitMs >= 0 && remaining < kCancelSliceMs ? remaining : kCancelSliceMs;
    int ready = selectFor(socket, what, slice);
    if (ready != 0) return ready;
    if (limitMs >= 0 && (remaining -= slice) <= 0) return 0;
  }
}

}  // namespace

bool socketsStart() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(1, 1), &data) != 0) return false;
  if (LOBYTE(data.wVersion) == 1 && HIBYTE(data.wVersion) == 1) return true;
  WSACleanup();
  return false;
}

void socketsStop() { WSACleanup(); }

int socketReceive(int socket, void *buffer, int n, bool peek) {
  if (cancelWatched() && waitSliced(socket, Readiness::kReadable, -1) < 0) return -1;
  return recv(toSocket(socket), static_cast<char *>(buffer), n,
              peek ? MSG_PEEK : 0);
}

int socketSend(int socket, const void *buffer, int n) {
  return send(toSocket(socket), static_cast<const char *>(buffer), n, 0);
}

int socketWaitReadable(int socket, int timeoutMs) {
  if (cancelWatched()) return waitSliced(socket, Readiness::kReadable, timeoutMs);
  return selectReadable(socket, timeoutMs);
}

int socketWaitWritable(int socket, int timeoutMs) {
  if (cancelWatched()) return waitSliced(socket, Readiness::kConnected, timeoutMs);
  return selectFor(socket, Readiness::kConnected, timeoutMs);
}

int socketBytesWaiting(int socket) {
  u_long count = 0;
  if (ioctlsocket(toSocket(socket), FIONREAD, &count) != 0) return -1;
  return static_cast<int>(count);
}

int socketClose(int socket) {
  return closesocket(toSocket(socket)) != 0 ? -1 : 0;
}

int socketShutdownSend(int socket) {
  return shutdown(toSocket(socket), 1) != 0 ? -1 : 0;  // SD_SEND
}

int socketConnect(const char *address, int port, int timeoutMs) {
  struct sockaddr_in peer {};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<u_short>(port));
  peer.sin_addr.s_addr = inet_addr(address);
  if (peer.sin_addr.s_addr == INADDR_NONE) {
    WSASetLastError(WSAEINVAL);
    return kNoSocket;
  }
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return kNoSocket;
  auto fail = [&](int error) {
    closesocket(s);
    WSASetLastError(error);
    return kNoSocket;
  };
  if (timeoutMs < 1) {
    if (connect(s, reinterpret_cast<sockaddr *>(&peer), sizeof peer) != 0) {
      return fail(WSAGetLastError());
    }
    return fromSocket(s);
  }
  // A bounded connect: started without blocking, then waited for.
  u_long nonBlocking = 1;
  if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) return fail(WSAGetLastError());
  if (connect(s, reinterpret_cast<sockaddr *>(&peer), sizeof peer) != 0) {
    if (WSAGetLastError() != WSAEWOULDBLOCK) return fail(WSAGetLastError());
    int ready = waitSliced(fromSocket(s), Readiness::kConnected, timeoutMs);
    if (ready == 0) return fail(WSAETIMEDOUT);
    if (ready < 0) return fail(WSAGetLastError());
  }
  nonBlocking = 0;
  if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) return fail(WSAGetLastError());
  return fromSocket(s);
}

int socketListenLoopback(int *port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return kNoSocket;
  struct sockaddr_in local {};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof local;
  if (bind(s, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
      listen(s, 8) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr *>(&local), &length) != 0) {
    int error = WSAGetLastError();
    closesocket(s);
    WSASetLastError(error);
    return kNoSocket;
  }
  *port = ntohs(local.sin_port);
  return fromSocket(s);
}

int socketAccept(int listener) {
  return fromSocket(accept(toSocket(listener), nullptr, nullptr));
}

int lastSocketError() { return WSAGetLastError(); }
void setLastSocketError(int code) { WSASetLastError(code); }

}  // namespace vz::platform
