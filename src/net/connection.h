// One TCP connection to the transmitter or to a proxy, made directly or
// through a SOCKS 4 server, with the write handle, read handle and buffered
// reader that the HTTP client uses on it.
#ifndef VEZURU_NET_CONNECTION_H
#define VEZURU_NET_CONNECTION_H

#include <cstdint>
#include <string>

#include "net/net_result.h"

namespace vz {

struct IoHandle;
struct ReadBuffer;
struct SecurityState;

// Owned by the HttpRequest that uses it, or by the transport's idle list.
struct Connection {
  // nowMillis() when it last entered the idle list; 0 when never pooled.
  std::int64_t pooledAt;
  std::string host;  // as connected; with port the pool key
  int port;
  int socket;
  IoHandle *writeHandle;  // request heads and bodies go here
  IoHandle *readHandle;   // the same socket; the reply is read here
  ReadBuffer *reader;     // over readHandle
  // Body bytes of the current response not yet read; -1 when unknown.
  // Whatever takes them from the reader (the protocol reads the body
  // through it directly) counts: see connCountBody.
  std::int32_t remaining;
  std::int64_t bodyMark;  // the reader's rdRawConsumed when last counted
  SecurityState *sslSecurity;  // not owned; set: never pooled
  void *sslSession;            // from the security library's SSL init
  Connection *next;            // in the idle list
};

// A connected socket to (host, port): kOk and *socket, or a connect result
// (the socket is then closed). A connect still under way after timeoutMs
// (1 or more) gives kTimedOut.
NetResult connectDirect(const char *host, int port, int *socket, std::int32_t timeoutMs = 0);

// The result for a failed lookup with this Winsock code.
NetResult lookupFailureCode(int code);

// Wraps a connected socket in a new record with two handles with timeoutMs
// and a reader; null for lack of memory (the socket is closed).
Connection *connNew(const char *host, int port, int socket, std::int32_t timeoutMs,
                    SecurityState *sslSecurity);
// Closes the socket once (flushing an SSL session), ends the SSL session
// when there is one, and frees everything. Null is allowed.
void connClose(Connection *connection);

// Sets the body bytes still expected from here on (-1: unknown).
void connSetRemaining(Connection *connection, std::int32_t n);
// Lowers remaining by the bytes taken from the reader since the last
// count, down to 0 (a reader that read past the body has read it all).
void connCountBody(Connection *connection);
// Whether the body has been read to its end and nothing behind it waits,
// so that the next response starts at the next byte: a kept connection
// may then be reused.
bool connBodyComplete(Connection *connection);
// Bytes waiting in the socket, lowered to remaining when that is known and
// smaller; -1 when the socket cannot tell.
int connBodyAvailable(Connection *connection);
// Up to n body bytes through the reader, never past remaining; -1 once
// remaining is 0, or when the read fails.
int connReadBody(Connection *connection, void *buffer, int n);
// Reads and drops the body bytes that are already waiting. Returns 0.
int connDrain(Connection *connection);
// Reads and drops the rest of the body, waiting for it as any read does:
// true when it has been read to its end, false when its length is unknown
// or above limit (nothing is read then), or a read failed.
bool connSkipBody(Connection *connection, std::int32_t limit);

}  // namespace vz

#endif
