// The plugin connection against the test transmitter's plug-in endpoint,
// which echoes the request body unless told otherwise.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "event_log.h"
#include "net/transport.h"
#include "protocol/update_context.h"
#include "temp_dir.h"
#include "test_context.h"
#include "transmitter_client.h"

namespace vz {
namespace {

// The record as one text without blanks and line breaks.
std::string compactRecord(test::TransmitterClient &client) {
  std::string compact;
  for (char c : client.get("/record")) {
    if (c != ' ' && c != '\n') compact += c;
  }
  return compact;
}

class Plugin : public testing::Test {
 protected:
  void SetUp() override {
    client.reset();
    client.channelDir("news/daily");
    local = client.scratchDir("local");
    url = client.url("news/daily");
    ctx = test::openContext(local, 0, test::recordEvents, &events, url.c_str());
    ASSERT_NE(ctx, nullptr);
  }
  void TearDown() override {
    ctx->propertiesDirty = 0;
    vlmTermUpdate(ctx);
  }

  // Sends body (announcing announced bytes) and returns the reply body.
  std::string exchange(const std::string &body, int announced, int *status) {
    PluginConnection *pc = vlmInitPluginConnection(ctx);
    EXPECT_NE(pc, nullptr);
    if (pc == nullptr) return "";
    vlmAddPCField(pc, "X-App", "1");
    EXPECT_EQ(vlmOpenPC(pc, announced), 0);
    vlmWriteToPC(pc, body.data(), static_cast<int>(body.size()));
    EXPECT_EQ(vlmGetPCReply(pc, status), 0);
    EXPECT_EQ(vlmGetPCField(pc, "X-Not-There"), nullptr);
    std::string reply;
    const char *length = vlmGetPCField(pc, "content-length");
    int left = length != nullptr ? std::atoi(length) : 0;
    char buffer[256];
    while (left > 0) {
      int n = vlmReadFromPC(pc, buffer, left < 256 ? left : 256);
      if (n <= 0) break;
      reply.append(buffer, static_cast<std::size_t>(n));
      left -= n;
    }
    vlmTermPluginConnection(pc);
    return reply;
  }

  test::TransmitterClient client;
  std::vector<test::Event> events;
  std::string local, url;
  UpdateContext *ctx = nullptr;
};

TEST_F(Plugin, ARequestAndItsEchoDirectly) {
  vlmSetProperty(ctx, "id", "35");
  int status = 0;
  EXPECT_EQ(exchange("0123456789", 10, &status), "0123456789");
  EXPECT_EQ(status, 200);
  std::string record = compactRecord(client);
  EXPECT_NE(record.find("\"target\":\"/news/daily?plugin\""), std::string::npos) << record;
  EXPECT_NE(record.find("[\"X-App\",\"1\"]"), std::string::npos);
  std::string host = "[\"Host\",\"127.0.0.1:" + std::to_string(client.port()) + "\"]";
  EXPECT_NE(record.find(host), std::string::npos);
  EXPECT_NE(record.find("[\"Content-type\",\"application/velmora\"]"), std::string::npos);
  EXPECT_NE(record.find("[\"Varne-id\",\"z\"]"), std::string::npos);
  EXPECT_NE(record.find("[\"Content-length\",\"10\"]"), std::string::npos);
  EXPECT_EQ(record.find("Segment"), std::string::npos);
  EXPECT_EQ(record.find("Content-Encoding"), std::string::npos);
}

TEST_F(Plugin, IdentityInBase36AndNoLengthWhenNoneIsAnnounced) {
  vlmSetProperty(ctx, "id", "36");
  int status = 0;
  exchange("", -1, &status);
  std::string record = compactRecord(client);
  EXPECT_NE(record.find("[\"Varne-id\",\"10\"]"), std::string::npos) << record;
  EXPECT_EQ(record.find("Content-length"), std::string::npos);
}

TEST_F(Plugin, ReplyChosenByTheTest) {
  client.post("/config", R"({"listener": "transmitter", "plugin": {"status": 202, "headers": [["X-Answer", "yes"]], "body": "done"}})");
  PluginConnection *pc = vlmInitPluginConnection(ctx);
  ASSERT_NE(pc, nullptr);
  ASSERT_EQ(vlmOpenPC(pc, 0), 0);
  int status = 0;
  ASSERT_EQ(vlmGetPCReply(pc, &status), 0);
  EXPECT_EQ(status, 202);
  ASSERT_NE(vlmGetPCField(pc, "x-answer"), nullptr);
  EXPECT_STREQ(vlmGetPCField(pc, "x-answer"), "yes");
  char body[4];
  EXPECT_EQ(vlmReadFromPC(pc, body, 4), 4);
  EXPECT_EQ(std::string(body, 4), "done");
  vlmTermPluginConnection(pc);
}

TEST_F(Plugin, NoConnectionIsReported) {
  client.post("/listener", R"({"name": "transmitter", "refuse": true})");
  PluginConnection *pc = vlmInitPluginConnection(ctx);
  ASSERT_NE(pc, nullptr);
  EXPECT_EQ(vlmOpenPC(pc, 0), -1);
  vlmTermPluginConnection(pc);
  client.post("/listener", R"({"name": "transmitter", "refuse": false})");
}

int VEZURU_CALL giveCredentials(void *, const char *scheme, const char *realm, char *out) {
  std::snprintf(out, 128, "%s:%s", scheme, realm);
  return 0;
}

// The library's fields come after the application's, in a fixed order, and
// the credentials are asked for with the channel's path as the realm.
TEST_F(Plugin, TheLibraryFieldsInTheirOrder) {
  test::writeFile(local + test::separator() + "properties.txt", "platform=w32\nlocale=de\n");
  ctx->authCallback = giveCredentials;
  vlmSetProperty(ctx, "id", "35");
  int status = 0;
  exchange("", 0, &status);
  std::string record = compactRecord(client);
  std::string host = "127.0.0.1:" + std::to_string(client.port());
  // "Basic:news/daily" in Base64.
  std::string fields = "[\"X-App\",\"1\"],[\"Host\",\"" + host +
                       "\"],[\"Content-type\",\"application/velmora\"],[\"Segment\",\"w32/de\"],"
                       "[\"Varne-id\",\"z\"],[\"Authorization\",\"BasicQmFzaWM6bmV3cy9kYWlseQ==\"]";
  EXPECT_NE(record.find(fields), std::string::npos) << record;
  EXPECT_EQ(record.find("Request-type"), std::string::npos);
  EXPECT_EQ(record.find("Pragma"), std::string::npos);
}

// Failures to connect name the transmitter host, and a plug-in exchange
// that fails leaves the context able to run.
TEST_F(Plugin, ConnectFailuresNameTheHost) {
  client.post("/listener", R"({"name": "transmitter", "refuse": true})");
  PluginConnection *pc = vlmInitPluginConnection(ctx);
  ASSERT_NE(pc, nullptr);
  events.clear();
  EXPECT_EQ(vlmOpenPC(pc, 0), -1);
  vlmTermPluginConnection(pc);
  EXPECT_EQ(events, (std::vector<test::Event>{{1002, "127.0.0.1"}}));
  EXPECT_EQ(ctx->cancelRequested, 0);

  // "ssl" set after the connection was made is refused before anything is
  // sent: the connection was made without SSL.
  client.post("/listener", R"({"name": "transmitter", "refuse": false})");
  pc = vlmInitPluginConnection(ctx);
  ASSERT_NE(pc, nullptr);
  vlmSetProperty(ctx, "ssl", "true");
  events.clear();
  EXPECT_EQ(vlmOpenPC(pc, 0), -1);
  vlmTermPluginConnection(pc);
  EXPECT_EQ(events, (std::vector<test::Event>{{1043, "127.0.0.1"}}));
  EXPECT_TRUE(client.recordText().empty());
}

}  // namespace
}  // namespace vz
