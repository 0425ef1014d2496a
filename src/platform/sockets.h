// TCP sockets: Windows Sockets 1.1 on Windows, BSD sockets on POSIX. A socket
// is an int on both (a Winsock SOCKET fits 32 bits on the 32-bit target);
// kNoSocket is the invalid one. Failing calls return -1 and leave a
// Winsock-style error code (10004 = interrupted, 10035 = would block,
// 10054 = reset, 10060 = timed out, 10061 = refused ...) as this thread's
// last socket error.
#ifndef VEZURU_PLATFORM_SOCKETS_H
#define VEZURU_PLATFORM_SOCKETS_H

namespace vz::platform {

constexpr int kNoSocket = -1;

// Starts Windows Sockets asking for version 1.1. True only when the call
// succeeded and granted exactly 1.1; otherwise nothing stays started. Each
// success is balanced by one socketsStop. POSIX: always true.
bool socketsStart();
void socketsStop();

// One recv; peek leaves the bytes in place. 0 when the peer closed.
int socketReceive(int socket, void *buffer, int n, bool peek);
// One send; its count may be short.
int socketSend(int socket, const void *buffer, int n);
// One select on the read set: 1 ready, 0 time-out, -1 error. REQUIRES
// timeoutMs >= 0.
int socketWaitReadable(int socket, int timeoutMs);
// The same on the write set: 1 when a send can go out, 0 time-out, -1 error.
int socketWaitWritable(int socket, int timeoutMs);
// Bytes waiting to be received (FIONREAD), or -1.
int socketBytesWaiting(int socket);
int socketClose(int socket);
// Ends the sending direction (the peer then reads end of stream).
int socketShutdownSend(int socket);

// A connected TCP socket to the dotted IPv4 address and port, or kNoSocket.
// With timeoutMs of 1 or more the connect gives up after that long (10060,
// timed out); below 1 it waits as long as the system does.
int socketConnect(const char *address, int port, int timeoutMs = 0);
// A socket listening on 127.0.0.1 at a port of the system's choice, stored
// in *port; kNoSocket on failure.
int socketListenLoopback(int *port);
// The next connection of listener, or kNoSocket.
int socketAccept(int listener);

// This thread's last socket error (WSAGetLastError / WSASetLastError).
int lastSocketError();
void setLastSocketError(int code);

}  // namespace vz::platform

#endif
