// Direct connects, the connection record and its body-length functions.
#include "net/connection.h"

#include <cstdlib>
#include <new>
#include <string>

#include "io/io_handle.h"
#include "io/read_buffer.h"
#include "platform/net_resolve.h"
#include "platform/sockets.h"
#include "security_binding/security_library.h"
#include "util/text.h"

namespace vz {

namespace {

constexpr int kConnectTimedOut = 10060;
constexpr int kDrainPiece = 4096;

}  // namespace

NetResult lookupFailureCode(int code) {
  // An interrupted lookup is tested first, so that it gives kCancelled rather than a connect
  // failure.
  if (code == kSocketErrorInterrupted) return NetResult::kCancelled;
  if (code >= platform::kLookupHostNotFound && code <= platform::kLookupNoData) {
    return NetResult::kNameNotFound;
  }
  return NetResult::kConnectFailed;
}

// *socket is written only on kOk; on a failure the caller's variable keeps its old value.
NetResult connectDirect(const char *host, int port, int *socket, std::int32_t timeoutMs) {
  std::string address;
  int lookup = platform::lookupIpv4Address(host, &address);
  if (lookup != 0) return lookupFailureCode(lookup);
  int connected = platform::socketConnect(address.c_str(), port, timeoutMs);
  if (connected == platform::kNoSocket) {
    // The error code is read straight after the failed connect, before another socket call can
    // replace it.
    int code = platform::lastSocketError();
    if (code == kSocketErrorInterrupted) return NetResult::kCancelled;
    return code == kConnectTimedOut ? NetResult::kTimedOut : NetResult::kConnectFailed;
  }
  *socket = connected;
  return NetResult::kOk;
}

Connection *connNew(const char *host, int port, int socket, std::int32_t timeoutMs,
                    SecurityState *sslSecurity) {
  // The braces zero every plain field: connClose relies on a null sslSession here, and
  // httpConnectionWasPooled on pooledAt being 0.
  Connection *connection = new (std::nothrow) Connection{};
  if (connection == nullptr) {
    platform::socketClose(socket);
    return nullptr;
  }
  connection->host = host;
  connection->port = port;
  connection->socket = socket;
  connection->writeHandle = ioOpenSocket(socket, timeoutMs);
  connection->readHandle = ioOpenSocket(socket, timeoutMs);
  connection->reader =
      connection->readHandle != nullptr ? rdNew(connection->readHandle) : nullptr;
  connection->remaining = -1;
  connection->sslSecurity = sslSecurity;
  // From here connClose does the cleanup, and it copes with a half-built record: without a write
  // handle it closes the socket itself.
  if (connection->writeHandle == nullptr || connection->reader == nullptr) {
    connClose(connection);
    return nullptr;
  }
  return connection;
}

void connClose(Connection *connection) {
  if (connection == nullptr) return;
  // The write handle owns the socket: closing it flushes an SSL session and
  // closes the socket; the read handle is then only released.
  if (connection->writeHandle != nullptr) {
    ioClose(connection->writeHandle);
  } else {
    platform::socketClose(connection->socket);
  }
  if (connection->reader != nullptr) rdFree(connection->reader);
  ioRelease(connection->readHandle);
  // The session is ended only after the write handle is closed, since that close still flushes
  // through it.
  if (connection->sslSession != nullptr && connection->sslSecurity != nullptr) {
    SslTermRecord record{&connection->sslSession};
    connection->sslSecurity->entry.sslTerm(&record);
  }
  delete connection;
}

void connSetRemaining(Connection *connection, std::int32_t n) {
  connection->remaining = n;
  // Moving the mark here keeps bytes read earlier, such as the response head, from being counted
  // against this body.
  connection->bodyMark = rdRawConsumed(connection->reader);
}

void connCountBody(Connection *connection) {
  std::int64_t consumed = rdRawConsumed(connection->reader);
  std::int64_t taken = consumed - connection->bodyMark;
  // The mark moves even when the length is unknown, so that no byte is counted twice.
  connection->bodyMark = consumed;
  if (connection->remaining < 0) return;
  // With remaining 100 and 40 bytes taken, 60 are left; if 160 more are then taken, the result is
  // 0, not -100. The cast is reached only when taken is below remaining, so it fits in 32 bits.
  connection->remaining =
      taken >= connection->remaining ? 0 : connection->remaining - static_cast<std::int32_t>(taken);
}

bool connBodyComplete(Connection *connection) {
  connCountBody(connection);
  ReadBuffer *reader = connection->reader;
  // Inside an inflate section the reader stands in the middle of the body.
  if (connection->remaining != 0 || reader->inflating) return false;
  // A negative ioAvailable also fails this test, so a socket that cannot tell is not reused.
  return reader->filled == reader->pos && ioAvailable(connection->readHandle) == 0;
}

int connBodyAvailable(Connection *connection) {
  connCountBody(connection);
  int available = ioAvailable(connection->readHandle);
  if (available < 0) return available;
  // Body bytes that the reader already holds wait just as well as those in
  // the socket; leaving them would start the next response on a kept
  // connection in the middle of this body.
  available += connection->reader->filled - connection->reader->pos;
  // With 1000 bytes in the socket, 50 in the reader and 300 remaining, the answer is 300.
  if (connection->remaining >= 0 && connection->remaining < available) {
    available = connection->remaining;
  }
  return available;
}

int connReadBody(Connection *connection, void *buffer, int n) {
  // Counted before the read because others may have taken bytes from the reader directly, and
  // again after it so that remaining is current on return.
  connCountBody(connection);
  if (connection->remaining < 0) return rdRead(connection->reader, buffer, n);
  if (connection->remaining == 0) return -1;
  int count = rdRead(connection->reader, buffer,
                     n < connection->remaining ? n : connection->remaining);
  connCountBody(connection);
  return count;
}

int connDrain(Connection *connection) {
  // The amount is fixed once, so bytes arriving during the loop do not prolong it: 10000 waiting
  // go as 4096, 4096 and 1808. A failed read just ends it; httpEndRequest then asks
  // connBodyComplete whether the connection can be kept.
  int left = connBodyAvailable(connection);
  char piece[kDrainPiece];
  while (left > 0) {
    int count = connReadBody(connection, piece, left < kDrainPiece ? left : kDrainPiece);
    if (count <= 0) break;
    left -= count;
  }
  return 0;
}

bool connSkipBody(Connection *connection, std::int32_t limit) {
  connCountBody(connection);
  if (connection->remaining < 0 || connection->remaining > limit) return false;
  char piece[kDrainPiece];
  while (connection->remaining > 0) {
    // A full piece can be asked for each time, as connReadBody lowers it to remaining. A read of 0
    // bytes counts as failure, which keeps the loop from spinning.
    if (connReadBody(connection, piece, kDrainPiece) <= 0) return false;
  }
  return true;
}

}  // namespace vz
