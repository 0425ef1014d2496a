// The plugin connection against the test transmitter's plug-in endpoint,
// which echoes the request body unless told otherwise.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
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

// The body read after a reply, up to its announced length.
std::string replyBody(PluginConnection *pc) {
  const char *length = vlmGetPCField(pc, "content-length");
  int left = length != nullptr ? std::atoi(length) : 0;
  std::string body;
  char buffer[64];
  while (left > 0) {
    int n = vlmReadFromPC(pc, buffer, left < 64 ? left : 64);
    if (n <= 0) break;
    body.append(buffer, static_cast<std::size_t>(n));
    left -= n;
  }
  return body;
}

// Calls out of the exchange's order are refused at once, without reading
// from or writing to the connection, and the exchange and the connection
// (kept for the next one) stay sound.
TEST_F(Plugin, CallsOutOfOrderAreRefused) {
  struct Row {
    const char *what;
    std::function<void(PluginConnection *)> steps;
  } rows[] = {
      {"reply twice", [](PluginConnection *pc) {
         ASSERT_EQ(vlmOpenPC(pc, 2), 0);
         vlmWriteToPC(pc, "ab", 2);
         int status = 0;
         ASSERT_EQ(vlmGetPCReply(pc, &status), 0);
         status = 0;
         EXPECT_EQ(vlmGetPCReply(pc, &status), -1);
         EXPECT_EQ(status, 0);
         EXPECT_EQ(replyBody(pc), "ab");
       }},
      {"read before the reply", [](PluginConnection *pc) {
         ASSERT_EQ(vlmOpenPC(pc, 2), 0);
         vlmWriteToPC(pc, "ab", 2);
         char buffer[8];
         EXPECT_EQ(vlmReadFromPC(pc, buffer, sizeof buffer), -1);
         int status = 0;
         ASSERT_EQ(vlmGetPCReply(pc, &status), 0);
         EXPECT_EQ(status, 200);
         EXPECT_EQ(replyBody(pc), "ab");
       }},
      {"reply before the whole body", [](PluginConnection *pc) {
         ASSERT_EQ(vlmOpenPC(pc, 4), 0);
         vlmWriteToPC(pc, "ab", 2);
         int status = 0;
         EXPECT_EQ(vlmGetPCReply(pc, &status), -1);
         vlmWriteToPC(pc, "cd", 2);
         ASSERT_EQ(vlmGetPCReply(pc, &status), 0);
         EXPECT_EQ(replyBody(pc), "abcd");
       }},
      {"more body than announced", [](PluginConnection *pc) {
         ASSERT_EQ(vlmOpenPC(pc, 2), 0);
         vlmWriteToPC(pc, "abcd", 4);
         vlmWriteToPC(pc, "ef", 2);
         int status = 0;
         ASSERT_EQ(vlmGetPCReply(pc, &status), 0);
         EXPECT_EQ(replyBody(pc), "ab");
       }},
      {"field and body after the reply", [](PluginConnection *pc) {
         ASSERT_EQ(vlmOpenPC(pc, 0), 0);
         int status = 0;
         ASSERT_EQ(vlmGetPCReply(pc, &status), 0);
         vlmAddPCField(pc, "X-Late", "1");
         EXPECT_EQ(vlmGetPCField(pc, "X-Late"), nullptr);
         vlmWriteToPC(pc, "zz", 2);
       }},
      {"open twice", [](PluginConnection *pc) {
         ASSERT_EQ(vlmOpenPC(pc, 0), 0);
         EXPECT_EQ(vlmOpenPC(pc, 0), -1);
         int status = 0;
         ASSERT_EQ(vlmGetPCReply(pc, &status), 0);
         EXPECT_EQ(status, 200);
       }},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    PluginConnection *pc = vlmInitPluginConnection(ctx);
    ASSERT_NE(pc, nullptr);
    row.steps(pc);
    vlmTermPluginConnection(pc);
    // The next exchange, on the connection kept from this one, is sound.
    int status = 0;
    EXPECT_EQ(exchange("xy", 2, &status), "xy");
    EXPECT_EQ(status, 200);
  }
  EXPECT_TRUE(events.empty());
  // No stray body byte began a later request.
  std::string record = compactRecord(client);
  std::size_t requests = 0, posts = 0;
  for (std::size_t at = record.find("\"method\":"); at != std::string::npos;
       at = record.find("\"method\":", at + 1)) {
    ++requests;
    if (record.compare(at, 15, "\"method\":\"POST\"") == 0) ++posts;
  }
  EXPECT_GT(requests, 0u);
  EXPECT_EQ(posts, requests) << record;
}

// A connection kept across an update run, which makes a new transport,
// still reads its reply and ends on the transport it began on.
TEST_F(Plugin, AConnectionOutlivesARun) {
  ASSERT_EQ(vlmPrepare(ctx), 0);
  PluginConnection *pc = vlmInitPluginConnection(ctx);
  ASSERT_NE(pc, nullptr);
  ASSERT_EQ(vlmOpenPC(pc, 2), 0);
  vlmWriteToPC(pc, "ab", 2);
  int status = 0;
  ASSERT_EQ(vlmGetPCReply(pc, &status), 0);
  EXPECT_EQ(vezUruate(ctx, nullptr, 0), 0);
  EXPECT_EQ(replyBody(pc), "ab");
  vlmTermPluginConnection(pc);
  EXPECT_EQ(exchange("xy", 2, &status), "xy");
  EXPECT_EQ(status, 200);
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
