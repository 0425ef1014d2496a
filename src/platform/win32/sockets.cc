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

// The failure of the Winsock call just made.
SocketResult failed() { return SocketResult::failure(WSAGetLastError()); }

// kConnected: writable (a connect under way has completed, or a send can
// go out), or failed.
enum class Readiness { kReadable, kConnected };

// One select: on the read set, or (for a connect under way) on the write
// and error sets. 1 ready, 0 time-out; a connect that failed gives its
// error.
SocketResult selectFor(int socket, Readiness what, int timeoutMs) {
  fd_set readable, writable, failedSet;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  FD_ZERO(&failedSet);
  fd_set *first = what == Readiness::kReadable ? &readable : &writable;
  FD_SET(toSocket(socket), first);
  if (what == Readiness::kConnected) FD_SET(toSocket(socket), &failedSet);
  struct timeval limit;
  limit.tv_sec = timeoutMs / 1000;
  limit.tv_usec = (timeoutMs % 1000) * 1000;
  int ready = select(socket + 1, what == Readiness::kReadable ? &readable : nullptr,
                     what == Readiness::kConnected ? &writable : nullptr,
                     what == Readiness::kConnected ? &failedSet : nullptr, &limit);
  if (ready < 0) return failed();
  if (ready > 0 && what == Readiness::kConnected && FD_ISSET(toSocket(socket), &failedSet)) {
    int error = 0;
    int length = sizeof error;
    getsockopt(toSocket(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &length);
    return SocketResult::failure(error != 0 ? error : WSAECONNREFUSED);
  }
  return SocketResult::of(ready);
}

// While the thread watches a run's cancel flag (cancel.h), waits go in
// slices that look at the flag, since the blocking hook is not called by
// every stack: a cancelled wait fails as interrupted, as a cancelled
// blocking call does. limitMs below 0 waits without limit. 1 ready, 0
// time-out.
SocketResult waitSliced(int socket, Readiness what, int limitMs) {
  int remaining = limitMs;
  for (;;) {
    if (cancelPending()) return SocketResult::failure(WSAEINTR);
    int slice = limitMs >= 0 && remaining < kCancelSliceMs ? remaining : kCancelSliceMs;
    SocketResult ready = selectFor(socket, what, slice);
    if (!ready.ok() || ready.value != 0) return ready;
    if (limitMs >= 0 && (remaining -= slice) <= 0) return SocketResult::of(0);
  }
}

SocketResult waitFor(int socket, Readiness what, int timeoutMs) {
  if (cancelWatched()) return waitSliced(socket, what, timeoutMs);
  return selectFor(socket, what, timeoutMs);
}

// A count, or the failure of the call that gave SOCKET_ERROR.
SocketResult counted(int count) { return count < 0 ? failed() : SocketResult::of(count); }

class Win32SocketSystem final : public SocketSystem {
 public:
  bool start() override {
    WSADATA data;
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0) return false;
    if (LOBYTE(data.wVersion) == 1 && HIBYTE(data.wVersion) == 1) return true;
    WSACleanup();
    return false;
  }

  void stop() override { WSACleanup(); }

  SocketResult receive(int socket, void *buffer, int n, bool peek) override {
    if (cancelWatched()) {
      SocketResult ready = waitSliced(socket, Readiness::kReadable, -1);
      if (!ready.ok()) return ready;
    }
    return counted(recv(toSocket(socket), static_cast<char *>(buffer), n,
                        peek ? MSG_PEEK : 0));
  }

  SocketResult send(int socket, const void *buffer, int n) override {
    return counted(::send(toSocket(socket), static_cast<const char *>(buffer), n, 0));
  }

  SocketResult waitReadable(int socket, int timeoutMs) override {
    return waitFor(socket, Readiness::kReadable, timeoutMs);
  }

  SocketResult waitWritable(int socket, int timeoutMs) override {
    return waitFor(socket, Readiness::kConnected, timeoutMs);
  }

  SocketResult bytesWaiting(int socket) override {
    u_long count = 0;
    if (ioctlsocket(toSocket(socket), FIONREAD, &count) != 0) return failed();
    return SocketResult::of(static_cast<int>(count));
  }

  SocketResult close(int socket) override {
    return closesocket(toSocket(socket)) != 0 ? failed() : SocketResult::of(0);
  }

  SocketResult shutdownSend(int socket) override {
    return shutdown(toSocket(socket), 1) != 0 ? failed() : SocketResult::of(0);  // SD_SEND
  }

  SocketResult connect(const char *address, int port, int timeoutMs) override {
    struct sockaddr_in peer {};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<u_short>(port));
    peer.sin_addr.s_addr = inet_addr(address);
    if (peer.sin_addr.s_addr == INADDR_NONE) return SocketResult::failure(WSAEINVAL);
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) return failed();
    auto fail = [&](int error) {
      closesocket(s);
      return SocketResult::failure(error);
    };
    auto *to = reinterpret_cast<sockaddr *>(&peer);
    if (timeoutMs < 1) {
      if (::connect(s, to, sizeof peer) != 0) return fail(WSAGetLastError());
      return SocketResult::of(fromSocket(s));
    }
    // A bounded connect: started without blocking, then waited for.
    u_long nonBlocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) return fail(WSAGetLastError());
    if (::connect(s, to, sizeof peer) != 0) {
      if (WSAGetLastError() != WSAEWOULDBLOCK) return fail(WSAGetLastError());
      SocketResult ready = waitSliced(fromSocket(s), Readiness::kConnected, timeoutMs);
      if (!ready.ok()) return fail(ready.error);
      if (ready.value == 0) return fail(WSAETIMEDOUT);
    }
    nonBlocking = 0;
    if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) return fail(WSAGetLastError());
    return SocketResult::of(fromSocket(s));
  }

  SocketResult listenLoopback(int *port) override {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) return failed();
    struct sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof local;
    if (bind(s, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
        listen(s, 8) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&local), &length) != 0) {
      SocketResult failure = failed();
      closesocket(s);
      return failure;
    }
    *port = ntohs(local.sin_port);
    return SocketResult::of(fromSocket(s));
  }

  SocketResult accept(int listener) override {
    SOCKET s = ::accept(toSocket(listener), nullptr, nullptr);
    return s == INVALID_SOCKET ? failed() : SocketResult::of(fromSocket(s));
  }
};

}  // namespace

SocketSystem &systemSocketSystem() {
  static Win32SocketSystem *const system = new Win32SocketSystem;
  return *system;
}

int lastSocketError() { return WSAGetLastError(); }
void setLastSocketError(int code) { WSASetLastError(code); }

}  // namespace vz::platform
