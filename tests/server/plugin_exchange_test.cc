// The library's plugin connection against vezuru-transmitter and a real
// plug-in program: directly and through squid (which makes the client
// send the body six-bit encoded), and the transmitter's answers when the
// channel has no plug-in or the plug-in fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <utility>

#include "child_process.h"
#include "protocol/update_context.h"
#include "temp_dir.h"
#include "test_context.h"

namespace vz {
namespace {

// Answers with what it was told about the client, then the body it got.
const char kEchoPlugin[] =
    "#!/bin/sh\n"
    "printf 'Status: 202 Accepted\\r\\nX-Client: %s\\r\\nX-Segment: %s\\r\\nX-App: %s\\r\\n"
    "X-Credentials: %s\\r\\nX-Channel: %s\\r\\n\\r\\n' \"$VEZURU_CLIENT_ID\" \"${VEZURU_SEGMENT-none}\" "
    "\"$HTTP_X_APP\" \"${HTTP_AUTHORIZATION-none}\" \"$VEZURU_CHANNEL\"\n"
    "exec cat\n";
// Reads the whole body before it exits with 3, so the failure lies in the exit status and not in
// input left unread.
const char kFailingPlugin[] = "#!/bin/sh\ncat >/dev/null\nexit 3\n";
// Ends with success, so only the missing header block can make its answer unusable.
const char kHeaderlessPlugin[] = "#!/bin/sh\necho no header block\n";

// One transmitter serves all the tests here; it is started once with three channels that have a
// plug-in. Each exchange opens its own client context in its own directory.
class PluginExchange : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new test::TempDir();
    // The store and its two subdirectories are made before the transmitter starts on them.
    mkdir(dir->file("store").c_str(), 0755);
    mkdir(dir->file("store/channels").c_str(), 0755);
    mkdir(dir->file("store/contents").c_str(), 0755);
    for (auto [name, text] : {std::pair{"echo.sh", kEchoPlugin}, {"fail.sh", kFailingPlugin},
                              {"headerless.sh", kHeaderlessPlugin}}) {
      test::writeFile(dir->file(name), text);
      // The transmitter runs these files as programs, so they need the execute permission.
      chmod(dir->file(name).c_str(), 0755);
    }
    transmitter = new test::ChildProcess();
    // Listening on port 0 lets the system choose a free port, which the test learns from the port
    // file.
    ASSERT_TRUE(transmitter->start(VEZURU_TRANSMITTER_PROGRAM,
                                   {"--store", dir->file("store"), "--listen", "127.0.0.1:0",
                                    "--port-file", dir->file("port"), "--quiet",
                                    "--plugin", "news/daily=" + dir->file("echo.sh"),
                                    "--plugin", "broken=" + dir->file("fail.sh"),
                                    "--plugin", "mute=" + dir->file("headerless.sh")}));
    // Waits for the port file at most 1000 times 10 ms, about ten seconds. If it never appears,
    // the port check below fails the suite.
    for (int i = 0; i < 1000 && !test::exists(dir->file("port")); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    port = std::atoi(test::readFile(dir->file("port")).c_str());
    ASSERT_GT(port, 0);
  }
  static void TearDownTestSuite() {
    // The transmitter goes first, since it works on files inside dir.
    delete transmitter;
    delete dir;
  }

  // What came back from one exchange. The status stays 0 when no reply was read.
  struct Answer {
    int status = 0;
    std::string body;
    // A field missing from the reply gives "(none)", which differs from the "none" that the echo
    // plug-in prints for an unset variable.
    std::string field(const char *name) const {
      auto it = fields.find(name);
      return it == fields.end() ? "(none)" : it->second;
    }
    std::map<std::string, std::string> fields;
  };

  // One exchange on channel with body; proxy: squid's port, or "".
  Answer exchange(const std::string &channel, const std::string &body, const std::string &proxy) {
    Answer answer;
    test::TempDir local;
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/" + channel;
    UpdateContext *ctx = test::openContext(local.path(), 0, test::ignoreEvents, nullptr, url.c_str());
    EXPECT_NE(ctx, nullptr);
    if (ctx == nullptr) return answer;
    vlmSetProperty(ctx, "id", "35");
    if (!proxy.empty()) vlmSetProperty(ctx, "http.proxy", ("127.0.0.1:" + proxy).c_str());
    PluginConnection *pc = vlmInitPluginConnection(ctx);
    EXPECT_NE(pc, nullptr);
    // A failed EXPECT does not leave the function, so the null pointer is checked again here.
    if (pc != nullptr) {
      // Added before the connection is opened, so that it goes out with the request; the plug-in
      // sees it as HTTP_X_APP.
      vlmAddPCField(pc, "X-App", "7");
      // The body's length is announced here, and the write below must supply exactly that many
      // bytes.
      EXPECT_EQ(vlmOpenPC(pc, static_cast<int>(body.size())), 0);
      vlmWriteToPC(pc, body.data(), static_cast<int>(body.size()));
      EXPECT_EQ(vlmGetPCReply(pc, &answer.status), 0);
      for (const char *name : {"X-Client", "X-Segment", "X-App", "X-Credentials", "X-Channel"})
        if (const char *value = vlmGetPCField(pc, name)) answer.fields[name] = value;
      const char *length = vlmGetPCField(pc, "content-length");
      int left = length != nullptr ? std::atoi(length) : 0;
      char buffer[4096];
      // Counts down the announced length, so it does not wait for the connection to end. A body of
      // 300000 bytes takes at least 74 reads of 4096. A result of 0 or less stops early, and the
      // shorter body fails the comparison.
      while (left > 0) {
        int n = vlmReadFromPC(pc, buffer, left < 4096 ? left : 4096);
        if (n <= 0) break;
        answer.body.append(buffer, static_cast<std::size_t>(n));
        left -= n;
      }
      vlmTermPluginConnection(pc);
    }
    // The properties set above made them dirty; clearing the flag keeps the close from trying to
    // save them into a directory that was never prepared.
    ctx->propertiesDirty = 0;
    vlmTermUpdate(ctx);
    return answer;
  }

  static test::TempDir *dir;
  static test::ChildProcess *transmitter;
  static int port;
};

test::TempDir *PluginExchange::dir = nullptr;
test::ChildProcess *PluginExchange::transmitter = nullptr;
int PluginExchange::port = 0;

// An empty result means that no squid is running, but to exchange it means a direct connection.
std::string squidPort() {
  const char *squid = std::getenv("VEZURU_TEST_SQUID_PORT");
  return squid != nullptr ? squid : "";
}

TEST_F(PluginExchange, ThePluginGetsTheBodyAndTheClientItsReply) {
  // Bytes of every value, and more than a pipe holds, so the plug-in's
  // input and output are moved at the same time.
  std::string large;
  // As 7 is odd, i * 7 % 256 runs through all 256 byte values before it repeats.
  for (int i = 0; i < 300000; i++) large += static_cast<char>(i * 7 % 256);
  // Without this check the two squid rows would silently run as direct exchanges and still pass.
  ASSERT_FALSE(squidPort().empty()) << "run under run_with_peers.py --squid";
  struct Case {
    const char *name;
    std::string body;
    std::string proxy;
  } cases[] = {
      {"direct", "0123456789", ""},
      {"empty body", "", ""},
      {"large body", large, ""},
      {"through squid, six-bit encoded", "0123456789", squidPort()},
      {"large body through squid", large, squidPort()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = exchange("news/daily", c.body, c.proxy);
    EXPECT_EQ(a.status, 202);
    // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not 300000 bytes of
    // content.
    EXPECT_TRUE(a.body == c.body) << a.body.size() << " bytes back of " << c.body.size();
    EXPECT_EQ(a.field("X-Client"), "z");  // 35 in base 36
    // The script's ${VEZURU_SEGMENT-none} gives "none" only when the variable is unset, so an
    // empty value would fail here. The same holds for the credentials.
    EXPECT_EQ(a.field("X-Segment"), "none");
    EXPECT_EQ(a.field("X-App"), "7");
    EXPECT_EQ(a.field("X-Channel"), "news/daily");
    EXPECT_EQ(a.field("X-Credentials"), "none");
  }
}

// The exchange itself succeeds in each row: exchange still expects vlmGetPCReply to return 0, and
// the trouble shows only in the HTTP status. A channel without a plug-in gives 404, one whose
// plug-in gives no usable answer 502.
TEST_F(PluginExchange, ChannelsWithoutAWorkingPlugin) {
  struct Case {
    const char *channel;
    int status;
  } cases[] = {
      {"news/weekly", 404},  // no plug-in named for it
      {"broken", 502},       // exits with a failure
      {"mute", 502},         // writes no header block
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.channel);
    Answer a = exchange(c.channel, "abc", "");
    EXPECT_EQ(a.status, c.status);
  }
}

}  // namespace
}  // namespace vz
