// The current socket library, and the core's calls forwarded to it.
#include "platform/sockets.h"

#include <atomic>

namespace vz::platform {

namespace {

// Null stands for the platform's own library, so nothing has to be installed before the first
// call.
std::atomic<SocketSystem *> current{nullptr};

// The value of a call; a failure also becomes the thread's last error.
int reported(SocketResult result) {
  // A success leaves the last error as it was, so it means something only after a call that
  // failed.
  if (!result.ok()) setLastSocketError(result.error);
  return result.value;
}

}  // namespace

SocketSystem &socketSystem() {
  // Loaded once, so the test and the use see the same pointer. The acquire pairs with the exchange
  // in replaceSocketSystem(): a thread that sees the pointer also sees the object behind it built.
  SocketSystem *replacement = current.load(std::memory_order_acquire);
  return replacement != nullptr ? *replacement : systemSocketSystem();
}

SocketSystem *replaceSocketSystem(SocketSystem *replacement) {
  SocketSystem *previous = current.exchange(replacement, std::memory_order_acq_rel);
  // Never null, so the result can be handed back later to restore the earlier state, even when
  // that was the platform's own library.
  return previous != nullptr ? previous : &systemSocketSystem();
}

// These two do not pass through reported(), so they set no last error here.
bool socketsStart() { return socketSystem().start(); }
void socketsStop() { socketSystem().stop(); }

int socketReceive(int socket, void *buffer, int n, bool peek) {
  return reported(socketSystem().receive(socket, buffer, n, peek));
}
int socketSend(int socket, const void *buffer, int n) {
  return reported(socketSystem().send(socket, buffer, n));
}
int socketWaitReadable(int socket, int timeoutMs) {
  return reported(socketSystem().waitReadable(socket, timeoutMs));
}
int socketWaitWritable(int socket, int timeoutMs) {
  return reported(socketSystem().waitWritable(socket, timeoutMs));
}
int socketBytesWaiting(int socket) { return reported(socketSystem().bytesWaiting(socket)); }
int socketClose(int socket) { return reported(socketSystem().close(socket)); }
int socketShutdownSend(int socket) { return reported(socketSystem().shutdownSend(socket)); }
int socketConnect(const char *address, int port, int timeoutMs) {
  return reported(socketSystem().connect(address, port, timeoutMs));
}
int socketListenLoopback(int *port) { return reported(socketSystem().listenLoopback(port)); }
int socketAccept(int listener) { return reported(socketSystem().accept(listener)); }

}  // namespace vz::platform
