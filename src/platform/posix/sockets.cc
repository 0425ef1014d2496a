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

// Written only through setLastSocketError. The calls of PosixSocketSystem return their code in the
// SocketResult and leave this value alone.
thread_local int last_socket_error = 0;

// The Winsock code of the errno of a failed call.
int winsockCode(int error) {
  // Errors without a line of their own keep their number on top of 10000, so errno 71 becomes
  // 10071 and stays recognizable.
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

// The failure of the call just made.
SocketResult failed() { return SocketResult::failure(winsockCode(errno)); }

// One poll for events (POLLIN: readable, POLLOUT: writable): 1 ready, 0
// time-out.
SocketResult pollFor(int socket, short events, int timeoutMs) {
  struct pollfd entry = {socket, events, 0};
  int ready = poll(&entry, 1, timeoutMs);
  if (ready < 0) return failed();
  // poll reports a descriptor that is not open as an event instead of failing. Hang-up and error
  // events count as ready, so the caller's next receive or send meets the real outcome.
  if (ready > 0 && (entry.revents & POLLNVAL) != 0) {
    return SocketResult::failure(winsockCode(ENOTSOCK));
  }
  return SocketResult::of(ready > 0 ? 1 : 0);
}

// While the thread watches a run's cancel flag (cancel.h), waits go in
// slices that look at the flag: a cancelled wait fails as interrupted.
// limitMs below 0 waits without limit. 1 ready, 0 time-out.
SocketResult waitSliced(int socket, short events, int limitMs) {
  int remaining = limitMs;
  // The flag is looked at before each slice, the first included, so a run that is already
  // cancelled never polls. If a slice were 100 ms, a limit of 250 would poll for 100, 100 and 50;
  // a limit of 0 polls once without waiting.
  for (;;) {
    if (cancelPending()) return SocketResult::failure(winsockCode(EINTR));
    int slice = limitMs >= 0 && remaining < kCancelSliceMs ? remaining : kCancelSliceMs;
    SocketResult ready = pollFor(socket, events, slice);
    // A signal is no cancellation: go round, look at the flag and poll again. The interrupted
    // slice is not taken off the limit.
    if (ready.error == winsockCode(EINTR)) continue;
    if (!ready.ok() || ready.value != 0) return ready;
    // The limit is tested first so that remaining is never counted down in a wait without limit.
    if (limitMs >= 0 && (remaining -= slice) <= 0) return SocketResult::of(0);
  }
}

// Threads that watch no flag get one poll for the whole time; with a negative timeoutMs it waits
// without limit.
SocketResult waitFor(int socket, short events, int timeoutMs) {
  if (socket < 0) {  // poll would ignore it and time out
    return SocketResult::failure(winsockCode(ENOTSOCK));
  }
  if (cancelWatched()) return waitSliced(socket, events, timeoutMs);
  return pollFor(socket, events, timeoutMs);
}

class PosixSocketSystem final : public SocketSystem {
 public:
  // BSD sockets need no set-up or clean-up for the process, unlike Winsock.
  bool start() override { return true; }
  void stop() override {}

  SocketResult receive(int socket, void *buffer, int n, bool peek) override {
    // recv alone would block without looking at the flag, so a watched thread enters it only once
    // poll reports something to read. A negative socket skips the wait, since poll would ignore
    // it, and fails in recv instead.
    if (cancelWatched() && socket >= 0) {
      SocketResult ready = waitSliced(socket, POLLIN, -1);
      if (!ready.ok()) return ready;
    }
    ssize_t count;
    do {
      count = recv(socket, buffer, static_cast<size_t>(n < 0 ? 0 : n),
                   peek ? MSG_PEEK : 0);
    } while (count < 0 && errno == EINTR);
    // A value of 0 for a stream means that the peer has finished sending. With peek the bytes stay
    // queued for the next call.
    return count < 0 ? failed() : SocketResult::of(static_cast<int>(count));
  }

  // May take fewer than n bytes; value says how many, and the caller sends the rest.
  SocketResult send(int socket, const void *buffer, int n) override {
    ssize_t count;
    do {
      // A closed peer is an error result, never a SIGPIPE.
      count = ::send(socket, buffer, static_cast<size_t>(n < 0 ? 0 : n),
                     MSG_NOSIGNAL);
    } while (count < 0 && errno == EINTR);
    return count < 0 ? failed() : SocketResult::of(static_cast<int>(count));
  }

  SocketResult waitReadable(int socket, int timeoutMs) override {
    return waitFor(socket, POLLIN, timeoutMs);
  }

  SocketResult waitWritable(int socket, int timeoutMs) override {
    return waitFor(socket, POLLOUT, timeoutMs);
  }

  // The number of bytes that can be read at once without blocking.
  SocketResult bytesWaiting(int socket) override {
    int count = 0;
    return ioctl(socket, FIONREAD, &count) != 0 ? failed() : SocketResult::of(count);
  }

  SocketResult close(int socket) override {
    return ::close(socket) != 0 ? failed() : SocketResult::of(0);
  }

  // Ends only the sending half: the peer reads an end of stream, while receive goes on working
  // here.
  SocketResult shutdownSend(int socket) override {
    return shutdown(socket, SHUT_WR) != 0 ? failed() : SocketResult::of(0);
  }

  // Takes a dotted IPv4 address, not a host name, and returns a connected, blocking socket that
  // the caller closes. A timeoutMs below 1 leaves the time to the system's own connect limit.
  SocketResult connect(const char *address, int port, int timeoutMs) override {
    struct sockaddr_in peer {};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address, &peer.sin_addr) != 1) {
      return SocketResult::failure(winsockCode(EINVAL));
    }
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return failed();
    // The code is passed in as an argument, so errno has been read before close can overwrite it.
    auto fail = [&](int code) {
      ::close(s);
      return SocketResult::failure(code);
    };
    auto *to = reinterpret_cast<sockaddr *>(&peer);
    if (timeoutMs < 1) {
      if (::connect(s, to, sizeof peer) != 0) return fail(winsockCode(errno));
      return SocketResult::of(s);
    }
    // A bounded connect: started without blocking, then waited for.
    int flags = fcntl(s, F_GETFL);
    if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0) return fail(winsockCode(errno));
    if (::connect(s, to, sizeof peer) != 0) {
      // EINPROGRESS only says that the attempt is under way; anything else has failed already. On
      // immediate success the wait is skipped.
      if (errno != EINPROGRESS) return fail(winsockCode(errno));
      SocketResult ready = waitSliced(s, POLLOUT, timeoutMs);
      if (!ready.ok()) return fail(ready.error);
      if (ready.value == 0) return fail(winsockCode(ETIMEDOUT));
      // The socket turns writable when the attempt ends, whether it worked or not. SO_ERROR tells
      // which: 0 for connected, or for instance ECONNREFUSED, returned as 10061.
      int error = 0;
      socklen_t length = sizeof error;
      if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return fail(winsockCode(errno));
      if (error != 0) return fail(winsockCode(error));
    }
    // Puts the original flags back, so later receives and sends block as on a socket from the
    // unbounded path.
    if (fcntl(s, F_SETFL, flags) != 0) return fail(winsockCode(errno));
    return SocketResult::of(s);
  }

  // The port in local stays 0, which lets the system pick a free one; getsockname then reads back
  // the choice. Bound to the loopback address, the listener is reachable from this machine only.
  SocketResult listenLoopback(int *port) override {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return failed();
    struct sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    if (bind(s, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
        listen(s, 8) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&local), &length) != 0) {
      // Taken before close, which may change errno.
      SocketResult failure = failed();
      ::close(s);
      return failure;
    }
    *port = ntohs(local.sin_port);
    return SocketResult::of(s);
  }

  // Blocks until a connection arrives and does not look at the cancel flag. The caller owns the
  // returned socket.
  SocketResult accept(int listener) override {
    int s;
    do {
      s = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    } while (s < 0 && errno == EINTR);
    return s < 0 ? failed() : SocketResult::of(s);
  }
};

}  // namespace

// One instance for the whole process, never deleted, so it outlives static objects that still use
// it at exit.
SocketSystem &systemSocketSystem() {
  static PosixSocketSystem *const system = new PosixSocketSystem;
  return *system;
}

int lastSocketError() { return last_socket_error; }
void setLastSocketError(int code) { last_socket_error = code; }

}  // namespace vz::platform
