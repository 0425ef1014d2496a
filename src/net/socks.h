// Connecting through a SOCKS version 4 server.
#ifndef VEZURU_NET_SOCKS_H
#define VEZURU_NET_SOCKS_H

#include <cstdint>
#include <string>

#include "net/net_result.h"

namespace vz {

// The CONNECT request for an IPv4 address given as "a.b.c.d": version 4,
// command 1, port and address in network order, userId and a NUL. An empty
// text when the address is not one.
std::string socksRequest(const std::string &address, int port, const std::string &userId);

// The user id a request carries: the calling thread's user name when it
// fits 63 characters, else empty.
std::string socksUserId();

// A socket to (host, port) through the SOCKS 4 server at (socksHost,
// socksPort): the target is resolved here, the server must grant the
// request (reply byte 90) within timeoutMs (below 1: no limit). kOk and
// *socket, or a connect result (the socket is then closed).
NetResult socksConnect(const char *socksHost, int socksPort, const char *host, int port,
                       std::int32_t timeoutMs, int *socket);

}  // namespace vz

#endif
