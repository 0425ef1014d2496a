// An HTTP response comes from the network: any server (or anything that
// sits between) can send any bytes. The input's first byte picks direct or
// through the proxy; the rest is what the "server" sends before closing.
// The connection is in memory (platform/testing/memory_socket_system.h):
// no port, no system call, nothing that can fail however long the run.
#include <cstddef>
#include <cstdint>

#include "net/connection.h"
#include "net/http_request.h"
#include "net/transport.h"
#include "platform/testing/memory_socket_system.h"

namespace {

struct Peer {
  vz::Transport *direct;
  vz::Transport *proxied;
  int port;
};

vz::platform::MemorySocketSystem sockets;

Peer &peer() {
  static Peer peer = [] {
    Peer p{};
    p.direct = vz::transportCreate("fuzz", nullptr, nullptr, nullptr, 1000, nullptr);
    p.proxied = vz::transportCreate("fuzz", "127.0.0.1:3128", nullptr, nullptr, 1000, nullptr);
    p.port = 8080;
    return p;
  }();
  return peer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1) return 0;
  Peer &p = peer();
  int client = sockets.openReceiving(data + 1, size - 1);

  vz::Transport *transport = (data[0] & 1) != 0 ? p.proxied : p.direct;
  vz::HttpRequest *request = vz::httpCreateRequest(transport, "127.0.0.1", p.port, "x");
  request->connection = vz::connNew("127.0.0.1", p.port, client, 1000, nullptr);
  int status = 0;
  if (vz::httpReadResponse(request, &status) == vz::NetResult::kOk && request->connection != nullptr) {
    char body[512];
    while (vz::connReadBody(request->connection, body, sizeof body) > 0) {
    }
  }
  vz::httpDropConnection(request);
  vz::httpEndRequest(request);
  // A held challenge would make every later 407 fail at once.
  vz::proxyAuthDropChallenge(&p.proxied->proxyAuth);
  return 0;
}
