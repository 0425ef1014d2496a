// A peer for the network tests: a thread that accepts connections on a
// loopback port and hands each, in turn, to the test's handler.
#ifndef VEZURU_TESTS_UNIT_NET_LOOPBACK_SERVER_H
#define VEZURU_TESTS_UNIT_NET_LOOPBACK_SERVER_H

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/sockets.h"

namespace vz::test {

inline void sendText(int socket, std::string_view text) {
  while (!text.empty()) {
    int sent = platform::socketSend(socket, text.data(), static_cast<int>(text.size()));
    if (sent < 1) return;
    text.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// Reads one request: the head up to its empty line and as many body bytes
// as its Content-length says. Empty when the peer closed first.
inline std::string readRequest(int socket) {
  std::string request;
  char c;
  while (request.find("\r\n\r\n") == std::string::npos) {
    if (platform::socketReceive(socket, &c, 1, false) != 1) return std::string();
    request += c;
  }
  std::string lower = request;
  for (char &l : lower) l = static_cast<char>(std::tolower(static_cast<unsigned char>(l)));
  std::size_t at = lower.find("content-length: ");
  if (at != std::string::npos) {
    long length = std::atol(request.c_str() + at + 16);
    for (long i = 0; i < length; ++i) {
      if (platform::socketReceive(socket, &c, 1, false) != 1) break;
      request += c;
    }
  }
  return request;
}

// Reads until the peer closes or n bytes have come.
inline std::string readBytes(int socket, std::size_t n) {
  std::string bytes;
  char c;
  while (bytes.size() < n && platform::socketReceive(socket, &c, 1, false) == 1) bytes += c;
  return bytes;
}

class LoopbackServer {
 public:
  // handler(socket, index of the connection); the socket is closed after it.
  using Handler = std::function<void(int socket, int index)>;

  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    // The server's own reference on the socket library, whatever the
    // transports of the test start and stop meanwhile.
    started_ = platform::socketsStart();
    listener_ = platform::socketListenLoopback(&port_);
    if (listener_ != platform::kNoSocket) thread_ = std::thread([this] { run(); });
  }
  ~LoopbackServer() {
    stopping_ = true;
    if (listener_ != platform::kNoSocket) {
      int wake = platform::socketConnect("127.0.0.1", port_);  // unblocks accept
      thread_.join();
      if (wake != platform::kNoSocket) platform::socketClose(wake);
      platform::socketClose(listener_);
    }
    if (started_) platform::socketsStop();
  }
  LoopbackServer(const LoopbackServer &) = delete;
  LoopbackServer &operator=(const LoopbackServer &) = delete;

  int port() const { return port_; }
  bool listening() const { return listener_ != platform::kNoSocket; }
  int accepted() const { return accepted_; }
  // Everything the handlers recorded, in order.
  std::vector<std::string> received() {
    std::lock_guard<std::mutex> hold(lock_);
    return received_;
  }
  void record(std::string text) {
    std::lock_guard<std::mutex> hold(lock_);
    received_.push_back(std::move(text));
  }

 private:
  void run() {
    for (int index = 0;; ++index) {
      int socket = platform::socketAccept(listener_);
      if (socket == platform::kNoSocket) return;
      if (stopping_) {
        platform::socketClose(socket);
        return;
      }
      ++accepted_;
      handler_(socket, index);
      platform::socketClose(socket);
    }
  }

  Handler handler_;
  bool started_ = false;
  int listener_ = platform::kNoSocket;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::mutex lock_;
  std::vector<std::string> received_;
  std::thread thread_;
};

}  // namespace vz::test

#endif
