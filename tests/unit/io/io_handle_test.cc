// IoHandle over files, over sockets with a real loopback peer, and the SSL
// kind with its two I/O callbacks.
#include "io/io_handle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "platform/sockets.h"
#include "security_binding/security_library.h"
#include "store/file_utils.h"
#include "temp_dir.h"

namespace vz {
namespace {

using test::TempDir;

// Collects until ioRead gives 0 or less, so the end, a time-out and an error all end it alike; a
// caller who must tell them apart has to ask the handle afterwards.
std::string readAll(IoHandle *h) {
  std::string bytes;
  char block[64];
  int count;
  while ((count = ioRead(h, block, sizeof block)) > 0) bytes.append(block, count);
  return bytes;
}

// A handle over a file holding bytes, open for reading.
class FileHandle : public testing::Test {
 protected:
  IoHandle *openWith(const std::string &bytes) {
    std::string path = dir.file("f.bin");
    test::writeFile(path, bytes);
    handle = ioOpenFile(openRead(path.c_str()));
    return handle;
  }
  ~FileHandle() override { ioClose(handle); }

  TempDir dir;
  IoHandle *handle = nullptr;
};

TEST_F(FileHandle, ReadsToTheEndWhichIsMinusOneNeverZero) {
  // Of six bytes the first read takes four and the second gets the two that are left, a short
  // count. The read after that gives -1, and seeking back to 1 makes the file readable again.
  openWith("abcdef");
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->kind, IO_FILE);
  EXPECT_EQ(handle->timeoutMs, 0);
  EXPECT_EQ(ioAvailable(handle), 6);
  EXPECT_EQ(ioAtEnd(handle), 0);
  char buffer[4];
  EXPECT_EQ(ioRead(handle, buffer, 4), 4);
  EXPECT_EQ(ioAvailable(handle), 2);
  EXPECT_EQ(ioRead(handle, buffer, 4), 2);
  EXPECT_EQ(ioAtEnd(handle), 1);
  EXPECT_EQ(ioRead(handle, buffer, 4), -1);
  EXPECT_EQ(ioSeek(handle, 1), 1);
  EXPECT_EQ(readAll(handle), "bcdef");
}

TEST_F(FileHandle, WritesAndCommitsThroughTheDescriptor) {
  std::string path = dir.file("w.bin");
  handle = ioOpenFile(openWrite(path.c_str()));
  EXPECT_EQ(ioWrite(handle, "hello", 5), 5);
  // The test reads the file while the handle is still open, so the write must have reached it by
  // now.
  EXPECT_EQ(ioCommit(handle), 0);
  EXPECT_EQ(test::readFile(path), "hello");
  char byte;
  EXPECT_EQ(ioRead(handle, &byte, 1), -1);  // write-only
}

TEST_F(FileHandle, SetsBothErrorsAndIsNeverInterrupted) {
  openWith("x");
  platform::setLastSocketError(0);
  errno = 0;
  // A file reports through errno and a socket through its own error, so both are set.
  ioSetError(handle, 4);
  EXPECT_EQ(errno, 4);
  EXPECT_EQ(platform::lastSocketError(), 4);
  // Even with the code that marks an interrupted socket, a file handle answers no.
  ioSetError(handle, kSocketErrorInterrupted);
  EXPECT_EQ(ioWasInterrupted(handle), 0);
  // A file cannot become SSL, but stopping SSL on it succeeds because there is nothing to stop;
  // the kind is the same afterwards.
  EXPECT_EQ(ioStartSsl(handle, nullptr, nullptr), -1);
  EXPECT_EQ(ioStopSsl(handle), 0);
  EXPECT_EQ(ioIsSsl(handle), 0);
  EXPECT_EQ(handle->kind, IO_FILE);
}

TEST(IoHandle, AnUnknownKindFailsEveryOperation) {
  // No real descriptor is needed, since the kind is overwritten before the handle is used.
  IoHandle *h = ioOpenFile(-1);
  h->kind = 7;
  char byte = 0;
  EXPECT_EQ(ioRead(h, &byte, 1), -3);
  EXPECT_EQ(ioWrite(h, &byte, 1), -3);
  EXPECT_EQ(ioSeek(h, 0), -3);
  EXPECT_EQ(ioCommit(h), -3);
  EXPECT_EQ(ioAvailable(h), -3);
  EXPECT_EQ(ioAtEnd(h), -3);
  EXPECT_EQ(ioWasInterrupted(h), -3);
  // The SSL switches answer -1 here, not the -3 of the other operations.
  EXPECT_EQ(ioStartSsl(h, nullptr, nullptr), -1);
  EXPECT_EQ(ioStopSsl(h), -1);
  EXPECT_EQ(ioIsSsl(h), 0);
  // The error is set to 0 first, so that a value written for an unknown kind would show.
  platform::setLastSocketError(0);
  ioSetError(h, 4);
  EXPECT_EQ(platform::lastSocketError(), 0);
  ioClose(h);  // frees only: descriptor -1 is not closed
}

TEST(IoHandle, ClockIsMillisecondsSince1970) {
  // time counts whole seconds, so it may lag the clock by almost 1000 ms. The upper bound of 2000
  // leaves a further second for the test itself.
  std::int64_t before = static_cast<std::int64_t>(std::time(nullptr)) * 1000;
  std::int64_t now = nowMillis();
  EXPECT_GE(now, before);
  EXPECT_LT(now, before + 2000);
}

TEST(IoHandle, SocketStartUpIsBalanced) {
  // Start-ups may nest; each one is matched by its own stop.
  ASSERT_EQ(ioStartSockets(), 0);
  ASSERT_EQ(ioStartSockets(), 0);
  ioStopSockets();
  ioStopSockets();
}

// One connection on 127.0.0.1: the handle's socket and the peer's.
class Loopback : public testing::Test {
 protected:
  // One thread can connect and then accept, because the system completes the connection while it
  // waits in the listener's queue. The results are checked in SetUp, as ASSERT cannot be used in a
  // constructor.
  Loopback() {
    started = ioStartSockets() == 0;
    int port = 0;
    listener = platform::socketListenLoopback(&port);
    client = platform::socketConnect("127.0.0.1", port);
    peer = platform::socketAccept(listener);
  }
  ~Loopback() override {
    // The thread uses the peer's socket and must finish before that is closed; destroying a thread
    // that was not joined would also end the program.
    if (sender.joinable()) sender.join();
    // Closing the handle closes its socket too, so the client is closed directly only when no
    // handle was left.
    if (handle != nullptr) ioClose(handle);
    else if (client != platform::kNoSocket) platform::socketClose(client);
    closePeer();
    platform::socketClose(listener);
    if (started) ioStopSockets();
  }
  void SetUp() override {
    ASSERT_TRUE(started);
    ASSERT_NE(listener, platform::kNoSocket);
    ASSERT_NE(client, platform::kNoSocket);
    ASSERT_NE(peer, platform::kNoSocket);
  }

  // The handle is replaced without being freed. A test that opens a second one must release the
  // first, and with ioRelease, so that the client socket stays open.
  IoHandle *openHandle(int timeoutMs) {
    handle = ioOpenSocket(client, timeoutMs);
    return handle;
  }
  void peerSends(const std::string &bytes) {
    ASSERT_EQ(platform::socketSend(peer, bytes.data(), static_cast<int>(bytes.size())),
              static_cast<int>(bytes.size()));
  }
  void peerSendsLater(const std::string &bytes, int delayMs) {
    // The bytes are captured by value because the thread outlives this call. A test joins the
    // sender before starting another, since assigning over a running thread ends the program.
    sender = std::thread([this, bytes, delayMs] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      platform::socketSend(peer, bytes.data(), static_cast<int>(bytes.size()));
    });
  }
  void closePeer() {
    if (peer != platform::kNoSocket) platform::socketClose(peer);
    // Forgetting the socket lets a test close the peer and the destructor call this again without
    // closing it twice.
    peer = platform::kNoSocket;
  }
  std::string peerReceives(int n) {
    std::string bytes(n, '\0');
    int got = 0;
    // A receive may give part of the data, so it is repeated until n bytes have come. If the peer
    // closes early, the result is shorter and the caller's comparison fails.
    while (got < n) {
      int count = platform::socketReceive(peer, &bytes[got], n - got, false);
      if (count <= 0) break;
      got += count;
    }
    bytes.resize(got);
    return bytes;
  }
  // Waits until the handle's socket has n bytes waiting.
  void awaitBytes(int n) {
    // Gives up without a word after 500 waits of 10 ms, about five seconds; the check that follows
    // in the test then fails.
    for (int i = 0; i < 500 && platform::socketBytesWaiting(client) < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  bool started = false;
  int listener = platform::kNoSocket;
  int client = platform::kNoSocket;
  int peer = platform::kNoSocket;
  IoHandle *handle = nullptr;
  std::thread sender;
};

TEST_F(Loopback, ReadsWhatThePeerSentThenMinusOneAfterItClosed) {
  openHandle(5000);
  EXPECT_EQ(ioWrite(handle, "ping", 4), 4);
  EXPECT_EQ(peerReceives(4), "ping");
  peerSends("pong");
  // Bytes sent before the close are still delivered, so the reader sees "pong" and then the end.
  closePeer();
  EXPECT_EQ(readAll(handle), "pong");
  char byte;
  EXPECT_EQ(ioRead(handle, &byte, 1), -1);
  EXPECT_EQ(ioWasInterrupted(handle), 0);
}

TEST_F(Loopback, ATimeOutGivesMinusOneWithoutReceiving) {
  openHandle(500);
  auto start = std::chrono::steady_clock::now();
  char byte;
  EXPECT_EQ(ioRead(handle, &byte, 1), -1);
  auto waited = std::chrono::steady_clock::now() - start;
  // 50 ms below the time-out leaves room for coarse timers, yet still shows that the read really
  // waited.
  EXPECT_GE(waited, std::chrono::milliseconds(450));
  // The reply is given up: the end test does not wait for it again.
  peerSends("z");
  // The handle remembers that it timed out, so -3 comes back although a byte is on its way.
  // ioRestartWait below clears that.
  EXPECT_EQ(ioAtEnd(handle), -3);
  // Nothing was consumed: waited for afresh, the byte arrives whole.
  ioRestartWait(handle);
  EXPECT_EQ(ioRead(handle, &byte, 1), 1);
  EXPECT_EQ(byte, 'z');
}

// A peer that stops reading: once the socket's buffers are full, a write
// waits for room no longer than the time-out.
TEST_F(Loopback, AWriteToAPeerThatDoesNotReadTimesOut) {
  openHandle(300);
  std::string block(4096, 'w');  // the pieces a request body goes out in
  int result = 0;
  // 16384 blocks of 4096 bytes are 64 MiB, meant to be more than the buffers on both sides hold;
  // the limit keeps the loop from running on if the write never fails.
  for (int i = 0; i < 16384 && result >= 0; i++) {
    result = ioWrite(handle, block.data(), static_cast<int>(block.size()));
  }
  EXPECT_EQ(result, -1);
  EXPECT_EQ(ioWasInterrupted(handle), 0);
}

// A peer that drips bytes, each well within the time-out, runs out of time
// like a silent one: waits add up until a kilobyte has come.
TEST_F(Loopback, DrippedBytesDoNotKeepTheTimeOutAlive) {
  openHandle(600);
  // Twenty drips, 100 ms apart: each within the time-out, all together
  // three times as long.
  std::thread dripper([this] {
    for (int i = 0; i < 20; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (platform::socketSend(peer, "d", 1) != 1) return;
    }
  });
  char byte;
  int received = 0;
  while (ioRead(handle, &byte, 1) == 1) received++;
  // With a limit of 600 ms and a drip each 100 ms, the reader should give up after about six. The
  // bound is loose so that a slow machine does not matter.
  EXPECT_LT(received, 20);
  // The dripper has to be done before the second half, so that its bytes lie ahead of the
  // kilobytes and do not mix with them.
  dripper.join();
  // A kilobyte at a time keeps it alive, however long it goes on.
  ioRestartWait(handle);
  std::thread sender([this] {
    std::string kilobyte(kProgressBytes, 'k');
    // Five pieces 200 ms apart take a second, longer than the limit of 600 ms, so this works only
    // if each kilobyte starts the wait anew.
    for (int i = 0; i < 5; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      platform::socketSend(peer, kilobyte.data(), kProgressBytes);
    }
    // Ends the data without closing the socket, so that readAll stops at the end of the stream and
    // not at a time-out.
    platform::socketShutdownSend(peer);
  });
  std::string got = readAll(handle);  // the drips left over, then the kilobytes
  EXPECT_EQ(std::count(got.begin(), got.end(), 'k'), 5 * kProgressBytes);
  sender.join();
}

TEST_F(Loopback, NoTimeOutWaitsUntilDataArrives) {
  // Zero and a negative number both mean no limit.
  for (int timeoutMs : {0, -1}) {
    SCOPED_TRACE(timeoutMs);
    // Frees the handle but keeps the client socket, which the next one is opened over.
    if (handle != nullptr) ioRelease(handle);
    openHandle(timeoutMs);
    peerSendsLater("late", 700);
    char buffer[8];
    EXPECT_EQ(ioRead(handle, buffer, 4), 4);
    sender.join();
  }
}

TEST_F(Loopback, AtEndPeeksOneByteAndLeavesItInPlace) {
  openHandle(5000);
  peerSends("q");
  // ioAtEnd waits for the byte to arrive and looks at it without taking it, so one byte is still
  // available afterwards.
  EXPECT_EQ(ioAtEnd(handle), 0);
  awaitBytes(1);
  EXPECT_EQ(ioAvailable(handle), 1);
  char byte = 0;
  EXPECT_EQ(ioRead(handle, &byte, 1), 1);
  EXPECT_EQ(byte, 'q');
  closePeer();
  EXPECT_EQ(ioAtEnd(handle), 1);
}

TEST_F(Loopback, SocketsCannotSeekAndReportInterruptionOnlyFor10004) {
  openHandle(0);
  EXPECT_EQ(ioSeek(handle, 0), -3);
  EXPECT_EQ(ioCommit(handle), 0);
  EXPECT_EQ(ioAvailable(handle), 0);
  struct Case {
    int code;
    // 4 is the interruption code of errno, not of sockets, and must not count here.
    int interrupted;
  } cases[] = {{10004, 1}, {10054, 0}, {4, 0}, {0, 0}};
  for (const Case &c : cases) {
    ioSetError(handle, c.code);
    EXPECT_EQ(ioWasInterrupted(handle), c.interrupted) << c.code;
  }
}

TEST_F(Loopback, WaitReadableTellsReadyTimeOutAndError) {
  // Nothing has been sent, yet a limit of 0 answers ready: the read that follows is left to do the
  // waiting.
  EXPECT_EQ(ioWaitReadable(client, 0), 1);  // no limit: at once
  EXPECT_EQ(ioWaitReadable(client, 100), 0);
  peerSends("r");
  EXPECT_EQ(ioWaitReadable(client, 5000), 1);
  EXPECT_EQ(ioWaitReadable(platform::kNoSocket, 100), -1);
}

TEST_F(Loopback, ReleaseLeavesTheSocketToItsOwner) {
  // Two handles share one socket, one for each direction, so just one of them may close it. The
  // reader is handed to the fixture, which does.
  IoHandle *reader = ioOpenSocket(client, 0);
  IoHandle *writer = ioOpenSocket(client, 0);
  ioRelease(writer);
  peerSends("s");
  char byte;
  EXPECT_EQ(ioRead(reader, &byte, 1), 1);
  handle = reader;
}

// ---- The SSL kind ---------------------------------------------------------

// Security library stand-ins for the SSL read, write and flush entry points.
std::string ssl_written;
int sslReadOk(SslIoRecord *record) {
  std::memcpy(record->buffer, "dec", 3);
  *record->count = 3;
  return 0;
}
int sslWriteOk(SslIoRecord *record) {
  ssl_written.assign(static_cast<char *>(record->buffer), *record->count);
  return 0;
}
int sslFails(SslIoRecord *) { return 5; }
// Succeeds only for the session pointer the test started with, so a commit that gives 0 proves
// that it was passed on.
int sslFlushResult(SslFlushRecord *record) {
  return record->session == reinterpret_cast<void *>(0x51) ? 0 : -1;
}

TEST_F(Loopback, SslKindGoesThroughTheSecurityLibrary) {
  SecurityState security{};
  security.entry.sslRead = sslReadOk;
  security.entry.sslWrite = sslWriteOk;
  security.entry.sslFlush = sslFlushResult;
  openHandle(5000);
  // The pointer is just a mark to compare; nothing in the test follows it.
  void *session = reinterpret_cast<void *>(0x51);
  ASSERT_EQ(ioStartSsl(handle, &security, session), 0);
  EXPECT_EQ(handle->kind, IO_SSL);
  ASSERT_NE(handle->ssl, nullptr);
  EXPECT_EQ(handle->ssl->firstRead, 1u);
  // A second start succeeds without effect: its null arguments do not replace the library state of
  // the first.
  EXPECT_EQ(ioStartSsl(handle, nullptr, nullptr), 0);  // already SSL
  EXPECT_EQ(handle->ssl->security, &security);

  char buffer[8];
  EXPECT_EQ(ioRead(handle, buffer, 8), 3);
  EXPECT_EQ(std::string(buffer, 3), "dec");
  EXPECT_EQ(ioWrite(handle, "plain", 5), 5);
  EXPECT_EQ(ssl_written, "plain");
  EXPECT_EQ(ioCommit(handle), 0);
  EXPECT_EQ(ioAvailable(handle), -3);
  EXPECT_EQ(ioSeek(handle, 0), -3);
  EXPECT_EQ(ioIsSsl(handle), 1);
  ioSetError(handle, 10004);
  EXPECT_EQ(ioWasInterrupted(handle), 1);

  peerSends("w");  // ioAtEnd peeks the raw socket
  EXPECT_EQ(ioAtEnd(handle), 0);

  // The handle keeps a pointer to this state, not a copy, so exchanged entry points take effect at
  // the next call. Their error 5 reaches the caller as -1.
  security.entry.sslRead = sslFails;
  security.entry.sslWrite = sslFails;
  EXPECT_EQ(ioRead(handle, buffer, 8), -1);
  EXPECT_EQ(ioWrite(handle, "x", 1), -1);

  EXPECT_EQ(ioStopSsl(handle), 0);
  EXPECT_EQ(handle->kind, IO_SOCKET);
  EXPECT_EQ(handle->ssl, nullptr);
  EXPECT_EQ(ioRead(handle, buffer, 1), 1);  // the raw byte
  EXPECT_EQ(buffer[0], 'w');
}

TEST_F(Loopback, ReceiveCallbackRecognisesAPlainHttpAnswer) {
  // An answer that begins with 'H' is read as a line of HTTP. Only the exact text after the status
  // tells that the server speaks no SSL, and the handle then turns back into a plain socket. Other
  // text, even the same with a word added, is a failure and leaves it SSL.
  struct Case {
    const char *answer;
    int result;
    std::uint32_t kind;
  } cases[] = {
      {"HTTP/1.0 500 Non-SSL Enabled Host\r\n", kSslCallbackNotSsl, IO_SOCKET},
      {"HTTP/1.1 200 OK\r\n", kSslCallbackIoFailure, IO_SSL},
      {"HTTP/1.0 500 Non-SSL Enabled Host now\r\n", kSslCallbackIoFailure, IO_SSL},
      {"H", kSslCallbackIoFailure, IO_SSL},  // no blank in the line
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.answer);
    if (handle != nullptr) ioRelease(handle);
    openHandle(5000);
    // No library state is needed, as the callback works on the socket itself.
    ASSERT_EQ(ioStartSsl(handle, nullptr, nullptr), 0);
    peerSends(c.answer);
    // The peer is not reopened, so a case without a line end has to be the last one.
    if (std::strchr(c.answer, '\n') == nullptr) {
      // The line ends with the connection: a fresh one for this case.
      closePeer();
    }
    char buffer[16];
    // The count starts at -1 so that the 0 below is known to come from the callback.
    int count = -1;
    EXPECT_EQ(sslReceiveCallback(sizeof buffer, buffer, &count, handle), c.result);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(handle->kind, c.kind);
    if (c.kind == IO_SSL) {
      EXPECT_EQ(handle->ssl->firstRead, 0u);
    }
  }
}

TEST_F(Loopback, ReceiveCallbackFillsTheBufferFromTheFirstByte) {
  openHandle(2000);  // the rest comes well within the time-out
  ASSERT_EQ(ioStartSsl(handle, nullptr, nullptr), 0);
  peerSends("\x16\x03");
  peerSendsLater("\x01rest", 300);
  // Two bytes are there at once and five come 300 ms later. The callback must go on receiving
  // until all seven are in, because the first of them is not 'H' and counts as data.
  char buffer[7];
  int count = 0;
  EXPECT_EQ(sslReceiveCallback(7, buffer, &count, handle), kSslCallbackOk);
  EXPECT_EQ(count, 7);
  EXPECT_EQ(std::string(buffer, 7), "\x16\x03\x01rest");
  EXPECT_EQ(handle->ssl->firstRead, 0u);
  sender.join();

  // A later call does not probe: a leading 'H' is data; a close ends short.
  peerSends("Hi");
  closePeer();
  EXPECT_EQ(sslReceiveCallback(7, buffer, &count, handle), kSslCallbackOk);
  // Two of seven bytes with a result of success: after a close the caller has to look at the
  // count.
  EXPECT_EQ(count, 2);
}

TEST_F(Loopback, ReceiveCallbackFailsWhenNothingCanBePeeked) {
  openHandle(0);
  ASSERT_EQ(ioStartSsl(handle, nullptr, nullptr), 0);
  // The peer leaves without sending, so the first probe finds the end of the stream and no byte to
  // judge.
  closePeer();
  char buffer[4];
  int count = -1;
  EXPECT_EQ(sslReceiveCallback(4, buffer, &count, handle), kSslCallbackIoFailure);
  EXPECT_EQ(count, 0);
}

TEST_F(Loopback, SendCallbackSendsAllOrReportsWhatWasSent) {
  openHandle(0);
  std::string record(100000, 'x');
  int count = -1;
  // The record may be larger than the socket buffers and the handle has no time-out, so without a
  // reader on another thread the send could wait forever.
  std::thread drain([&] { EXPECT_EQ(peerReceives(100000), record); });
  EXPECT_EQ(sslSendCallback(100000, record.data(), &count, handle), kSslCallbackOk);
  EXPECT_EQ(count, 100000);
  drain.join();

  // A handle without a socket makes the send fail at once, with nothing sent. It is released, not
  // closed, since it owns none.
  IoHandle *broken = ioOpenSocket(platform::kNoSocket, 0);
  EXPECT_EQ(sslSendCallback(4, "abcd", &count, broken), kSslCallbackIoFailure);
  EXPECT_EQ(count, 0);
  ioRelease(broken);
}

// ---- Lines ----------------------------------------------------------------

TEST_F(FileHandle, ReadLineEndsAtCrLfOnly) {
  // In "a\r\r\n" the first CR is followed by another CR, so both are kept as bytes, and the LF
  // after them no longer completes a pair; the line runs on to the end of the file.
  struct Case {
    const char *name;
    std::string bytes;
    std::string line;
  } cases[] = {
      {"lone CR stays", "abc\rdef\r\nnext", "abc\rdef"},
      {"lone LF is a byte", "a\nb\r\n", "a\nb"},
      {"end of file ends the line", "tail", "tail"},
      {"CR before the end is dropped", "ab\r", "ab"},
      {"CR CR LF is no line end", "a\r\r\n", "a\r\r\n"},
      {"empty line", "\r\nx", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Closes the file of the case before; the first time round the handle is null, which ioClose
    // has to accept.
    ioClose(handle);
    openWith(c.bytes);
    char *line = nullptr;
    ASSERT_EQ(ioReadLine(handle, &line), 0);
    EXPECT_EQ(std::string(line), c.line);
    // The line is allocated for the caller, who frees it.
    std::free(line);
  }
}

TEST_F(FileHandle, ReadLineAtTheEndProducesNoLine) {
  openWith("");
  char *line = nullptr;
  // With no byte left the result is -1, which sets the end apart from an empty line, where it is 0
  // with an empty string.
  EXPECT_EQ(ioReadLine(handle, &line), -1);
  EXPECT_EQ(line, nullptr);
}

TEST_F(FileHandle, ALongLineIsCutAndTheNextOneReadsWhole) {
  std::string longLine(2000, 'L');
  openWith(longLine + "\r\nnext\r\n");
  char *line = nullptr;
  ASSERT_EQ(ioReadLine(handle, &line), 0);
  // 1023 bytes are kept. The other 977 are read and dropped up to the line end; otherwise they
  // would come back as the next line.
  EXPECT_EQ(std::string(line), longLine.substr(0, 1023));
  std::free(line);
  ASSERT_EQ(ioReadLine(handle, &line), 0);
  EXPECT_STREQ(line, "next");
  std::free(line);
}

}  // namespace
}  // namespace vz
