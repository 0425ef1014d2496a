/*
 * Runs one scripted exchange between a listener, a client and a server socket twice, first on the
 * platform's socket library and then with a MemorySocketSystem in scope, and requires equal
 * transcripts. The steps go through the same free functions both times; the lifetime of the object
 * decides which library answers them. The other tests use the memory sockets alone, first with
 * input prepared in advance and then with two threads, where blocking calls have to be woken by
 * the peer.
 */
#include "platform/testing/memory_socket_system.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vz::platform {
namespace {

// What one call gave: its value, or "failed" and the error code.
std::string shown(int value) {
  // Zero is a value and not a failure: a receive gives 0 at the end of the stream.
  if (value >= 0) return std::to_string(value);
  return "failed " + std::to_string(lastSocketError());
}

// Runs the same steps through the core's calls on the socket library in
// place and gives what each step saw, so that the memory sockets can be
// held against the platform's own on everything the core relies on.
std::vector<std::string> runSteps() {
  int port = 0;
  int listener = kNoSocket;
  int client = kNoSocket;
  int server = kNoSocket;
  // Socket numbers may differ between the two libraries, so a success is written as "ok"; a
  // failure keeps its code, which has to match.
  auto ok = [](int value) { return value >= 0 ? std::string("ok") : shown(value); };
  auto received = [](int socket, int n, bool peek) {
    char buffer[16];
    int count = socketReceive(socket, buffer, std::min<int>(n, sizeof buffer), peek);
    return count < 0 ? shown(count) : "'" + std::string(buffer, count) + "'";
  };
  // Waits, then receives (in that order, which a + would not fix).
  auto awaited = [&](int socket) {
    std::string ready = shown(socketWaitReadable(socket, 1000));
    return ready + " " + received(socket, 16, false);
  };
  auto sent = [](int socket, const std::string &bytes) {
    return shown(socketSend(socket, bytes.data(), static_cast<int>(bytes.size())));
  };
  // Every step captures the variables by reference and runs only in the loop below, so it sees
  // what earlier steps stored: "listen" fills the port that "connect" uses. The order of the
  // entries is therefore part of the test.
  std::vector<std::pair<const char *, std::function<std::string()>>> steps = {
      {"listen", [&] { return ok(listener = socketListenLoopback(&port)); }},
      {"connect", [&] { return ok(client = socketConnect("127.0.0.1", port, 1000)); }},
      {"accept", [&] { return ok(server = socketAccept(listener)); }},
      {"nothing to read yet", [&] { return shown(socketWaitReadable(server, 0)); }},
      {"room to send", [&] { return shown(socketWaitWritable(client, 1000)); }},
      {"send", [&] { return sent(client, "hello"); }},
      {"readable", [&] { return shown(socketWaitReadable(server, 1000)); }},
      {"bytes waiting", [&] { return shown(socketBytesWaiting(server)); }},
      {"peek", [&] { return received(server, 3, true); }},
      {"receive after the peek", [&] { return received(server, 16, false); }},
      {"all read", [&] { return shown(socketBytesWaiting(server)); }},
      {"shut down sending", [&] { return shown(socketShutdownSend(server)); }},
      {"the peer reads the end", [&] { return awaited(client); }},
      {"send after the shut-down", [&] { return sent(server, "x"); }},
      {"the other way still sends", [&] { return sent(client, "more"); }},
      {"and is read", [&] { return awaited(server); }},
      {"close", [&] { return shown(socketClose(client)); }},
      {"the peer reads the close", [&] { return awaited(server); }},
      {"close the rest", [&] {
         std::string serverClosed = shown(socketClose(server));
         return serverClosed + " " + shown(socketClose(listener));
       }},
      {"connect to a closed port", [&] { return ok(socketConnect("127.0.0.1", port, 1000)); }},
      {"connect to no address", [&] { return ok(socketConnect("127.0.0.256", port)); }},
  };
  std::vector<std::string> seen;
  // A failed step only adds its text and the run goes on, so both transcripts have the same length
  // and a difference names its step.
  for (auto &[name, step] : steps) seen.push_back(std::string(name) + ": " + step());
  return seen;
}

TEST(MemorySocketSystem, BehavesAsThePlatformsOwn) {
  ASSERT_TRUE(socketsStart());
  std::vector<std::string> expected = runSteps();
  std::vector<std::string> memory;
  {
    // The memory sockets are in place just for this block; the address check at the end shows that
    // the platform's system is back afterwards.
    MemorySocketSystem sockets;
    memory = runSteps();
  }
  socketsStop();
  EXPECT_EQ(memory, expected);
  EXPECT_EQ(&socketSystem(), &systemSocketSystem());
}

TEST(MemorySocketSystem, AnInputReadsAsWhatAServerSentBeforeClosing) {
  MemorySocketSystem sockets;
  // 15 characters plus CR and LF make 17; the terminating zero is not part of the input.
  int socket = sockets.openReceiving("HTTP/1.0 200 OK\r\n", 17);
  EXPECT_EQ(socketBytesWaiting(socket), 17);
  EXPECT_EQ(socketSend(socket, "GET", 3), 3);
  EXPECT_EQ(sockets.sent(socket), "GET");
  char buffer[32];
  EXPECT_EQ(socketReceive(socket, buffer, sizeof buffer, false), 17);
  // The end of the input counts as readable: the wait gives 1 with no bytes left, and the receive
  // after it gives 0.
  EXPECT_EQ(socketWaitReadable(socket, 0), 1);
  EXPECT_EQ(socketReceive(socket, buffer, sizeof buffer, false), 0);
  EXPECT_EQ(socketClose(socket), 0);
  EXPECT_EQ(socketClose(socket), -1);
  EXPECT_EQ(lastSocketError(), 10038);
}

// Blocking calls wait for the other end, as threads on real sockets do.
TEST(MemorySocketSystem, BlockedCallsWakeWhenThePeerActs) {
  MemorySocketSystem sockets;
  int port = 0;
  int listener = socketListenLoopback(&port);
  int client = kNoSocket;
  // The thread writes client and the test reads it only after the join, so the variable needs no
  // lock.
  std::thread connector([&] {
    client = socketConnect("127.0.0.1", port);
    socketSend(client, "late", 4);
  });
  int server = socketAccept(listener);
  ASSERT_NE(server, kNoSocket);
  char buffer[8];
  int count = socketReceive(server, buffer, sizeof buffer, false);
  connector.join();
  // A failed receive would give a negative count, which as a length would be huge; it becomes an
  // empty string and fails the comparison instead.
  EXPECT_EQ(std::string(buffer, count < 0 ? 0 : count), "late");
  EXPECT_EQ(sockets.sent(client), "late");

  std::thread closer([&] { socketClose(client); });
  EXPECT_EQ(socketReceive(server, buffer, sizeof buffer, false), 0);
  // The send below must fail, so the close has to be finished first.
  closer.join();
  EXPECT_EQ(socketSend(server, "x", 1), -1);
  EXPECT_EQ(lastSocketError(), 10054);
  socketClose(server);
  socketClose(listener);
}

}  // namespace
}  // namespace vz::platform
