// The operations of IoHandle for each kind, the line reader, and the SSL
// I/O callbacks.
#include "io/io_handle.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/sockets.h"
#include "security_binding/security_library.h"

namespace vz {

namespace {

constexpr int kUnsupported = -3;
constexpr std::size_t kLineBufferSize = 1024;
constexpr std::size_t kLineSpanLimit = 64 * 1024;
constexpr const char kNotSslAnswer[] = "500 Non-SSL Enabled Host";

bool isSocketKind(const IoHandle *h) {
  return h->kind == IO_SOCKET || h->kind == IO_SSL;
}

IoHandle *newHandle(std::uint32_t kind, int descriptor,
                    std::int32_t timeoutMs) {
  auto *h = new (std::nothrow) IoHandle;
  if (h != nullptr) *h = IoHandle{kind, descriptor, timeoutMs, nullptr, 0, 0};
  return h;
}

// The SSL entry points serving h, or null when it has no binding.
const SecurityEntryPoints *sslEntries(const IoHandle *h) {
  if (h->ssl == nullptr || h->ssl->security == nullptr) return nullptr;
  return &h->ssl->security->entry;
}

// Calls one of the security library's SSL read and write entry points.
int sslTransfer(IoHandle *h, int (*call)(SslIoRecord *), void *buffer,
                int n) {
  if (call == nullptr) return -1;
  int count = n;
  SslIoRecord record{h->ssl->session, buffer, &count};
  return call(&record) != 0 ? -1 : count;
}

// Waits for input on a socket handle for what is left of its time-out: 1
// ready, 0 time-out, -1 error. The time waited adds up until
// kProgressBytes have come (noteReceived).
// Once the time-out has run out, every wait fails at once until
// ioRestartWait: the reply is given up, and a caller's end test or the
// reader's next top-up must not wait for it again.
int waitForInput(IoHandle *h) {
  if (h->timeoutMs < 1) return 1;
  std::int32_t left = h->timeoutMs - h->waitedMs;
  int ready = 0;
  if (left > 0) {
    auto start = std::chrono::steady_clock::now();
    ready = ioWaitReadable(h->descriptor, left);
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    h->waitedMs += static_cast<std::int32_t>(std::min<std::int64_t>(waited.count(), left));
  }
  if (ready == 0) h->waitedMs = h->timeoutMs;
  return ready;
}

void noteReceived(IoHandle *h, int count) {
  if (count < 1) return;
  h->bytesSinceWait += count;
  if (h->bytesSinceWait >= kProgressBytes) ioRestartWait(h);
}

// One receive on a socket handle after its wait: the count, 0 when the peer
// closed, -1 on error or when nothing came in time.
int receiveWaited(IoHandle *h, void *buffer, int n, bool peek) {
  if (waitForInput(h) != 1) return -1;
  int count = platform::socketReceive(h->descriptor, buffer, n, peek);
  if (!peek) noteReceived(h, count);
  return count;
}

// The peek of ioAtEnd on a socket.
int socketAtEnd(IoHandle *h) {
  char byte;
  int count = receiveWaited(h, &byte, 1, true);
  if (count == 0) return 1;
  return count == 1 ? 0 : kUnsupported;
}

void dropAttachment(IoHandle *h) {
  delete h->ssl;
  h->ssl = nullptr;
}

}  // namespace

IoHandle *ioOpenFile(int fd) { return newHandle(IO_FILE, fd, 0); }

IoHandle *ioOpenSocket(int socket, std::int32_t timeoutMs) {
  return newHandle(IO_SOCKET, socket, timeoutMs);
}

int ioRead(IoHandle *h, void *buffer, int n) {
  switch (h->kind) {
    case IO_FILE: {
      int count = platform::readDescriptor(h->descriptor, buffer, n);
      return count == 0 ? -1 : count;
    }
    case IO_SOCKET: {
      int count = receiveWaited(h, buffer, n, false);
      return count == 0 ? -1 : count;
    }
    case IO_SSL:
      return sslTransfer(h, sslEntries(h) ? sslEntries(h)->sslRead : nullptr,
                         buffer, n);
    default:
      return kUnsupported;
  }
}

int ioWrite(IoHandle *h, const void *buffer, int n) {
  switch (h->kind) {
    case IO_FILE:
      return platform::writeDescriptor(h->descriptor, buffer, n);
    case IO_SOCKET:
      // A peer that stops reading fills the socket's buffer: the send waits
      // for room no longer than the time-out.
      if (h->timeoutMs > 0 && platform::socketWaitWritable(h->descriptor, h->timeoutMs) != 1) {
        return -1;
      }
      return platform::socketSend(h->descriptor, buffer, n);
    case IO_SSL:
      // The record's buffer is not const, but writing only reads it.
      return sslTransfer(h, sslEntries(h) ? sslEntries(h)->sslWrite : nullptr,
                         const_cast<void *>(buffer), n);
    default:
      return kUnsupported;
  }
}

int ioSeek(IoHandle *h, std::int32_t offset) {
  if (h->kind != IO_FILE) return kUnsupported;
  std::int64_t position = platform::seekDescriptor(h->descriptor, offset,
                                                   platform::SeekFrom::kStart);
  return static_cast<int>(position);
}

int ioCommit(IoHandle *h) {
  switch (h->kind) {
    case IO_FILE:
      return platform::commitDescriptor(h->descriptor);
    case IO_SOCKET:
      return 0;
    case IO_SSL: {
      const SecurityEntryPoints *entries = sslEntries(h);
      if (entries == nullptr || entries->sslFlush == nullptr) return -1;
      SslFlushRecord record{h->ssl->session};
      return entries->sslFlush(&record);
    }
    default:
      return kUnsupported;
  }
}

int ioAvailable(IoHandle *h) {
  switch (h->kind) {
    case IO_FILE: {
      std::int64_t length = platform::descriptorLength(h->descriptor);
      std::int64_t position = platform::seekDescriptor(
          h->descriptor, 0, platform::SeekFrom::kCurrent);
      if (length < 0 || position < 0) return -1;
      std::int64_t rest = length - position;
      // The result is a 32-bit count: a larger rest reads as its maximum.
      return rest > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(rest);
    }
    case IO_SOCKET:
      return platform::socketBytesWaiting(h->descriptor);
    default:
      return kUnsupported;
  }
}

int ioAtEnd(IoHandle *h) {
  switch (h->kind) {
    case IO_FILE: {
      int atEnd = platform::descriptorAtEnd(h->descriptor);
      return atEnd < 0 ? kUnsupported : atEnd;
    }
    case IO_SOCKET:
    case IO_SSL:
      return socketAtEnd(h);
    default:
      return kUnsupported;
  }
}

void ioSetError(IoHandle *h, int code) {
  if (h->kind == IO_FILE) platform::setRuntimeError(code);
  if (h->kind == IO_FILE || isSocketKind(h)) platform::setLastSocketError(code);
}

int ioWasInterrupted(IoHandle *h) {
  if (h->kind == IO_FILE) return 0;
  if (!isSocketKind(h)) return kUnsupported;
  return platform::lastSocketError() == kSocketErrorInterrupted ? 1 : 0;
}

void ioRelease(IoHandle *h) {
  if (h == nullptr) return;
  // A file is not committed here: most are only read, and the writers of
  // contents commit them together before an index names them.
  if (isSocketKind(h)) ioCommit(h);
  dropAttachment(h);
  delete h;
}

void ioClose(IoHandle *h) {
  if (h == nullptr) return;
  std::uint32_t kind = h->kind;
  int descriptor = h->descriptor;
  ioRelease(h);
  if (kind == IO_FILE) platform::closeDescriptor(descriptor);
  if (kind == IO_SOCKET || kind == IO_SSL) platform::socketClose(descriptor);
}

int ioStartSsl(IoHandle *h, SecurityState *security, void *session) {
  if (h->kind == IO_SSL) return 0;
  if (h->kind != IO_SOCKET) return -1;
  h->ssl = new (std::nothrow) SslAttachment{security, session, 1};
  if (h->ssl == nullptr) return -1;
  h->kind = IO_SSL;
  return 0;
}

int ioStopSsl(IoHandle *h) {
  if (h->kind == IO_FILE || h->kind == IO_SOCKET) return 0;
  if (h->kind != IO_SSL) return -1;
  dropAttachment(h);
  h->kind = IO_SOCKET;
  return 0;
}

int ioIsSsl(IoHandle *h) { return h->kind == IO_SSL ? 1 : 0; }

void ioRestartWait(IoHandle *h) {
  h->waitedMs = 0;
  h->bytesSinceWait = 0;
}

int ioReadLine(IoHandle *h, char **line) {
  char buffer[kLineBufferSize];
  std::size_t length = 0;
  bool anyByte = false;
  auto keep = [&](char byte) {
    // Bytes beyond the buffer are read and dropped: the line is cut.
    if (length < kLineBufferSize - 1) buffer[length++] = byte;
  };
  for (std::size_t span = 0;; span++) {
    // A peer that never ends its line is not read for ever.
    if (span >= kLineSpanLimit) return -1;
    char byte;
    int result = ioRead(h, &byte, 1);
    if (result != 1) {
      if (!anyByte) return result < 0 ? result : -1;
      break;
    }
    anyByte = true;
    if (byte != '\r') {
      keep(byte);
      continue;
    }
    char next;
    if (ioRead(h, &next, 1) != 1) break;  // the CR is dropped
    if (next == '\n') break;
    keep('\r');
    keep(next);
  }
  buffer[length] = '\0';
  *line = static_cast<char *>(std::malloc(length + 1));
  if (*line == nullptr) return -1;
  std::memcpy(*line, buffer, length + 1);
  return 0;
}

int ioWaitReadable(int socket, std::int32_t timeoutMs) {
  if (timeoutMs < 1) return 1;
  return platform::socketWaitReadable(socket, timeoutMs);
}

std::int64_t nowMillis() { return platform::wallClockMillis(); }

int ioStartSockets() { return platform::socketsStart() ? 0 : -1; }

void ioStopSockets() { platform::socketsStop(); }

int sslSendCallback(int length, const void *buffer, int *count,
                    IoHandle *handle) {
  *count = 0;
  if (handle == nullptr) return kSslCallbackIoFailure;
  const char *bytes = static_cast<const char *>(buffer);
  int sent = 0;
  while (sent < length) {
    if (handle->timeoutMs > 0 &&
        platform::socketWaitWritable(handle->descriptor, handle->timeoutMs) != 1) {
      break;
    }
    int result =
        platform::socketSend(handle->descriptor, bytes + sent, length - sent);
    if (result < 1) break;
    sent += result;
  }
  *count = sent;
  return sent >= length ? kSslCallbackOk : kSslCallbackIoFailure;
}

namespace {

// The first receive of a session: a server that is not an SSL server
// answers the handshake in plain HTTP. The peeked byte stays unread
// otherwise.
int probePlainAnswer(IoHandle *handle) {
  handle->ssl->firstRead = 0;
  char first;
  if (receiveWaited(handle, &first, 1, true) != 1) {
    return kSslCallbackIoFailure;
  }
  if (first != 'H') return kSslCallbackOk;
  char *line = nullptr;
  handle->kind = IO_SOCKET;
  int result = ioReadLine(handle, &line);
  handle->kind = IO_SSL;
  if (result != 0) return kSslCallbackIoFailure;
  const char *blank = std::strchr(line, ' ');
  bool notSsl = blank != nullptr && std::strcmp(blank + 1, kNotSslAnswer) == 0;
  std::free(line);
  if (!notSsl) return kSslCallbackIoFailure;
  ioStopSsl(handle);
  return kSslCallbackNotSsl;
}

}  // namespace

int sslReceiveCallback(int length, void *buffer, int *count,
                       IoHandle *handle) {
  *count = 0;
  if (handle == nullptr) return kSslCallbackIoFailure;
  char *bytes = static_cast<char *>(buffer);
  if (handle->ssl != nullptr && handle->ssl->firstRead != 0) {
    int probe = probePlainAnswer(handle);
    if (probe != kSslCallbackOk) return probe;
  }
  int got = 0;
  while (got < length) {
    int result = receiveWaited(handle, bytes + got, length - got, false);
    if (result < 1) break;
    got += result;
  }
  *count = got;
  return kSslCallbackOk;
}

}  // namespace vz
