// IoHandle: the one record through which every byte of a channel file, a
// plain TCP connection or an SSL session is read and written. Buffered
// writers and readers sit on top; a handle does no buffering of its own.
//
// Results are 32-bit signed integers; -3 always means "not supported for the
// handle's kind". End of stream is -1 from ioRead on every kind, never 0.
//
// Opening files: use openRead / openWrite / openUpdate of
// "store/file_utils.h" to get a descriptor, then ioOpenFile(descriptor):
//
//   int fd = openRead(path);            // -1 when it cannot be opened
//   if (fd < 0) { ...report... }
//   IoHandle *in = ioOpenFile(fd);      // the handle now owns fd
//   ... ioRead(in, buffer, n) ...       // -1 at end of file
//   ioClose(in);                        // closes fd, frees (a file is not
//                                       // committed: its writer does that)
//
// Threads: a handle is used by one thread at a time; nothing here locks.
#ifndef VEZURU_IO_IO_HANDLE_H
#define VEZURU_IO_IO_HANDLE_H

#include <cstdint>
#include <memory>

namespace vz {

struct SecurityState;

// Handle kinds. Any other value makes every operation fail (see below).
constexpr std::uint32_t IO_FILE = 1;
constexpr std::uint32_t IO_SOCKET = 2;
constexpr std::uint32_t IO_SSL = 3;

// Results of the SSL I/O callbacks, as the security library receives them.
constexpr int kSslCallbackOk = 0;
constexpr int kSslCallbackIoFailure = -6992;
constexpr int kSslCallbackNotSsl = -6995;

// The Winsock error of a blocking call that was cancelled (WSAEINTR).
constexpr int kSocketErrorInterrupted = 10004;

// Present only while a handle is of kind IO_SSL; owned by the handle.
struct SslAttachment {
  SecurityState *security;  // not owned: the context's binding
  void *session;            // from vlm_native_SSLInit; not owned
  std::uint32_t firstRead;  // 1 from ioStartSsl until the first receive
                            // callback has run
};

// Heap record owned by whoever opened it; ioClose frees it.
struct IoHandle {
  std::uint32_t kind;
  // A runtime file descriptor for IO_FILE; the socket for IO_SOCKET and
  // IO_SSL. Two handles may share one socket (a read and a write handle of
  // a connection): the connection closes the socket once, so such handles
  // are released with ioRelease, not ioClose.
  int descriptor;
  // Receive time-out in ms; 0 for files; below 1 waits without limit. It
  // bounds every wait of the handle for input (reads, the end test, the SSL
  // receive callback), and it is a progress time-out: the waits add up
  // until kProgressBytes have come, so a peer that drips bytes runs out of
  // time like a silent one. Once it has run out, every wait fails at once
  // until ioRestartWait gives the full time again (a new reply).
  std::int32_t timeoutMs;
  SslAttachment *ssl;
  std::int32_t waitedMs = 0;       // waited since the last progress
  std::int32_t bytesSinceWait = 0; // received since then
};

// The bytes that count as progress, resetting the time waited.
constexpr std::int32_t kProgressBytes = 1024;

// Creation fails only for lack of memory (null). The handle takes over the
// descriptor or socket: ioClose closes it.
IoHandle *ioOpenFile(int fd);
IoHandle *ioOpenSocket(int socket, std::int32_t timeoutMs);

// IO_FILE: the descriptor's read; 0 (end of file) becomes -1.
// IO_SOCKET: waits for input for what is left of timeoutMs (not ready gives
// -1 without a receive), then one recv; 0 (peer closed) becomes -1.
// IO_SSL: one vlm_native_SSLRead; failure -1, else the count.
int ioRead(IoHandle *h, void *buffer, int n);
// IO_FILE: the descriptor's write. IO_SOCKET: one send (possibly short),
// after waiting up to timeoutMs for room to send (-1 when none came).
// IO_SSL: vlm_native_SSLWrite; failure -1, else the count written.
int ioWrite(IoHandle *h, const void *buffer, int n);
// IO_FILE only: seek to offset from the start; the new position or -1.
int ioSeek(IoHandle *h, std::int32_t offset);
// IO_FILE: forces the data to disk. IO_SOCKET: 0. IO_SSL: the SSL flush.
int ioCommit(IoHandle *h);
// IO_FILE: length minus position. IO_SOCKET: bytes waiting (FIONREAD).
// -1 when the system call fails; -3 for IO_SSL.
int ioAvailable(IoHandle *h);
// 1 at end, 0 before it, -3 on failure. On sockets (plain or SSL) this peeks
// one byte, waiting for data as a read does, and leaves it in place: 1 when
// the peer closed; -3 when nothing came in time.
int ioAtEnd(IoHandle *h);
// Gives a socket handle its whole time-out again: a new reply is waited for.
void ioRestartWait(IoHandle *h);
// IO_FILE: sets errno and the last socket error to code. Sockets: the last
// socket error. Other kinds: nothing.
void ioSetError(IoHandle *h, int code);
// Sockets: 1 when the last socket error of this thread is 10004 (the
// blocking call was cancelled), else 0. IO_FILE: 0. Other kinds: -3.
int ioWasInterrupted(IoHandle *h);
// Commits a socket (flushing SSL), closes the descriptor or socket
// (dropping an SSL attachment), frees the handle. Null is allowed. A file is
// not committed: most are only read, and a writer makes its files durable
// (platform::commitWrittenFiles) before an index or record names them.
void ioClose(IoHandle *h);
struct IoHandleCloser {
  void operator()(IoHandle *h) const { ioClose(h); }
};
using UniqueIoHandle = std::unique_ptr<IoHandle, IoHandleCloser>;
// Commits a socket (flushing SSL), drops the attachment and frees the
// handle, leaving the socket or descriptor open for its owner. Null is
// allowed.
void ioRelease(IoHandle *h);

// IO_SOCKET: attaches {security, session, firstRead 1}, kind becomes IO_SSL,
// 0. IO_SSL: 0, nothing changes. IO_FILE and other kinds: -1.
// REQUIRES: security outlives the attachment.
int ioStartSsl(IoHandle *h, SecurityState *security, void *session);
// IO_SSL: frees the attachment, kind becomes IO_SOCKET, 0. IO_FILE and
// IO_SOCKET: 0. Other kinds: -1.
int ioStopSsl(IoHandle *h);
// 1 for IO_SSL, else 0.
int ioIsSsl(IoHandle *h);

// Reads h one byte at a time into a line of at most 1023 bytes. CR LF ends
// the line and is dropped; a lone CR stays with the byte after it; a lone LF
// is an ordinary byte. A failed read before any byte returns that read's
// result and no line; after some bytes, they form the line. A longer line is
// cut: its first 1023 bytes are the line and the rest of it is read and
// dropped up to its CR LF; a line not ended within 64 KiB is no line: -1.
// On success *line is a new NUL-terminated text (free with std::free) and
// the result is 0.
int ioReadLine(IoHandle *h, char **line);

// A time-out below 1 returns 1 at once. Otherwise waits until the socket is
// readable: 1 ready, 0 time-out, -1 error.
int ioWaitReadable(int socket, std::int32_t timeoutMs);

// Milliseconds since 1970 (seconds * 1000 + milliseconds).
std::int64_t nowMillis();

// Starts the socket library asking for Windows Sockets 1.1: 0 when exactly
// 1.1 was granted, else -1 (and nothing stays started). Each successful
// start is balanced by one ioStopSockets. POSIX has nothing to start: 0.
int ioStartSockets();
void ioStopSockets();

// The I/O callbacks given to vlm_native_SSLInit; the security library calls
// them with the handle given to vlm_native_DoSSLHandShake.
// Send: sends all length bytes; *count gets the number sent; 0 when all were
// sent, else -6992.
int sslSendCallback(int length, const void *buffer, int *count,
                    IoHandle *handle);
// Receive: fills buffer with length bytes, each wait bounded as a read's;
// *count gets the number received (fewer when the peer closed or stalled);
// 0. On the first call after ioStartSsl a peer that
// answers in plain HTTP is recognised: "500 Non-SSL Enabled Host" turns the
// handle back into IO_SOCKET and gives -6995; any other plain line -6992.
int sslReceiveCallback(int length, void *buffer, int *count,
                       IoHandle *handle);

}  // namespace vz

#endif
