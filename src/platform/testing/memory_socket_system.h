// Sockets in memory, for unit tests and fuzzers: a connection is two
// buffers, so a fuzzer can hand an input to the HTTP reader as what a
// server sent, without a port or a system call. Never linked into the
// shipped library.
//
// It behaves as the POSIX backend does where the core can tell: a listener
// on 127.0.0.1 queues connects until they are accepted, a send goes whole
// into the peer's buffer (there is no limit, so a socket is always
// writable), a shut-down or closed peer reads as end of stream once its
// bytes are read, and a send to a closed peer fails as reset (10054).
// Blocking calls block until the peer acts; waits with a time-out wait that
// long. A run's cancel flag is not looked at. Sockets are its own numbers,
// good only while it is in place.
//
//   vz::platform::MemorySocketSystem sockets;  // in place until it goes
//   int s = sockets.openReceiving(reply.data(), reply.size());
//   ... the code under test reads s as a connection to a server ...
//   sockets.sent(s);                           // what it sent
//
// Threads: every call takes one lock (blocking ones wait on it), so any
// thread may call it; the REQUIRES of replaceSocketSystem hold for
// constructing and destroying one.
#ifndef VEZURU_PLATFORM_TESTING_MEMORY_SOCKET_SYSTEM_H
#define VEZURU_PLATFORM_TESTING_MEMORY_SOCKET_SYSTEM_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "platform/sockets.h"

namespace vz::platform {

class MemorySocketSystem final : public SocketSystem {
 public:
  // Takes the place of the socket library in place; the destructor puts it
  // back.
  MemorySocketSystem();
  ~MemorySocketSystem() override;
  MemorySocketSystem(const MemorySocketSystem &) = delete;
  MemorySocketSystem &operator=(const MemorySocketSystem &) = delete;

  // A connected socket whose peer has sent the n bytes at bytes and closed.
  // What is sent on it is kept (sent) and goes nowhere.
  int openReceiving(const void *bytes, std::size_t n);
  // Every byte sent on socket so far (empty once it is closed).
  std::string sent(int socket);

  bool start() override { return true; }
  void stop() override {}
  SocketResult receive(int socket, void *buffer, int n, bool peek) override;
  SocketResult send(int socket, const void *buffer, int n) override;
  SocketResult waitReadable(int socket, int timeoutMs) override;
  SocketResult waitWritable(int socket, int timeoutMs) override;
  SocketResult bytesWaiting(int socket) override;
  SocketResult close(int socket) override;
  SocketResult shutdownSend(int socket) override;
  SocketResult connect(const char *address, int port, int timeoutMs) override;
  SocketResult listenLoopback(int *port) override;
  SocketResult accept(int listener) override;

 private:
  // One end of a connection.
  struct Endpoint {
    std::string incoming;  // received, not yet read
    bool incomingEnded = false;
    int peer = kNoSocket;  // kNoSocket: none, or it has closed
    bool peerClosed = false;
    bool sendShut = false;
    std::string sent;
  };
  struct Listener {
    int port = 0;
    std::deque<int> pending;  // connected ends waiting for accept
  };

  Endpoint *endpoint(int socket);
  // The ends of a new connection; the first is given to the connector.
  std::pair<int, int> newConnection();
  // Ends the stream that socket's peer reads, and tells the peer it has
  // gone when gone.
  void endPeerStream(Endpoint &end, bool gone);
  // Waits until ready() or, with timeoutMs of 0 or more, that long: the
  // readiness (1 or 0).
  template <typename Ready>
  int waitUntil(std::unique_lock<std::mutex> &held, int timeoutMs, Ready ready);

  std::mutex lock_;
  std::condition_variable changed_;
  std::map<int, Endpoint> endpoints_;
  std::map<int, Listener> listeners_;
  int nextSocket_ = 1000;
  int nextPort_ = 40000;
  SocketSystem *replaced_;
};

}  // namespace vz::platform

#endif
