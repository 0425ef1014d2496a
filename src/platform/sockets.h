// TCP sockets: Windows Sockets 1.1 on Windows, BSD sockets on POSIX. A socket
// is an int on both (a Winsock SOCKET fits 32 bits on the 32-bit target);
// kNoSocket is the invalid one. Errors are Winsock-style codes (10004 =
// interrupted, 10035 = would block, 10054 = reset, 10060 = timed out, 10061
// = refused ...) on every platform.
//
// Every call goes through one SocketSystem: the platform's own (the posix or
// win32 backend) unless a test or fuzzer has put another in its place (an
// in-memory one). The free functions below are the core's way in: they
// forward to socketSystem(), and a failing one returns -1 (or kNoSocket)
// and leaves the error as this thread's last socket error.
#ifndef VEZURU_PLATFORM_SOCKETS_H
#define VEZURU_PLATFORM_SOCKETS_H

namespace vz::platform {

constexpr int kNoSocket = -1;

// What one socket call gave: on success the count, the readiness (1 ready,
// 0 time-out) or the new socket, and no error; on failure a value of -1 (or
// kNoSocket) and the Winsock-style code.
struct SocketResult {
  int value = 0;
  int error = 0;

  bool ok() const { return error == 0; }
  static SocketResult of(int value) { return SocketResult{value, 0}; }
  static SocketResult failure(int code) { return SocketResult{-1, code}; }
};

// The operations the core needs of a socket library.
//
// Threads: the posix and win32 backends may be called from any thread;
// other implementations say what they allow. Waits that a run's cancel
// flag can stop (cancel.h) are the backend's business.
class SocketSystem {
 public:
  virtual ~SocketSystem() = default;

  // Starts the library asking for version 1.1. True only when the call
  // succeeded and granted exactly 1.1; otherwise nothing stays started. Each
  // success is balanced by one stop.
  virtual bool start() = 0;
  virtual void stop() = 0;

  // One recv; peek leaves the bytes in place. 0 when the peer closed.
  virtual SocketResult receive(int socket, void *buffer, int n, bool peek) = 0;
  // One send; its count may be short.
  virtual SocketResult send(int socket, const void *buffer, int n) = 0;
  // Waits until socket is readable: 1 ready, 0 time-out. REQUIRES
  // timeoutMs >= 0.
  virtual SocketResult waitReadable(int socket, int timeoutMs) = 0;
  // The same for room to send.
  virtual SocketResult waitWritable(int socket, int timeoutMs) = 0;
  // Bytes waiting to be received (FIONREAD).
  virtual SocketResult bytesWaiting(int socket) = 0;
  virtual SocketResult close(int socket) = 0;
  // Ends the sending direction (the peer then reads end of stream).
  virtual SocketResult shutdownSend(int socket) = 0;

  // A connected TCP socket to the dotted IPv4 address and port. With
  // timeoutMs of 1 or more the connect gives up after that long (10060,
  // timed out); below 1 it waits as long as the system does.
  virtual SocketResult connect(const char *address, int port, int timeoutMs) = 0;
  // A socket listening on 127.0.0.1 at a port of the system's choice,
  // stored in *port.
  virtual SocketResult listenLoopback(int *port) = 0;
  // The next connection of listener.
  virtual SocketResult accept(int listener) = 0;
};

// The platform's own socket library (one per process, never destroyed).
SocketSystem &systemSocketSystem();
// The socket library every call below goes through.
SocketSystem &socketSystem();
// Puts replacement (null: the platform's own) in place and returns the one
// it replaces. For tests and fuzzers only; the library never calls it.
// REQUIRES: no context is open and no other thread uses sockets while it
// runs; replacement stays alive until it is replaced in turn; a socket is
// used only with the library that made it.
SocketSystem *replaceSocketSystem(SocketSystem *replacement);

// --- The core's calls, each forwarded to socketSystem() -------------------

// POSIX: always true.
bool socketsStart();
void socketsStop();

int socketReceive(int socket, void *buffer, int n, bool peek);
int socketSend(int socket, const void *buffer, int n);
// 1 ready, 0 time-out, -1 error. REQUIRES timeoutMs >= 0.
int socketWaitReadable(int socket, int timeoutMs);
int socketWaitWritable(int socket, int timeoutMs);
int socketBytesWaiting(int socket);
int socketClose(int socket);
int socketShutdownSend(int socket);
int socketConnect(const char *address, int port, int timeoutMs = 0);
int socketListenLoopback(int *port);
int socketAccept(int listener);

// This thread's last socket error (WSAGetLastError / WSASetLastError).
int lastSocketError();
void setLastSocketError(int code);

}  // namespace vz::platform

#endif
