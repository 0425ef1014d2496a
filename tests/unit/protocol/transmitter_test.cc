// Resolving the transmitter, the connect host and the client identity.
#include "protocol/transmitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "event_log.h"
#include "io/io_handle.h"
#include "protocol/update_context.h"
#include "store/properties.h"
#include "temp_dir.h"

namespace vz {
namespace {

using test::Event;

// Each test gets a context on a fresh temporary directory, sets the properties and repeaters it
// needs, and then resolves. The callback fills events, so failures can be checked by code and
// message as well as by the return value.
class Resolve : public testing::Test {
 protected:
  void SetUp() override {
    UpdateParams params{};
    params.directory = dir.path().c_str();
    params.callback = test::recordEvents;
    params.userData = &events;
    ctx = vlmInitUpdate(&params);
    ASSERT_NE(ctx, nullptr);
  }
  void TearDown() override {
    ctx->propertiesDirty = 0;  // nothing is to be written here
    vlmTermUpdate(ctx);
  }
  void set(const char *key, const char *value) { propSet(ctx->properties.get(), key, value); }
  const char *get(const char *key) { return propGet(ctx->properties.get(), key, nullptr); }
  void addRepeater(const char *address) { ctx->repeaters.push_back(address); }
  // Makes the stored list count as current for ms milliseconds. The text "x" is only a placeholder
  // for a present property: the address used comes from ctx->repeaters.
  void repeatersValidFor(std::int64_t ms) {
    set("repeaters", "x");
    set("repeater.expiry", std::to_string(nowMillis() + ms).c_str());
  }

  test::TempDir dir;
  std::vector<Event> events;
  UpdateContext *ctx = nullptr;
};

TEST_F(Resolve, HttpsUrlWithoutPortUses443AndSetsSsl) {
  set("url", "https://host/chan/sub");
  // With no port in the URL, https gives 443 to both the transmitter and the connect host. The
  // parts are also written back as properties, the transmitter without the implied port.
  ASSERT_EQ(resolveTransmitter(ctx), 0);
  EXPECT_EQ(ctx->transmitter, "host");
  EXPECT_EQ(ctx->transmitterHost, "host");
  EXPECT_EQ(ctx->transmitterPort, 443);
  EXPECT_EQ(ctx->connectHost, "host");
  EXPECT_EQ(ctx->connectPort, 443);
  EXPECT_EQ(ctx->channelPath, "chan/sub");
  EXPECT_STREQ(get("ssl"), "true");
  EXPECT_STREQ(get("transmitter"), "host");
  EXPECT_STREQ(get("channel"), "chan/sub");
  EXPECT_EQ(ctx->usingRepeater, 0);
}

TEST_F(Resolve, HttpUrlRemovesAStoredSsl) {
  set("ssl", "true");
  set("url", "http://host:8080/c");
  ASSERT_EQ(resolveTransmitter(ctx), 0);
  // An http URL removes the property altogether instead of storing "false".
  EXPECT_EQ(get("ssl"), nullptr);
  EXPECT_EQ(ctx->transmitterPort, 8080);
  EXPECT_EQ(ctx->connectPort, 8080);
}

TEST_F(Resolve, RepeaterDoesNotInheritTheTransmitterPort) {
  set("transmitter", "host:81");
  set("channel", "c");
  set("ssl", "true");
  addRepeater("rep");
  repeatersValidFor(60000);
  // "rep" names no port, so it takes 443 from the ssl property and not the transmitter's 81.
  ASSERT_EQ(resolveTransmitter(ctx), 0);
  EXPECT_EQ(ctx->transmitterPort, 81);
  EXPECT_EQ(ctx->connectHost, "rep");
  EXPECT_EQ(ctx->connectPort, 443);
  EXPECT_EQ(ctx->usingRepeater, 1);
  EXPECT_NE(get("repeaters"), nullptr);
}

TEST_F(Resolve, ExpiredOrMissingExpiryGoesToTheTransmitter) {
  // The pass without an expiry comes first, before this test has set one. Both passes must give
  // the same result: a missing expiry counts as expired.
  for (bool absent : {true, false}) {
    SCOPED_TRACE(absent ? "no expiry" : "expired");
    set("transmitter", "host");
    set("channel", "c");
    addRepeater("rep:81");
    set("repeaters", "rep:81");
    if (!absent) set("repeater.expiry", std::to_string(nowMillis() - 1000).c_str());
    ASSERT_EQ(resolveTransmitter(ctx), 0);
    EXPECT_EQ(ctx->connectHost, "host");
    EXPECT_EQ(ctx->connectPort, 80);
    EXPECT_EQ(ctx->usingRepeater, 0);
    EXPECT_EQ(get("repeaters"), nullptr);
    EXPECT_EQ(get("repeater.expiry"), nullptr);
    EXPECT_EQ(ctx->repeaters.size(), 1u);  // the list itself stays
    // Resolving leaves the list alone, so it is emptied here; otherwise the second pass would find
    // two entries and the size check would fail.
    ctx->repeaters.clear();
  }
}

TEST_F(Resolve, RepeaterWithPortZeroFails) {
  set("transmitter", "host");
  set("channel", "c");
  addRepeater("rep:0");
  // The expiry is still ahead, so the repeater is really considered; its zero port then ends the
  // resolve with 1001 instead of a fallback to the transmitter.
  repeatersValidFor(60000);
  EXPECT_EQ(resolveTransmitter(ctx), -1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, 1001);
  EXPECT_EQ(events[0].message, "rep:0");
}

TEST_F(Resolve, Failures) {
  struct Case {
    const char *url, *transmitter, *channel;
    int code;
    const char *message;
  } cases[] = {
      {"nothing", nullptr, nullptr, 1025, "nothing"},
      {"gopher://h/c", nullptr, nullptr, 1004, "gopher"},
      {"http://h\\..\\x/c", nullptr, nullptr, 1025, "http://h\\..\\x/c"},
      {nullptr, nullptr, "c", 1025, "transmitter"},
      {nullptr, "h", nullptr, 1026, "channel"},
      {"http://h/", nullptr, nullptr, 1026, "channel"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    // Values from an earlier case could supply the very part the next one needs to be missing, so
    // properties, transmitter and channel are all cleared first.
    hashClear(ctx->properties.get());
    ctx->transmitter.reset();
    ctx->channelPath.clear();
    events.clear();
    if (c.url) set("url", c.url);
    if (c.transmitter) set("transmitter", c.transmitter);
    if (c.channel) set("channel", c.channel);
    EXPECT_EQ(resolveTransmitter(ctx), -1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, c.code);
    EXPECT_EQ(events[0].message, c.message);
  }
}

TEST_F(Resolve, ChannelNamesAndIdentity) {
  set("transmitter", "host");
  set("channel", "a b/c+d");
  // Two names come from one path. The URL form keeps the slash and encodes the parts around it, so
  // a space becomes + and a plus becomes %2b; the name form puts an underscore for all three.
  ASSERT_EQ(resolveTransmitter(ctx), 0);
  EXPECT_EQ(ctx->channelUrlPath, "a+b/c%2bd");
  EXPECT_EQ(ctx->channelName, "a_b_c_d");

  // The first resolve gives a positive id and stores it; later ones keep it while the property is
  // there.
  std::int64_t id = ctx->clientId;
  EXPECT_GT(id, 0);
  EXPECT_EQ(std::to_string(id), get("id"));
  EXPECT_EQ(ctx->propertiesDirty, 0);
  ASSERT_EQ(resolveTransmitter(ctx), 0);
  EXPECT_EQ(ctx->clientId, id);

  // With the property gone, the next resolve must store an id again. The check is that context and
  // property agree, not that the number is the old one.
  propRemove(ctx->properties.get(), "id");
  ASSERT_EQ(resolveTransmitter(ctx), 0);
  EXPECT_NE(get("id"), nullptr);
  EXPECT_EQ(std::to_string(ctx->clientId), get("id"));
}

TEST(FormEncode, KeepsTheUnreservedBytesAndEscapesTheRest) {
  // A space becomes +, and other escapes use lower-case hex, such as %2f for a slash.
  EXPECT_EQ(formEncode("Az09-_.* x/\xE9%"), "Az09-_.*+x%2f%e9%25");
  // Doubled and closing slashes survive, so empty parts of a path are kept.
  EXPECT_EQ(channelUrlPathOf("a//b c/"), "a//b+c/");
  // The dot, the slash and the byte 0xE9 each become one underscore.
  EXPECT_EQ(channelNameOf("x.y/z\xE9"), "x_y_z_");
}

}  // namespace
}  // namespace vz
