// Update runs through the exports, against the test transmitter: the
// results, what a run leaves behind, and cancelling from another thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <functional>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "event_log.h"
#include "platform/files.h"
#include "platform/sync.h"
#include "protocol/update_context.h"
#include "store/index_file.h"
#include "store/index_tree.h"
#include "temp_dir.h"
#include "test_context.h"
#include "transmitter_client.h"
#include "vezuru.h"

namespace vz {
namespace {

using test::TempDir;
using test::TransmitterClient;

// Events as the callback saw them, from whichever thread ran the update.
struct Calls {
  std::mutex mutex;
  std::vector<int> codes;
  int stopAt = 0;           // answer non-zero to this code
  int holdAtMs = 0;         // hold in the callback at the first 102, at most this long
  std::atomic<bool> holding{false};   // set when the hold begins
  std::atomic<bool> release{false};   // ends the hold
  int bytesAtFirstConnect = -1;
  const char *logAtFirstConnect = nullptr;  // appended at the first 100
  const char *logAtFinish = nullptr;        // appended at 110
  UpdateContext *ctx = nullptr;

  bool saw(int code) {
    std::lock_guard<std::mutex> guard(mutex);
    for (int c : codes) {
      if (c == code) return true;
    }
    return false;
  }
};

int VEZURU_CALL onEvent(int code, const char *, void *data) {
  auto *calls = static_cast<Calls *>(data);
  bool first;
  {
    std::lock_guard<std::mutex> guard(calls->mutex);
    first = std::find(calls->codes.begin(), calls->codes.end(), code) == calls->codes.end();
    calls->codes.push_back(code);
  }
  if (code == 100 && first && calls->ctx != nullptr) {
    calls->bytesAtFirstConnect = vlmGetBytesReceived(calls->ctx);
    if (const char *text = calls->logAtFirstConnect) {
      vlmAppendLog(calls->ctx, 1000, text, static_cast<int>(std::strlen(text)));
    }
  }
  if (code == 110 && calls->logAtFinish != nullptr) {
    vlmAppendLog(calls->ctx, 1000, calls->logAtFinish,
                 static_cast<int>(std::strlen(calls->logAtFinish)));
  }
  if (code == 102 && first && calls->holdAtMs > 0) {
    calls->holding = true;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(calls->holdAtMs);
    while (!calls->release && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return code == calls->stopAt ? 1 : 0;
}

class RunControl : public testing::Test {
 protected:
  // A prepared context (an empty index) on a fresh local directory for an
  // empty published channel, which it is therefore up to date with.
  void SetUp() override {
    client.reset();
    client.channelDir("empty");
    local = client.scratchDir("local");
    open(10000);
  }
  void TearDown() override { vlmTermUpdate(ctx); }

  void open(int timeoutMs) {
    vlmTermUpdate(ctx);
    std::string url = client.url("empty");
    UpdateParams params{};
    params.directory = local.c_str();
    params.callback = onEvent;
    params.userData = &calls;
    params.url = url.c_str();
    params.timeoutMs = timeoutMs;
    ctx = vlmInitUpdate(&params);
    ASSERT_NE(ctx, nullptr);
    calls.ctx = ctx;
    ASSERT_TRUE(platform::isDirectory(ctx->metaDir.c_str()) ||
                platform::makeDirectory(ctx->metaDir.c_str()));
    IndexNode *empty = treeNewDirectory(nullptr, 0);
    ASSERT_EQ(indexSave(ctx, empty, ctx->indexPath), 0);
    treeFree(empty);
  }

  // Runs vezUruate on a thread of its own; waits until the run is inside
  // its transaction. With closeAfter the thread closes the context as soon
  // as the run has returned.
  void startRun(bool closeAfter = false) {
    runResult = 99;
    closed = false;
    runner = std::thread([this, closeAfter] {
      runResult = vezUruate(ctx, nullptr, 0);
      if (!closeAfter) return;
      vlmTermUpdate(ctx);
      closed = true;
    });
    for (;;) {
      {
        std::lock_guard<std::mutex> guard(ctx->lock);
        if (ctx->running) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Holds the run in the callback once its request has gone out; it goes
  // on when calls.release is set.
  void startHeldRun(bool closeAfter = false) {
    {
      std::lock_guard<std::mutex> guard(calls.mutex);
      calls.codes.clear();  // the hold is at the first 102
    }
    calls.holding = false;
    calls.release = false;
    calls.holdAtMs = 60000;
    startRun(closeAfter);
    while (!calls.holding) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  void waitForRunResult() {
    while (runResult == 99) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  // A fresh local directory of the channel, prepared with an empty index.
  std::string preparedDirectory(const std::string &name) {
    std::string directory = client.scratchDir(name);
    std::string url = client.url("empty");
    UpdateContext *other = test::openContext(directory, 0, test::ignoreEvents, nullptr, url.c_str());
    EXPECT_NE(other, nullptr);
    EXPECT_EQ(vlmPrepare(other), 0);
    vlmTermUpdate(other);
    return directory;
  }

  bool runningNow() {
    std::lock_guard<std::mutex> guard(ctx->lock);
    return ctx->running != 0;
  }

  TransmitterClient client;
  std::string local;
  Calls calls;
  UpdateContext *ctx = nullptr;
  std::thread runner;
  std::atomic<int> runResult{99};
  std::atomic<bool> closed{false};  // the run's thread has closed the context
};

TEST_F(RunControl, AnUpToDateChannel) {
  std::string cache = ctx->cacheDir;
  ASSERT_TRUE(platform::makeDirectory(cache.c_str()));
  test::writeFile(cache + test::separator() + "left", "x");
  ASSERT_EQ(vlmAppendLog(ctx, 1000, "log-one", 7), 0);
  std::string before = std::to_string(std::time(nullptr) - 1);

  EXPECT_EQ(vezUruate(ctx, nullptr, 0), 0);

  std::vector<int> tail(calls.codes.end() - 2, calls.codes.end());
  EXPECT_EQ(tail, (std::vector<int>{108, 110}));
  EXPECT_FALSE(test::exists(cache));
  const char *stamp = vlmGetProperty(ctx, "request.time", nullptr);
  ASSERT_NE(stamp, nullptr);
  EXPECT_GE(std::string(stamp), before + "000");
  EXPECT_EQ(ctx->logQueue.size(), 0u);
  EXPECT_NE(client.get("/record").find("log-one"), std::string::npos);
  EXPECT_EQ(ctx->updateApplied, 1);
  // The properties were saved with the time stamp.
  EXPECT_NE(test::readFile(ctx->propertiesPath).find("request.time"), std::string::npos);
  EXPECT_EQ(calls.bytesAtFirstConnect, 0);
  EXPECT_GT(vlmGetBytesReceived(ctx), 0);
}

TEST_F(RunControl, AFailedRunKeepsTheLogRecordsForTheNextRequest) {
  client.post("/rule", R"({"match": "update", "command": 10, "code": 7, "text": "x"})");
  ASSERT_EQ(vlmAppendLog(ctx, 1000, "log-kept", 8), 0);
  EXPECT_EQ(vezUruate(ctx, nullptr, 0), -1);
  EXPECT_EQ(ctx->logQueue.size(), 1u);
  EXPECT_EQ(ctx->updateApplied, 0);

  client.post("/record/clear");
  EXPECT_EQ(vezUruate(ctx, nullptr, 0), 0);
  EXPECT_NE(client.get("/record").find("log-kept"), std::string::npos);
  EXPECT_EQ(ctx->logQueue.size(), 0u);
}

// A record appended during a run goes with each request encoded after it;
// a successful run drops exactly those its last request carried.
TEST_F(RunControl, LogRecordsAppendedDuringARunGoOutOnce) {
  // "Send the whole index": the run asks a second time.
  client.post("/rule", R"({"match": "update", "command": 5})");
  ASSERT_EQ(vlmAppendLog(ctx, 1000, "log-before", 10), 0);
  calls.logAtFirstConnect = "log-during";  // after the first request was encoded
  calls.logAtFinish = "log-after";         // after the last one was answered
  EXPECT_EQ(vezUruate(ctx, nullptr, 0), 0);
  EXPECT_NE(client.get("/record").find("log-during"), std::string::npos);
  EXPECT_EQ(ctx->logQueue.size(), 1u);

  calls.logAtFirstConnect = nullptr;
  calls.logAtFinish = nullptr;
  client.post("/record/clear");
  EXPECT_EQ(vezUruate(ctx, nullptr, 0), 0);
  std::string record = client.get("/record");
  EXPECT_NE(record.find("log-after"), std::string::npos);
  EXPECT_EQ(record.find("log-during"), std::string::npos);
  EXPECT_EQ(record.find("log-before"), std::string::npos);
  EXPECT_EQ(ctx->logQueue.size(), 0u);
}

TEST_F(RunControl, AMissingIndexFailsWithoutAnEvent) {
  std::remove(ctx->indexPath.c_str());
  calls.codes.clear();
  EXPECT_EQ(vezUruate(ctx, nullptr, 0), -1);
  EXPECT_TRUE(calls.codes.empty());
}

TEST_F(RunControl, AnIndexSwapCutShortIsFinishedAndTheRunGoesOn) {
  // Killed between the renames: the old index is the undo log already and
  // the new one is still the holding index.
  std::string index = test::readFile(ctx->indexPath);
  ASSERT_TRUE(platform::renamePath(ctx->indexPath.c_str(), ctx->undoLogPath.c_str()));
  test::writeFile(ctx->holdingPath, index);
  calls.codes.clear();
  EXPECT_EQ(vezUruate(ctx, nullptr, 0), 0);
  EXPECT_EQ(test::readFile(ctx->indexPath), index);
  EXPECT_FALSE(test::exists(ctx->holdingPath));
  EXPECT_TRUE(test::exists(ctx->undoLogPath));
  EXPECT_TRUE(calls.saw(110));
}

TEST_F(RunControl, ADamagedIndexIsReported) {
  test::writeFile(ctx->indexPath, "not an index");
  calls.codes.clear();
  EXPECT_EQ(vezUruate(ctx, nullptr, 0), -1);
  EXPECT_EQ(calls.codes, (std::vector<int>{1012}));
}

TEST_F(RunControl, IsUpdateAvailableOnAnUpToDateChannel) {
  int size = 77;
  EXPECT_EQ(vlmIsUpdateAvailable(ctx, &size), 0);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(ctx->checkOnly, 0);
  // A check-only run stamps nothing.
  EXPECT_EQ(vlmGetProperty(ctx, "request.time", nullptr), nullptr);

  client.post("/rule", R"({"match": "update", "command": 10, "code": 7, "text": "x"})");
  size = 77;
  EXPECT_EQ(vlmIsUpdateAvailableEx(ctx, "app", 3, &size), -1);
  EXPECT_EQ(size, 77);
}

TEST_F(RunControl, CancelWithoutARun) {
  EXPECT_EQ(vlmCancelUpdate(ctx, 100), 2);
  EXPECT_EQ(ctx->cancelRequested, 0);
}

TEST_F(RunControl, ARunStoppedByTheCallback) {
  calls.stopAt = 101;
  EXPECT_EQ(vezUruate(ctx, nullptr, 0), -2);
  EXPECT_TRUE(calls.saw(111));
  EXPECT_EQ(ctx->cancelRequested, 0);
}

TEST_F(RunControl, ACancelThatTimesOutLetsTheRunComplete) {
  // The run sits in the callback, where no socket call can be cancelled,
  // until the canceller has given up waiting, however slow the machine.
  calls.holdAtMs = 30000;
  startRun();
  while (!calls.holding) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(vlmCancelUpdate(ctx, 100), 1);
  calls.release = true;
  runner.join();
  EXPECT_EQ(runResult, 0);
  EXPECT_FALSE(calls.saw(111));
}

TEST_F(RunControl, ACancelStopsABlockedReceiveWithoutTimeOut) {
  open(0);
  // Far longer than any test: only a cancelled receive ends the run early.
  client.post("/rule", R"({"match": "update", "fault": "stall", "seconds": 60})");
  startRun();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // blocked in the receive
  EXPECT_EQ(vlmCancelUpdate(ctx, 0), 0);
  EXPECT_FALSE(runningNow());
  runner.join();
  EXPECT_EQ(runResult, -2);
  EXPECT_TRUE(calls.saw(111));
  EXPECT_EQ(ctx->cancelRequested, 0);
}

TEST_F(RunControl, TheContextCanBeClosedAsSoonAsTheCancelledRunReturns) {
  // The canceller wakes when the run ends, while the run's thread closes the
  // context at once; a few rounds give the two every order.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    open(0);
    client.post("/rule", R"({"match": "update", "fault": "stall", "seconds": 60})");
    startRun(true);
    EXPECT_EQ(vlmCancelUpdate(ctx, 0), 0);
    runner.join();
    EXPECT_EQ(runResult, -2);
    ctx = nullptr;
  }
}

TEST_F(RunControl, ClosingWaitsForTheCancellerToLeave) {
  if (!test::windowMessagesAvailable()) GTEST_SKIP() << "no window messages to step into the wait";
  // Inside the canceller's wait, where it dispatches window messages, the
  // run ends and its thread closes the context at once.
  startHeldRun(true);
  bool closedWhileInside = true;
  int cancelled = 99;
  std::thread canceller([&] {
    ASSERT_TRUE(test::runInNextMessageWait([&] {
      calls.release = true;
      waitForRunResult();
      // The close must wait for this canceller; a while is enough to see it
      // done when it does not.
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      while (!closed && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      closedWhileInside = closed;
    }));
    cancelled = vlmCancelUpdate(ctx, 0);
  });
  canceller.join();
  runner.join();
  ctx = nullptr;
  EXPECT_FALSE(closedWhileInside);
  EXPECT_EQ(cancelled, 0);
  EXPECT_EQ(runResult, -2);
}

TEST_F(RunControl, AnotherRunBeginningDoesNotHideTheEndOfThisOne) {
  if (!test::windowMessagesAvailable()) GTEST_SKIP() << "no window messages to step into the wait";
  std::string otherDir = preparedDirectory("other");
  std::string url = client.url("empty");
  std::string eventsPath = client.scratchDir("child") + test::separator() + "events";
  // Another run, of a second context or of a second process, begins and
  // ends on another channel after this run has ended and before its
  // canceller looks again.
  struct Case {
    const char *name;
    std::function<void()> otherRun;
  } cases[] = {
      {"in this process",
       [&] {
         UpdateContext *other = test::openContext(otherDir, 0, test::ignoreEvents, nullptr, url.c_str());
         ASSERT_NE(other, nullptr);
         EXPECT_EQ(vezUruate(other, nullptr, 0), 0);
         vlmTermUpdate(other);
       }},
      {"in another process",
       [&] {
         test::ChildProcess child;
         ASSERT_TRUE(child.start(test::helperProgram("channel_user"), {eventsPath, otherDir, url}));
         EXPECT_EQ(child.wait(), 0);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    startHeldRun();
    int cancelled = 99;
    std::thread canceller([&] {
      ASSERT_TRUE(test::runInNextMessageWait([&] {
        calls.release = true;
        waitForRunResult();
        c.otherRun();
      }));
      cancelled = vlmCancelUpdate(ctx, 10000);
    });
    canceller.join();
    runner.join();
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(runResult, -2);
  }
}

TEST_F(RunControl, ASecondCallerOnTheChannelIsRefusedAtOnce) {
  startHeldRun();
  std::vector<test::Event> events;
  std::string url = client.url("empty");
  UpdateContext *second = test::openContext(local, 0, test::recordEvents, &events, url.c_str());
  ASSERT_NE(second, nullptr);
  std::string index = test::readFile(ctx->indexPath);
  std::string lock = ctx->metaDir + test::separator() + "lock";
  struct Case {
    const char *name;
    std::function<int()> call;
  } cases[] = {
      {"update", [&] { return vezUruate(second, nullptr, 0); }},
      {"check", [&] { int size = 0; return vlmIsUpdateAvailable(second, &size); }},
      {"repair", [&] { return vlmRepair(second); }},
      {"undo", [&] { return vlmUndo(second); }},
      {"verify", [&] { return vlmVerifyEx(second, VERIFY_ACCEPT); }},
      {"clean", [&] { return vlmClean(second); }},
      {"prepare", [&] { return vlmPrepare(second); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    EXPECT_EQ(c.call(), -1);
    EXPECT_EQ(events, (std::vector<test::Event>{{1024, lock}}));
  }
  // What looks like an interrupted install is the run's own, under way.
  test::writeFile(ctx->holdingPath, index);
  EXPECT_EQ(vlmIsRepairNeeded(second), 0);
  EXPECT_TRUE(test::exists(ctx->holdingPath));
  std::remove(ctx->holdingPath.c_str());

  calls.release = true;
  runner.join();
  EXPECT_EQ(runResult, 0);
  EXPECT_EQ(test::readFile(ctx->indexPath), index);
  // Once the run has ended, the second caller goes ahead.
  EXPECT_EQ(vezUruate(second, nullptr, 0), 0);
  vlmTermUpdate(second);
}

TEST_F(RunControl, AnotherProcessIsRefusedAndAKilledOneLeavesNoLock) {
  // A second process's run stalls on the channel while it holds it.
  client.post("/rule", R"({"match": "update", "fault": "stall", "seconds": 60})");
  std::string eventsPath = client.scratchDir("child") + test::separator() + "events";
  test::ChildProcess child;
  ASSERT_TRUE(child.start(test::helperProgram("channel_user"), {eventsPath, local, client.url("empty")}));
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (("\n" + test::readFile(eventsPath)).find("\n102 ") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << test::readFile(eventsPath);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  calls.codes.clear();
  EXPECT_EQ(vezUruate(ctx, nullptr, 0), -1);
  EXPECT_EQ(calls.codes, (std::vector<int>{1024}));

  child.kill();
  EXPECT_EQ(vezUruate(ctx, nullptr, 0), 0);
}

TEST_F(RunControl, AStoppedRunLeavesNoSignalForTheNextCancel) {
  // The callback stops a first run; the done event was signalled then.
  calls.stopAt = 101;
  EXPECT_EQ(vezUruate(ctx, nullptr, 0), -2);
  calls.stopAt = 0;
  // A second run stalls; a cancel must wait for it, not take the old
  // signal for its end.
  client.post("/rule", R"({"match": "update", "fault": "stall", "seconds": 60})");
  startRun();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(vlmCancelUpdate(ctx, 0), 0);
  EXPECT_FALSE(runningNow());
  runner.join();
  EXPECT_EQ(runResult, -2);
}

TEST_F(RunControl, ASignalOfAnotherContextIsNotThisRunsEnd) {
  client.post("/rule", R"({"match": "update", "fault": "stall", "seconds": 60})");
  startRun();
  // Another context's stopped run signals the shared event while this run
  // is still blocked.
  TempDir other;
  UpdateContext *second = test::openContext(other.path());
  ASSERT_NE(second, nullptr);
  platform::namedEventSet(second->doneEvent.get());
  EXPECT_EQ(vlmCancelUpdate(ctx, 0), 0);
  EXPECT_FALSE(runningNow());
  runner.join();
  EXPECT_EQ(runResult, -2);
  vlmTermUpdate(second);
}

}  // namespace
}  // namespace vz
