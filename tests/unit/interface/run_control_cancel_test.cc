// The cancellation seam of update runs on a connected loopback pair: while
// a thread watches a run's cancel flag, a blocked receive ends as
// interrupted once the flag is set, and everything else a socket does
// (time-outs, data, unwatched threads) behaves as before.
#include "platform/cancel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "interface/thread_slot.h"
#include "platform/sockets.h"
#include "protocol/update_context.h"

namespace vz {
namespace {

class CancelSeam : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::socketsStart());
    ASSERT_TRUE(ensureThreadSlot());
    int port = 0;
    int listener = platform::socketListenLoopback(&port);
    ASSERT_NE(listener, platform::kNoSocket);
    client = platform::socketConnect("127.0.0.1", port);
    server = platform::socketAccept(listener);
    platform::socketClose(listener);
    ASSERT_NE(client, platform::kNoSocket);
    ASSERT_NE(server, platform::kNoSocket);
  }
  void TearDown() override {
    platform::cancelWatchEnd(threadSlotIndex());
    platform::socketClose(client);
    platform::socketClose(server);
    platform::socketsStop();
  }

  int client = platform::kNoSocket;
  int server = platform::kNoSocket;
  std::atomic<int> flag{0};
};

TEST_F(CancelSeam, ABlockedReceiveEndsAsInterrupted) {
  platform::cancelWatchBegin(threadSlotIndex(), &flag);
  EXPECT_TRUE(platform::cancelWatched());
  std::thread canceller([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    flag = 1;
  });
  char byte;
  EXPECT_EQ(platform::socketReceive(client, &byte, 1, false), -1);
  EXPECT_EQ(platform::lastSocketError(), 10004);
  canceller.join();
  EXPECT_TRUE(platform::cancelPending());
}

TEST_F(CancelSeam, AWatchedThreadKeepsTimeOutsAndData) {
  platform::cancelWatchBegin(threadSlotIndex(), &flag);
  EXPECT_EQ(platform::socketWaitReadable(client, 120), 0);  // the time-out still ends it
  ASSERT_EQ(platform::socketSend(server, "ab", 2), 2);
  EXPECT_EQ(platform::socketWaitReadable(client, 5000), 1);
  char bytes[2];
  EXPECT_EQ(platform::socketReceive(client, bytes, 2, false), 2);
  // A set flag interrupts a wait that has a limit too.
  flag = 1;
  EXPECT_EQ(platform::socketWaitReadable(client, 5000), -1);
  EXPECT_EQ(platform::lastSocketError(), 10004);
}

TEST_F(CancelSeam, AfterTheRunTheFlagIsNotLookedAt) {
  platform::cancelWatchBegin(threadSlotIndex(), &flag);
  platform::cancelWatchEnd(threadSlotIndex());
  flag = 1;
  EXPECT_FALSE(platform::cancelWatched());
  EXPECT_FALSE(platform::cancelPending());
  ASSERT_EQ(platform::socketSend(server, "x", 1), 1);
  char byte;
  EXPECT_EQ(platform::socketReceive(client, &byte, 1, false), 1);
}

TEST_F(CancelSeam, OtherThreadsAreNotWatched) {
  platform::cancelWatchBegin(threadSlotIndex(), &flag);
  flag = 1;
  ASSERT_EQ(platform::socketSend(server, "y", 1), 1);
  int received = 0;
  std::thread other([&] {
    char byte;
    received = platform::socketReceive(client, &byte, 1, false);
  });
  other.join();
  EXPECT_EQ(received, 1);
}

}  // namespace
}  // namespace vz
