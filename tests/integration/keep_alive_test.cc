// The connections of an update run against the test transmitter: its
// requests share one kept-alive connection, and a kept connection that the
// transmitter closed is replaced by a new one.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "../unit/store/install_fixture.h"
#include "test_context.h"
#include "transmitter_client.h"

namespace vz::test {
namespace {

class KeepAlive : public testing::Test {
 protected:
  void SetUp() override {
    client.reset();
    std::string published = client.channelDir("keep");
    // Two files, so that the run asks for contents after the listing.
    writeFile(published + separator() + "a.txt", "alpha");
    writeFile(published + separator() + "b.txt", "bravo");
    local = client.scratchDir("local");
    ctx = openContext(local, 0, recordEvents, &events, client.url("keep").c_str(), 10000);
    ASSERT_NE(nullptr, ctx);
    ASSERT_EQ(0, vlmPrepare(ctx));
  }
  void TearDown() override {
    if (ctx != nullptr) vlmTermUpdate(ctx);
  }

  // The connection number of each request in the record, in order.
  std::vector<std::string> connections() {
    std::vector<std::string> numbers;
    std::string record = client.get("/record");
    const std::string key = "\"connection\": ";
    for (std::size_t at = record.find(key); at != std::string::npos;
         at = record.find(key, at + 1)) {
      std::size_t start = at + key.size();
      numbers.push_back(record.substr(start, record.find_first_not_of("0123456789", start) - start));
    }
    return numbers;
  }

  TransmitterClient client;
  std::string local;
  std::vector<Event> events;
  UpdateContext *ctx = nullptr;
};

TEST_F(KeepAlive, AnUpdatesRequestsGoOnOneConnection) {
  ASSERT_EQ(0, vezUruate(ctx, nullptr, 0));
  EXPECT_EQ("alpha", readFile(local + separator() + "a.txt"));
  std::vector<std::string> used = connections();
  ASSERT_GE(used.size(), 2u) << client.get("/record");  // the update, then getfiles
  EXPECT_EQ(1u, std::set<std::string>(used.begin(), used.end()).size()) << client.get("/record");
}

TEST_F(KeepAlive, AKeptConnectionTheTransmitterClosedIsReplaced) {
  // The update's reply says Keep-Alive, then the transmitter closes: the
  // getfiles request meets a dead pooled connection.
  client.post("/rule", R"({"match": "update", "fault": "keepalive_close"})");
  ASSERT_EQ(0, vezUruate(ctx, nullptr, 0)) << testing::PrintToString(events);
  EXPECT_EQ("bravo", readFile(local + separator() + "b.txt"));
  std::vector<std::string> used = connections();
  ASSERT_GE(used.size(), 2u) << client.get("/record");
  EXPECT_NE(used[0], used[1]) << client.get("/record");
}

}  // namespace
}  // namespace vz::test
