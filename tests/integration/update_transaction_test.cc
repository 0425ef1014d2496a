// The update transaction against the test transmitter: version switches,
// the whole index, authentication, reply headers and commands, failover.
#include "protocol/update_transaction.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "event_log.h"
#include "net/transport.h"
#include "platform/sockets.h"
#include "protocol/protocol_descriptor.h"
#include "protocol/redirect.h"
#include "protocol/repeaters.h"
#include "protocol/transmitter.h"
#include "protocol/update_context.h"
#include "store/index_tree.h"
#include "store/properties.h"
#include "temp_dir.h"
#include "transmitter_client.h"

namespace vz {
namespace {

using test::Event;

using test::TransmitterClient;

// Runs update and redirect transactions against a scripted transmitter and checks the result, the
// events the callback received and the requests the transmitter recorded. Before each test a
// channel with one file is published; the test posts rules or listener settings, and open() builds
// a context whose local index is empty. The two therefore differ unless the test removes a.txt,
// which is how a run is made to end with 0. Both callbacks write into the fixture's one Calls
// object, and tests read the order of connections from the messages of event 100.
struct Calls {
  std::vector<Event> events;
  std::vector<std::string> realms;  // asked by the credentials callback
  bool giveCredentials = true;
  std::string onlyForRealm;  // when set, credentials only for this realm
};

// Copies the message, so the log does not depend on the caller's buffer. A null message is stored
// as an empty string, which lets tests compare with values such as {108, ""}. It returns 0 for
// every code.
int VEZURU_CALL recordEvent(int code, const char *message, void *data) {
  static_cast<Calls *>(data)->events.push_back({code, message != nullptr ? message : ""});
  return 0;
}

// Returns 0 after writing the credentials and 1 to decline. The realm is logged before that
// choice, so calls.realms also lists the requests that were declined, for example "Basic chan"
// when onlyForRealm is "other".
int VEZURU_CALL credentials(void *data, const char *scheme, const char *realm, char *out) {
  auto *calls = static_cast<Calls *>(data);
  calls->realms.push_back(std::string(scheme) + " " + realm);
  if (!calls->giveCredentials) return 1;
  if (!calls->onlyForRealm.empty() && calls->onlyForRealm != realm) return 1;
  std::snprintf(out, 128, "%s", "user:secret");
  return 0;
}

// Holds one context per test: open() stores the raw pointer from vlmInitUpdate and TearDown ends
// it. Call open() once per test, since a second call would overwrite the pointer to the first
// context.
class Transaction : public testing::Test {
 protected:
  void SetUp() override {
    client.reset();
    channel = client.channelDir("chan");
    test::writeFile(channel + test::separator() + "a.txt", "alpha");
  }
  // The null check covers a test that ended before it had a context. The transport is dropped and
  // the dirty flag cleared while the context still exists, as vlmTermUpdate ends it.
  void TearDown() override {
    if (ctx == nullptr) return;
    ctx->transport.reset();
    ctx->propertiesDirty = 0;
    vlmTermUpdate(ctx);
  }

  // A context on a fresh local directory for the channel, ready to run.
  void open(unsigned flags = 0, const std::string &channelName = "chan") {
    std::string url = client.url(channelName);
    local = client.scratchDir("local");
    UpdateParams params{};
    params.directory = local.c_str();
    params.callback = recordEvent;
    params.authCallback = credentials;
    params.userData = &calls;
    params.flags = flags;
    params.url = url.c_str();
    params.timeoutMs = 10000;
    ctx = vlmInitUpdate(&params);
    ASSERT_NE(ctx, nullptr);
    ctx->transport.reset(transportCreate("vezuru-test", nullptr, nullptr, nullptr, 10000, &calls));
    ASSERT_NE(ctx->transport, nullptr);
    // An empty root directory stands for a client that has nothing installed. Its checksums are
    // refreshed before any request, because the first exchange depends on whether the two roots
    // differ.
    ctx->index.reset(treeNewDirectory(nullptr, 0));
    treeRefreshChecksums(ctx->index.get());
    ASSERT_EQ(resolveTransmitter(ctx), 0);
    // Events from the set-up are dropped, so a test sees just those of its own run. calls.realms
    // is not cleared here.
    calls.events.clear();
  }

  // The record's lines whose text holds every one of the given pieces.
  std::vector<std::string> recorded(const std::string &type) {
    // Splits the record text into lines and keeps, in order, those of one request type. The blank
    // after the type matters: "type=update " does not match inside "request_type=update/14", where
    // a slash follows.
    std::vector<std::string> lines;
    std::string text = client.recordText();
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      // A last line without a newline ends at the text's end. Left at npos, end + 1 would wrap to
      // 0 and the loop would start over.
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      if (line.find("type=" + type + " ") != std::string::npos) lines.push_back(line);
      start = end + 1;
    }
    return lines;
  }

  bool has(const std::string &line, const std::string &piece) {
    return line.find(piece) != std::string::npos;
  }

  // Spells the transmitter's address the way the events do, so it can be compared directly with
  // their messages.
  std::string target() { return "127.0.0.1:" + std::to_string(client.port()); }

  // Finds an event anywhere in the log, whatever its position. Tests that care how a run ended
  // look at events.back() instead.
  bool hasEvent(int code, const std::string &message) {
    for (const Event &e : calls.events) {
      if (e.code == code && e.message == message) return true;
    }
    return false;
  }

  TransmitterClient client;
  std::string channel;
  std::string local;
  Calls calls;
  UpdateContext *ctx = nullptr;
};

TEST_F(Transaction, AnUpToDateChannelReportsSo) {
  test::writeFile(channel + test::separator() + "a.txt", "");
  std::remove((channel + test::separator() + "a.txt").c_str());
  open();
  EXPECT_EQ(runUpdate(ctx), 0);
  // The last two events are compared in order, while the connection events 100 and 103 may stand
  // anywhere before them.
  std::vector<Event> tail(calls.events.end() - 2, calls.events.end());
  EXPECT_EQ(tail, (std::vector<Event>{{108, ""}, {110, ""}}));
  EXPECT_TRUE(hasEvent(100, target()));
  EXPECT_TRUE(hasEvent(103, target()));
  std::vector<std::string> updates = recorded("update");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_TRUE(has(updates[0], "request_type=update/14")) << updates[0];
  EXPECT_TRUE(has(updates[0], "kind=2")) << updates[0];
}

// The reply to the first request, kind=2, carries command 5, which makes runUpdate start again.
// The second request then goes out as kind=1, still in version 14.
TEST_F(Transaction, TheWholeIndexIsSentWhenTheRootDiffers) {
  open();
  EXPECT_EQ(runUpdate(ctx), -1);  // the listing itself is not applied yet
  std::vector<std::string> updates = recorded("update");
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_TRUE(has(updates[0], "kind=2")) << updates[0];
  EXPECT_TRUE(has(updates[0], "command=5")) << updates[0];
  EXPECT_TRUE(has(updates[1], "kind=1")) << updates[1];
  EXPECT_TRUE(has(updates[1], "request_type=update/14")) << updates[1];
}

TEST_F(Transaction, VersionSwitch) {
  client.post("/rule", R"({"match": "update", "command": 1, "version": 13})");
  open();
  // The result is not checked: a.txt is still published, so the run goes on past the switch into
  // the listing. What counts is that the second request already uses version 13.
  runUpdate(ctx);
  std::vector<std::string> updates = recorded("update");
  ASSERT_GE(updates.size(), 2u);
  EXPECT_TRUE(has(updates[1], "request_type=update/13")) << updates[1];
  EXPECT_TRUE(has(updates[1], "version=13")) << updates[1];
}

// The same rule as in VersionSwitch, but a full request (kind=6) does not follow it. The run ends
// with event 1004, whose message is the version asked for, and no second request is sent.
TEST_F(Transaction, FullRequestRefusesASwitchDown) {
  client.post("/rule", R"({"match": "update", "command": 1, "version": 13})");
  open(FULL_REQUEST);
  EXPECT_EQ(runUpdate(ctx), -1);
  EXPECT_EQ(calls.events.back(), (Event{1004, "13"}));
  std::vector<std::string> updates = recorded("update");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_TRUE(has(updates[0], "kind=6")) << updates[0];
}

TEST_F(Transaction, NoReplyFallsBackToVersion13ThenFails) {
  // Two faults are needed, one for the request in version 14 and one for the retry in version 13.
  // After the second the run gives up with 1007.
  client.post("/rule", R"({"match": "update", "fault": "close_before_status", "times": 2})");
  open();
  EXPECT_EQ(runUpdate(ctx), -1);
  EXPECT_EQ(calls.events.back(), (Event{1007, target()}));
  std::vector<std::string> updates = recorded("update");
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_TRUE(has(updates[0], "request_type=update/14")) << updates[0];
  EXPECT_TRUE(has(updates[1], "request_type=update/13")) << updates[1];
}

// Each row is a scripted reply and the event that must end the run. The message depends on the
// reply: code 7 with text "x" gives "7 (x)", commands 9 and 13 give their own number, and a body
// that is no valid reply gives its first four bytes in hex, here 3c68746d out of six.
TEST_F(Transaction, ReplyHeaderAndCommands) {
  struct Case {
    const char *rule;
    Event last;
  } cases[] = {
      {R"({"match": "update", "command": 10, "code": 7, "text": "x"})", {1009, "7 (x)"}},
      {R"({"match": "update", "body_hex": "3c68746d6c3e"})", {1003, "3c68746d"}},
      {R"({"match": "update", "command": 9})", {1013, "9"}},
      {R"({"match": "update", "command": 12})", {1049, "chan"}},
      {R"({"match": "update", "command": 13})", {1008, "13"}},
      {R"({"match": "update", "command": 4})", {1006, "chan"}},
      {R"({"match": "update", "command": 6, "code": 42})", {1005, "42"}},
  };
  // All cases share this one context, so a failed run must leave it fit for the next one.
  open();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rule);
    client.post("/rule", c.rule);
    calls.events.clear();
    EXPECT_EQ(runUpdate(ctx), -1);
    // Stops before back() is called on an empty vector, which would be undefined.
    ASSERT_FALSE(calls.events.empty());
    EXPECT_EQ(calls.events.back(), c.last);
  }
}

TEST_F(Transaction, SslIsRefusedWithoutTheSecurityLibrary) {
  client.post("/config", R"({"listener": "transmitter", "ssl_only": true})");
  open();
  EXPECT_EQ(runUpdate(ctx), -1);
  // The message is the host alone, without the port that target() adds.
  EXPECT_EQ(calls.events.back(), (Event{1043, "127.0.0.1"}));
}

TEST_F(Transaction, EndlessRestartsAreBounded) {
  // With times at -1 the rule does not run out, so it is the client that has to stop. It ends with
  // 1013 and the command's number, the same event that command 9 gives above.
  client.post("/rule", R"({"match": "update", "command": 5, "times": -1})");
  open();
  EXPECT_EQ(runUpdate(ctx), -1);
  EXPECT_EQ(calls.events.back(), (Event{1013, "5"}));
  EXPECT_EQ(recorded("update").size(), 17u);  // the first request and 16 restarts
}

TEST_F(Transaction, AnExtensionIsSkipped) {
  std::remove((channel + test::separator() + "a.txt").c_str());
  // The run has to get past the three extension bytes in the reply and still end like an
  // up-to-date one, with 0 and event 110.
  client.post("/rule", R"({"match": "update", "command": 3, "extension_hex": "aabbcc"})");
  open();
  EXPECT_EQ(runUpdate(ctx), 0);
  EXPECT_EQ(calls.events.back(), (Event{110, ""}));
}

TEST_F(Transaction, BasicAuthentication) {
  client.post("/config", R"({"listener": "transmitter", "auth": {"user": "user", "password": "secret", "realm": "other"}})");
  // Makes the callback decline the first question, for realm "chan". The first request thus gets a
  // 401 that names "other"; the callback answers for that realm, and the second request gets a
  // 200.
  calls.onlyForRealm = "other";
  open();
  runUpdate(ctx);
  // Asked first for the channel's realm, then for the one the 401 named.
  ASSERT_GE(calls.realms.size(), 2u);
  EXPECT_EQ(calls.realms[0], "Basic chan");
  EXPECT_EQ(calls.realms[1], "Basic other");
  std::vector<std::string> updates = recorded("update");
  ASSERT_GE(updates.size(), 2u);
  EXPECT_TRUE(has(updates[0], "status=401")) << updates[0];
  EXPECT_TRUE(has(updates[1], "status=200")) << updates[1];
}

TEST_F(Transaction, RefusedCredentialsEndWith1027) {
  client.post("/config", R"({"listener": "transmitter", "auth": {"user": "user", "password": "other"}})");
  open();
  EXPECT_EQ(runUpdate(ctx), -1);
  EXPECT_EQ(calls.events.back(), (Event{1027, "Basic realm=\"chan\""}));
  // The 401 names the realm whose credentials were just sent, so the callback is not asked a
  // second time and the run ends.
  EXPECT_EQ(calls.realms, (std::vector<std::string>{"Basic chan"}));
}

// A transmitter that names another realm at every refusal is asked a few
// times, then the run ends as refused.
TEST_F(Transaction, AlternatingRealmsEndWith1027) {
  client.post("/config", R"({"listener": "transmitter", "auth": {"user": "user", "password": "other", "realms": ["a", "b"]}})");
  open();
  EXPECT_EQ(runUpdate(ctx), -1);
  ASSERT_FALSE(calls.events.empty());
  EXPECT_EQ(calls.events.back().code, 1027);
  // One question comes before the first request and four follow refusals. Each refusal names a
  // realm other than the one just tried, so a check for a repeated realm alone would not end the
  // run.
  EXPECT_EQ(calls.realms, (std::vector<std::string>{"Basic chan", "Basic a", "Basic b", "Basic a",
                                                    "Basic b"}));
}

TEST_F(Transaction, ADecliningCallbackSendsNoAuthorization) {
  // The transmitter demands no credentials here, so a callback that declines does not stop the
  // update: it succeeds and no header is sent.
  calls.giveCredentials = false;
  std::remove((channel + test::separator() + "a.txt").c_str());
  open();
  EXPECT_EQ(runUpdate(ctx), 0);
  std::string record = client.get("/record");
  EXPECT_EQ(record.find("Authorization"), std::string::npos);
}

TEST_F(Transaction, RepeatersFailOverInOrderThenRedirect) {
  // r1 and r2 refuse connections; the transmitter then gets a redirect
  // request naming both.
  client.post("/listener", R"({"name": "r1", "refuse": true})");
  client.post("/listener", R"({"name": "r2", "refuse": true})");
  // Command 7 in an update reply hands the client a list of repeaters to use instead of the
  // transmitter.
  std::string list = R"({"match": "update", "command": 7, "minutes": 30, "repeaters": ["r1", "r2"]})";
  client.post("/rule", list);
  // Command 3 as a redirect answer names no repeater, which sends the client back to the
  // transmitter.
  client.post("/rule", R"({"match": "redirect", "command": 3})");
  open();
  runUpdate(ctx);
  std::string r1 = "127.0.0.1:" + std::to_string(client.repeaterPort(1));
  std::string r2 = "127.0.0.1:" + std::to_string(client.repeaterPort(2));
  std::vector<std::string> connects;
  for (const Event &e : calls.events) {
    if (e.code == 100) connects.push_back(e.message);
  }
  // The expected path is the transmitter with its list, r1, r2, then the transmitter again for the
  // redirect. Later connections are not checked.
  ASSERT_GE(connects.size(), 4u);
  EXPECT_EQ(connects[0], target());
  EXPECT_EQ(connects[1], r1);
  EXPECT_EQ(connects[2], r2);
  EXPECT_EQ(connects[3], target());
  std::vector<std::string> redirects = recorded("redirect");
  ASSERT_EQ(redirects.size(), 1u);
  std::string record;
  // Blanks and newlines are removed so that the search below does not depend on how the JSON is
  // laid out.
  for (char c : client.get("/record")) {
    if (c != ' ' && c != '\n') record += c;
  }
  std::string tried = "\"tried_hosts\":[[\"127.0.0.1\"," + std::to_string(client.repeaterPort(1)) +
                      "],[\"127.0.0.1\"," + std::to_string(client.repeaterPort(2)) + "]]";
  EXPECT_NE(record.find(tried), std::string::npos) << tried;
  // After the redirect nothing of the list may remain: the context is back on the transmitter and
  // the stored property is gone.
  EXPECT_EQ(ctx->usingRepeater, 0);
  EXPECT_EQ(propGet(ctx->properties.get(), "repeaters", nullptr), nullptr);
}

// The entry that was tried is dropped, however its port is written.
TEST_F(Transaction, ARepeaterWrittenWithAnotherSpellingIsDropped) {
  std::remove((channel + test::separator() + "a.txt").c_str());
  client.post("/listener", R"({"name": "r1", "refuse": true})");
  open();
  std::string r2 = "127.0.0.1:" + std::to_string(client.repeaterPort(2));
  // Two zeros go before the port, so 40001 would be written 0040001. The text differs from the
  // address in the connect event, yet both name the same repeater.
  ctx->repeaters.push_back("127.0.0.1:00" + std::to_string(client.repeaterPort(1)));
  ctx->repeaters.push_back(r2);
  ASSERT_EQ(useRepeaters(ctx), 1);
  EXPECT_EQ(runUpdate(ctx), 0);
  // Just r2 is left in the stored list. An entry matched by its text alone would have stayed there
  // after the failed connection.
  EXPECT_EQ(std::string(propGet(ctx->properties.get(), "repeaters", "")), r2);
  std::vector<std::string> connects;
  for (const Event &e : calls.events) {
    if (e.code == 100) connects.push_back(e.message);
  }
  std::string r1 = "127.0.0.1:" + std::to_string(client.repeaterPort(1));
  EXPECT_EQ(connects, (std::vector<std::string>{r1, r2}));
}

// Fail-overs are bounded by the list, not by the restart bound: twenty dead
// repeaters are each tried once, then the transmitter is asked where to go.
TEST_F(Transaction, EveryDeadRepeaterIsTriedOnceThenTheTransmitter) {
  std::remove((channel + test::separator() + "a.txt").c_str());
  open();
  // Twenty different ports, held at once so that none is handed out twice,
  // then closed: connections to them are refused.
  std::vector<std::string> dead;
  std::vector<int> listeners;
  for (int i = 0; i < 20; i++) {
    int port = 0;
    // The platform picks each port and hands it back through the pointer.
    listeners.push_back(platform::socketListenLoopback(&port));
    ASSERT_NE(listeners.back(), platform::kNoSocket);
    dead.push_back("127.0.0.1:" + std::to_string(port));
    ctx->repeaters.push_back(dead.back());
  }
  for (int listener : listeners) platform::socketClose(listener);
  // The same repeater written twice is still tried once.
  ctx->repeaters.push_back(dead.front());
  ASSERT_EQ(useRepeaters(ctx), 1);
  EXPECT_EQ(runUpdate(ctx), 0);
  std::vector<std::string> connects;
  for (const Event &e : calls.events) {
    if (e.code == 100) connects.push_back(e.message);
  }
  // The list has 21 entries but 20 different addresses, so 22 connections are expected: 20 refused
  // ones in list order, then two to the transmitter.
  std::vector<std::string> expected = dead;
  expected.push_back(target());  // the redirect request
  expected.push_back(target());  // the update, to the transmitter itself
  EXPECT_EQ(connects, expected);
  EXPECT_EQ(recorded("redirect").size(), 1u);
  EXPECT_EQ(ctx->usingRepeater, 0);
}

TEST_F(Transaction, ConnectionRefusedWithoutRepeatersIs1002) {
  open();
  // Moves just the connection target to r1, which refuses. The message of 1002 must name this
  // address and not the transmitter's.
  ctx->connectPort = client.repeaterPort(1);
  client.post("/listener", R"({"name": "r1", "refuse": true})");
  std::string refused = "127.0.0.1:" + std::to_string(client.repeaterPort(1));
  EXPECT_EQ(runUpdate(ctx), -1);
  EXPECT_EQ(calls.events.back(), (Event{1002, refused}));
}

// The redirect exchange on its own: what each answer of the transmitter
// gives, and the events it leaves.
TEST_F(Transaction, RedirectAnswers) {
  struct Case {
    const char *rule;
    // In this table 1 goes with a complete repeater list, even an empty one, and 0 with every
    // other answer.
    int result;
    std::vector<Event> errors;  // events of 1000 and above
    bool onTheTransmitter;      // connectHost afterwards
    // Also true for the last row, where the reply announces three repeaters and holds none: the
    // tried hosts are already gone although the result is 0.
    bool forgetsTriedHosts;     // a repeater list came
  } cases[] = {
      {R"({"match": "redirect", "command": 7, "minutes": 5, "repeaters": ["r1"]})", 1, {}, false,
       true},
      {R"({"match": "redirect", "command": 7, "minutes": 5, "repeaters": []})", 1, {}, true, true},
      {R"({"match": "redirect", "command": 3})", 0, {}, true, false},
      {R"({"match": "redirect", "status": 401})", 0, {{1000, "bad reply"}}, true, false},
      {R"({"match": "redirect", "status": 500})", 0, {{1002, "TARGET"}}, true, false},
      // A busy transmitter is not a reason to go elsewhere: its reply is read.
      {R"({"match": "redirect", "status": 503})", 0, {{1012, "TARGET"}}, true, false},
      {R"({"match": "redirect", "fault": "close_before_status"})", 0, {{1007, "TARGET"}}, true,
       false},
      {R"({"match": "redirect", "fault": "garbage"})", 0, {{1000, "bad reply"}}, true, false},
      {R"({"match": "redirect", "body_hex": "3c68746d6c3e"})", 0, {{1003, "3c68746d"}}, true,
       false},
      {R"({"match": "redirect", "command": 7, "count": 3, "repeaters": []})", 0,
       {{1012, "TARGET"}}, true, true},
  };
  // A cut reply ends at once when the transmitter closes after it (on a
  // kept connection the client would wait for its receive timeout).
  client.post("/config", R"({"listener": "transmitter", "keepalive": false})");
  open();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rule);
    // Clears earlier requests, so the count of one redirect below holds for this case alone.
    client.post("/record/clear");
    client.post("/rule", c.rule);
    // No connection kept from the case before.
    ctx->transport.reset(transportCreate("vezuru-test", nullptr, nullptr, nullptr, 10000, &calls));
    ctx->triedHosts.clear();
    // A tried host is required: with an empty list redirectTransaction returns 0 without sending a
    // request.
    ctx->triedHosts.push_back("127.0.0.1:1");
    ctx->connectHost = "127.0.0.1";
    // Undoes the first row, which moves the connection to r1. usingRepeater is not reset here, so
    // the second row also shows that the transaction itself sets it back from 1 to 0.
    ctx->connectPort = client.port();
    calls.events.clear();
    EXPECT_EQ(redirectTransaction(descriptorFor(14), ctx), c.result);
    std::vector<Event> errors;
    for (const Event &e : calls.events) {
      // The transmitter's port is known only at run time, so its address is replaced by the word
      // the table uses. Events below 1000 report progress and are left out.
      if (e.code >= 1000) errors.push_back({e.code, e.message == target() ? "TARGET" : e.message});
    }
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(recorded("redirect").size(), 1u);
    int port = c.onTheTransmitter ? client.port() : client.repeaterPort(1);
    EXPECT_EQ(ctx->connectPort, port);
    EXPECT_EQ(ctx->usingRepeater, c.onTheTransmitter ? 0 : 1);
    EXPECT_EQ(ctx->triedHosts.size(), c.forgetsTriedHosts ? 0u : 1u);
  }
}

// A redirect names the request type and nothing else of the update: no
// pacing, no credentials (the callback is not even asked).
TEST_F(Transaction, ARedirectCarriesNoCredentialsAndNoPacing) {
  client.post("/rule", R"({"match": "redirect", "command": 3})");
  open();
  // A rate is set so that the absence of "transfer-rate" in the record proves something; the tried
  // host is there because no request would be sent without one.
  ctx->maxReceiveRate = 5000;
  ctx->triedHosts.push_back("127.0.0.1:1");
  EXPECT_EQ(redirectTransaction(descriptorFor(13), ctx), 0);
  std::vector<std::string> redirects = recorded("redirect");
  ASSERT_EQ(redirects.size(), 1u);
  EXPECT_TRUE(has(redirects[0], "request_type=redirect/13")) << redirects[0];
  std::string record = client.get("/record");
  EXPECT_EQ(record.find("Authorization"), std::string::npos) << record;
  EXPECT_EQ(record.find("transfer-rate"), std::string::npos) << record;
  EXPECT_TRUE(calls.realms.empty());
}

// Where the transmitter cannot be reached, a redirect goes to a known
// repeater without asking; with none known it fails with the target.
TEST_F(Transaction, ARedirectToAnUnreachableTransmitter) {
  open();
  client.post("/listener", R"({"name": "r1", "refuse": true})");
  std::string refused = "127.0.0.1:" + std::to_string(client.repeaterPort(1));
  // Both ports must move to the refusing listener: the transmitter's own and the one the context
  // currently connects to.
  ctx->transmitterPort = client.repeaterPort(1);
  ctx->connectPort = client.repeaterPort(1);
  ctx->triedHosts.push_back("127.0.0.1:1");
  EXPECT_EQ(redirectTransaction(descriptorFor(14), ctx), 0);
  EXPECT_EQ(calls.events.back(), (Event{1002, refused}));

  std::string r2 = "127.0.0.1:" + std::to_string(client.repeaterPort(2));
  // The same call now has a repeater to fall back on. It returns 1 with the connection set to r2,
  // and the refused connection leaves no event of 1000 or above.
  ctx->repeaters.push_back(r2);
  calls.events.clear();
  EXPECT_EQ(redirectTransaction(descriptorFor(14), ctx), 1);
  EXPECT_EQ(ctx->connectPort, client.repeaterPort(2));
  EXPECT_EQ(ctx->usingRepeater, 1);
  for (const Event &e : calls.events) EXPECT_LT(e.code, 1000) << e;
  // Neither call reached the transmitter, so r2 was chosen from the context's own list and not
  // from a reply.
  EXPECT_TRUE(recorded("redirect").empty());
}

// With no tried host there is nothing to report, so the call returns 0 before it connects: no
// event is raised and the transmitter records nothing.
TEST_F(Transaction, NoRedirectWithoutTriedHosts) {
  open();
  EXPECT_EQ(redirectTransaction(descriptorFor(14), ctx), 0);
  EXPECT_TRUE(calls.events.empty());
  EXPECT_TRUE(client.recordText().empty());
}

}  // namespace
}  // namespace vz
