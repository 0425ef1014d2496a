/*
 * Carries bytes between socket numbers inside the process, with one mutex over two maps, one of
 * connection ends and one of listeners. A connect makes a linked pair of ends, queues one on the
 * listener and returns the other; a send appends to the peer's buffer, and a receive drains its
 * own. Changes that can make a waiting call ready notify a single condition variable, and a woken
 * call looks its socket up again, since another thread may have closed it meanwhile.
 */
#include "platform/testing/memory_socket_system.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace vz::platform {

namespace {

constexpr int kNotSocket = 10038;
constexpr int kInvalid = 10022;
constexpr int kNotConnected = 10057;
constexpr int kSentAfterShutdown = 10058;
constexpr int kReset = 10054;
constexpr int kRefused = 10061;

// True for a dotted IPv4 address: four numbers of 0 to 255.
bool isDottedAddress(const char *address) {
  int parts = 0;
  for (const char *c = address;; ++c) {
    int digits = 0;
    int value = 0;
    for (; *c >= '0' && *c <= '9'; ++c, ++digits) value = value * 10 + (*c - '0');
    if (digits == 0 || digits > 3 || value > 255) return false;
    if (++parts == 4) return *c == '\0';
    if (*c != '.') return false;
  }
}

}  // namespace

MemorySocketSystem::MemorySocketSystem() { replaced_ = replaceSocketSystem(this); }

// Instances can nest, each restoring the one it replaced, so they must go in reverse order of
// construction.
MemorySocketSystem::~MemorySocketSystem() { replaceSocketSystem(replaced_); }

// The caller holds the lock. The pointer stays good while other entries come and go, but not once
// this socket is erased, so look it up again after a wait.
MemorySocketSystem::Endpoint *MemorySocketSystem::endpoint(int socket) {
  auto found = endpoints_.find(socket);
  return found == endpoints_.end() ? nullptr : &found->second;
}

std::pair<int, int> MemorySocketSystem::newConnection() {
  int first = nextSocket_++;
  int second = nextSocket_++;
  endpoints_[first].peer = second;
  endpoints_[second].peer = first;
  return {first, second};
}

// Works from end's peer number, so call it before end is erased. Without gone the link stays, and
// the peer can still send the other way; with gone the link is cut and the peer's next send fails
// with kReset.
void MemorySocketSystem::endPeerStream(Endpoint &end, bool gone) {
  Endpoint *peer = endpoint(end.peer);
  if (peer == nullptr) return;
  peer->incomingEnded = true;
  if (gone) {
    peer->peer = kNoSocket;
    peer->peerClosed = true;
  }
  changed_.notify_all();
}

template <typename Ready>
int MemorySocketSystem::waitUntil(std::unique_lock<std::mutex> &held, int timeoutMs,
                                  Ready ready) {
  // The condition is tested before the first sleep, so a time-out of 0 is a plain poll and data
  // already there returns at once.
  if (timeoutMs < 0) {
    changed_.wait(held, ready);
    return 1;
  }
  return changed_.wait_for(held, std::chrono::milliseconds(timeoutMs), ready) ? 1 : 0;
}

// The end has no peer number, yet peerClosed stays false, so a send on it succeeds and is only
// recorded in sent.
int MemorySocketSystem::openReceiving(const void *bytes, std::size_t n) {
  std::lock_guard<std::mutex> held(lock_);
  int socket = nextSocket_++;
  Endpoint &end = endpoints_[socket];
  end.incoming.assign(static_cast<const char *>(bytes), n);
  end.incomingEnded = true;
  return socket;
}

std::string MemorySocketSystem::sent(int socket) {
  std::lock_guard<std::mutex> held(lock_);
  Endpoint *end = endpoint(socket);
  return end != nullptr ? end->sent : std::string();
}

SocketResult MemorySocketSystem::receive(int socket, void *buffer, int n, bool peek) {
  std::unique_lock<std::mutex> held(lock_);
  if (endpoint(socket) == nullptr) {
    return SocketResult::failure(listeners_.count(socket) != 0 ? kNotConnected : kNotSocket);
  }
  // The map's nodes stay put, but the end may be closed while this waits.
  waitUntil(held, -1, [&] {
    // A stream that has ended counts as ready, so a reader gets the remaining bytes first and then
    // a count of 0.
    Endpoint *end = endpoint(socket);
    return end == nullptr || !end->incoming.empty() || end->incomingEnded;
  });
  Endpoint *end = endpoint(socket);
  if (end == nullptr) return SocketResult::failure(kNotSocket);
  // With 10 bytes waiting and n of 4, this returns 4 and leaves 6, or all 10 when peeking. A
  // negative n counts as 0.
  int count = static_cast<int>(std::min<std::size_t>(n < 0 ? 0 : n, end->incoming.size()));
  std::memcpy(buffer, end->incoming.data(), static_cast<std::size_t>(count));
  if (!peek) end->incoming.erase(0, static_cast<std::size_t>(count));
  return SocketResult::of(count);
}

SocketResult MemorySocketSystem::send(int socket, const void *buffer, int n) {
  std::lock_guard<std::mutex> held(lock_);
  Endpoint *end = endpoint(socket);
  if (end == nullptr) {
    return SocketResult::failure(listeners_.count(socket) != 0 ? kNotConnected : kNotSocket);
  }
  // The socket's own shutdown is tested first, so it decides the error when the peer has closed as
  // well.
  if (end->sendShut) return SocketResult::failure(kSentAfterShutdown);
  if (end->peerClosed) return SocketResult::failure(kReset);
  std::size_t count = n < 0 ? 0 : static_cast<std::size_t>(n);
  end->sent.append(static_cast<const char *>(buffer), count);
  if (Endpoint *peer = endpoint(end->peer)) {
    peer->incoming.append(static_cast<const char *>(buffer), count);
    changed_.notify_all();
  }
  return SocketResult::of(static_cast<int>(count));
}

SocketResult MemorySocketSystem::waitReadable(int socket, int timeoutMs) {
  std::unique_lock<std::mutex> held(lock_);
  if (endpoint(socket) == nullptr && listeners_.count(socket) == 0) {
    return SocketResult::failure(kNotSocket);
  }
  return SocketResult::of(waitUntil(held, timeoutMs, [&] {
    // End of stream is readable too, because a receive would return 0 without blocking.
    if (Endpoint *end = endpoint(socket)) return !end->incoming.empty() || end->incomingEnded;
    auto listener = listeners_.find(socket);
    // A socket closed meanwhile is ready: the call made next fails.
    return listener == listeners_.end() || !listener->second.pending.empty();
  }));
}

SocketResult MemorySocketSystem::waitWritable(int socket, int) {
  std::lock_guard<std::mutex> held(lock_);
  if (endpoint(socket) == nullptr) {
    return SocketResult::failure(listeners_.count(socket) != 0 ? kNotConnected : kNotSocket);
  }
  return SocketResult::of(1);
}

SocketResult MemorySocketSystem::bytesWaiting(int socket) {
  std::lock_guard<std::mutex> held(lock_);
  if (listeners_.count(socket) != 0) return SocketResult::of(0);
  Endpoint *end = endpoint(socket);
  if (end == nullptr) return SocketResult::failure(kNotSocket);
  return SocketResult::of(static_cast<int>(end->incoming.size()));
}

SocketResult MemorySocketSystem::close(int socket) {
  std::lock_guard<std::mutex> held(lock_);
  auto listener = listeners_.find(socket);
  if (listener != listeners_.end()) {
    // Connects never accepted are dropped: their connectors read the end.
    for (int pending : listener->second.pending) {
      // A pending end's number is not handed out before accept, so nothing else would release it
      // when the listener goes.
      endPeerStream(endpoints_[pending], true);
      endpoints_.erase(pending);
    }
    listeners_.erase(listener);
    changed_.notify_all();
    return SocketResult::of(0);
  }
  Endpoint *end = endpoint(socket);
  if (end == nullptr) return SocketResult::failure(kNotSocket);
  endPeerStream(*end, true);
  endpoints_.erase(socket);
  // endPeerStream notifies only when there is a peer; this wakes calls waiting on the closed
  // socket itself.
  changed_.notify_all();
  return SocketResult::of(0);
}

SocketResult MemorySocketSystem::shutdownSend(int socket) {
  std::lock_guard<std::mutex> held(lock_);
  Endpoint *end = endpoint(socket);
  if (end == nullptr) {
    return SocketResult::failure(listeners_.count(socket) != 0 ? kNotConnected : kNotSocket);
  }
  end->sendShut = true;
  endPeerStream(*end, false);
  return SocketResult::of(0);
}

SocketResult MemorySocketSystem::connect(const char *address, int port, int) {
  std::lock_guard<std::mutex> held(lock_);
  if (!isDottedAddress(address)) return SocketResult::failure(kInvalid);
  if (std::strcmp(address, "127.0.0.1") != 0) return SocketResult::failure(kRefused);
  for (auto &[socket, listener] : listeners_) {
    if (listener.port != port) continue;
    auto [connector, acceptor] = newConnection();
    // The connection is complete before accept runs: the connector can send at once, and the bytes
    // wait in the queued end.
    listener.pending.push_back(acceptor);
    changed_.notify_all();
    return SocketResult::of(connector);
  }
  return SocketResult::failure(kRefused);
}

SocketResult MemorySocketSystem::listenLoopback(int *port) {
  std::lock_guard<std::mutex> held(lock_);
  int socket = nextSocket_++;
  // Each listener gets a port of its own, 40000 for the first and 40001 for the next, so connect
  // finds at most one match.
  listeners_[socket].port = nextPort_;
  *port = nextPort_++;
  return SocketResult::of(socket);
}

SocketResult MemorySocketSystem::accept(int listener) {
  std::unique_lock<std::mutex> held(lock_);
  if (listeners_.count(listener) == 0) {
    return SocketResult::failure(endpoint(listener) != nullptr ? kInvalid : kNotSocket);
  }
  waitUntil(held, -1, [&] {
    auto found = listeners_.find(listener);
    return found == listeners_.end() || !found->second.pending.empty();
  });
  // The listener may have been closed during the wait. Otherwise the queue is not empty, as the
  // lock has been held since the condition was tested.
  auto found = listeners_.find(listener);
  if (found == listeners_.end()) return SocketResult::failure(kNotSocket);
  int accepted = found->second.pending.front();
  found->second.pending.pop_front();
  return SocketResult::of(accepted);
}

}  // namespace vz::platform
