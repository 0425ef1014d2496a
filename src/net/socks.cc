// SOCKS 4: an 8-byte header and the user id out, an 8-byte reply back.
#include "net/socks.h"

#include <cstdlib>

#include "io/io_handle.h"
#include "net/connection.h"
#include "platform/net_resolve.h"
#include "platform/sockets.h"
#include "platform/system.h"

namespace vz {

namespace {

// Reaches a target through a SOCKS 4 server in a fixed order: resolve the target, build the
// request, connect to the server, send, and check the reply. Since the request is built before
// connecting, a target that cannot be resolved costs no socket. The socket belongs to socksConnect
// until the server grants the request, and the caller receives it only then.
constexpr unsigned char kSocksVersion = 4;
constexpr unsigned char kSocksConnect = 1;
constexpr unsigned char kSocksGranted = 90;
constexpr int kSocksReplySize = 8;
// The user name is asked for into a 64-byte buffer.
constexpr std::size_t kUserIdLimit = 63;

// The four bytes of "a.b.c.d" in order; false when it is not that.
bool addressBytes(const std::string &address, unsigned char bytes[4]) {
  const char *cursor = address.c_str();
  for (int i = 0; i < 4; ++i) {
    char *end = nullptr;
    long part = std::strtol(cursor, &end, 10);
    if (end == cursor || part < 0 || part > 255) return false;
    // The first three numbers must end in a dot and the last at the end of the text, so "1.2.3"
    // and "1.2.3.4.5" are both refused.
    if (*end != (i < 3 ? '.' : '\0')) return false;
    bytes[i] = static_cast<unsigned char>(part);
    // After the fourth number this points past the NUL, but the loop has ended and it is not read.
    cursor = end + 1;
  }
  return true;
}

bool sendAll(int socket, const std::string &bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // A send may take only part of the bytes, so the loop goes on from where the last one stopped.
    int count = platform::socketSend(socket, bytes.data() + sent,
                                     static_cast<int>(bytes.size() - sent));
    if (count < 1) return false;
    sent += static_cast<std::size_t>(count);
  }
  return true;
}

// Sends the request on a connected socket and checks the server's reply.
bool negotiate(int socket, const std::string &request, std::int32_t timeoutMs) {
  if (!sendAll(socket, request)) return false;
  // A timeout and a failed wait both count as a refusal.
  if (ioWaitReadable(socket, timeoutMs) != 1) return false;
  unsigned char reply[kSocksReplySize];
  if (platform::socketReceive(socket, reply, kSocksReplySize, false) != kSocksReplySize) {
    return false;
  }
  return reply[1] == kSocksGranted;
}

}  // namespace

std::string socksRequest(const std::string &address, int port, const std::string &userId) {
  unsigned char ip[4];
  if (!addressBytes(address, ip)) return std::string();
  std::string request;
  request += static_cast<char>(kSocksVersion);
  request += static_cast<char>(kSocksConnect);
  // High byte first: port 1080 is 0x0438 and goes out as 4, 56.
  request += static_cast<char>((port >> 8) & 0xFF);
  request += static_cast<char>(port & 0xFF);
  request.append(reinterpret_cast<const char *>(ip), 4);
  request += userId;
  // The NUL marks the end of the user id, so it is sent even when the id is empty; the request is
  // then 9 bytes long.
  request += '\0';
  return request;
}

std::string socksUserId() {
  std::string name = platform::userName();
  return name.size() <= kUserIdLimit ? name : std::string();
}

NetResult socksConnect(const char *socksHost, int socksPort, const char *host, int port,
                       std::int32_t timeoutMs, int *socket) {
  std::string address;
  int lookup = platform::lookupIpv4Address(host, &address);
  if (lookup != 0) return lookupFailureCode(lookup);
  std::string request = socksRequest(address, port, socksUserId());
  // Empty only when the address text was not four numbers.
  if (request.empty()) return NetResult::kConnectFailed;
  int server = platform::kNoSocket;
  NetResult result = connectDirect(socksHost, socksPort, &server, timeoutMs);
  if (result != NetResult::kOk) return result;
  // On refusal the caller's *socket is left as it was.
  if (!negotiate(server, request, timeoutMs)) {
    platform::socketClose(server);
    return NetResult::kConnectFailed;
  }
  *socket = server;
  return NetResult::kOk;
}

}  // namespace vz
