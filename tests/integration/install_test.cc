// Updates through the test transmitter, installed and undone: new, changed
// and removed files and directories, shared contents, and local files that
// the index does not list.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../unit/store/install_fixture.h"
#include "transmitter_client.h"

namespace vz::test {
namespace {

// Each test starts with a prepared context whose local directory is empty, then publishes a map of
// files, runs the update and compares a snapshot of the local tree with the map it expects. The
// maps are keyed by paths with forward slashes, so the same literal serves for publishing and for
// comparing. The context reports into the shared event list, which tests clear between steps so
// that a check sees the latest step alone.
class InstallThroughTransmitter : public testing::Test {
 protected:
  void SetUp() override {
    client.reset();
    client.post("/config", R"({"listener": "*", "inline_max": 1000000})");
    published = client.channelDir("inst");
    local = client.scratchDir("local");
    std::string url = client.url("inst");
    UpdateParams params{};
    params.directory = local.c_str();
    params.callback = recordEvents;
    params.userData = &events;
    params.url = url.c_str();
    params.timeoutMs = 10000;
    ctx = vlmInitUpdate(&params);
    ASSERT_NE(nullptr, ctx);
    ASSERT_EQ(0, vlmPrepare(ctx));
  }
  void TearDown() override {
    // The context is null if setup failed before or at its creation.
    if (ctx != nullptr) vlmTermUpdate(ctx);
  }

  void publish(const Files &files) {
    // Removing the old tree first makes paths missing from the new map count as deleted; writing
    // alone would leave them published.
    removeTree(published.c_str());
    makeDirectory(published.c_str());
    write(published, files);
  }
  static void write(const std::string &top, const Files &files) {
    for (const auto &[path, content] : files) {
      // For "d/x" the parent is "d/". For "a.txt" rfind gives npos, which plus one wraps to 0, so
      // the parent is empty.
      std::string parent = path.substr(0, path.rfind('/') + 1);
      if (content == kDir) {
        makeDirectories(top.c_str(), path.c_str());
        continue;
      }
      if (!parent.empty()) makeDirectories(top.c_str(), parent.c_str());
      writeFile(top + separator() + toNative(path), content);
    }
  }
  static std::string toNative(std::string path) {
    std::replace(path.begin(), path.end(), '/', separator()[0]);
    return path;
  }
  // Walks the tree recursively, with prefix as the path below top. Directories get entries of
  // their own, so an empty or missing one shows in a comparison.
  Files snapshot(const std::string &top, const std::string &prefix = "") {
    Files files;
    std::string dir = prefix.empty() ? top : top + separator() + toNative(prefix);
    for (const std::string &name : listDirectory(dir.c_str()).value_or(std::vector<std::string>{})) {
      // The client's own directory is skipped at the top level only; deeper down the name would be
      // reported.
      if (prefix.empty() && name == ".tidewell") continue;
      std::string child = prefix.empty() ? name : prefix + "/" + name;
      std::string path = top + separator() + toNative(child);
      if (isDirectory(path.c_str())) {
        files[child] = kDir;
        Files below = snapshot(top, child);
        files.insert(below.begin(), below.end());
      } else {
        files[child] = readFile(path);
      }
    }
    return files;
  }
  std::vector<int> undoCodes() const {
    std::vector<int> codes;
    for (const Event &e : events) {
      if (e.code >= 400 && e.code <= 403) codes.push_back(e.code);
    }
    return codes;
  }
  bool hasEvent(int code, const std::string &message) const {
    return std::any_of(events.begin(), events.end(), [&](const Event &e) {
      return e.code == code && e.message == message;
    });
  }

  TransmitterClient client;
  std::string published;
  std::string local;
  // The context holds a pointer to this list, so it must outlive the context; TearDown ends the
  // context before members are destroyed.
  std::vector<Event> events;
  UpdateContext *ctx = nullptr;
};

TEST_F(InstallThroughTransmitter, UpdatesThenUndoesEveryKindOfChange) {
  const Files first = {{"a.txt", "alpha"},  {"d", kDir},        {"d/x", "ex"},
                       {"d/y", "why"},      {"dup1", "shared"}, {"dup2", "shared"},
                       {"keep", "kept"}};
  publish(first);
  ASSERT_EQ(0, vezUruate(ctx, nullptr, 0));
  EXPECT_EQ(first, snapshot(local));
  EXPECT_TRUE(hasEvent(110, ""));

  // Against the first map, a.txt changes, d and dup2 go, b.txt, e and dup3 come, and keep stays.
  // The contents of dup3 are already local as dup1.
  const Files second = {{"a.txt", "alpha two"}, {"b.txt", "theirs"},
                        {"e", kDir},           {"e/z", "zed"},
                        {"dup1", "shared"},    {"dup3", "shared"},
                        {"keep", "kept"}};
  publish(second);
  write(local, {{"b.txt", "mine"}});  // a local file the index does not list
  events.clear();
  ASSERT_EQ(0, vezUruate(ctx, nullptr, 0));
  Files expected = second;
  // The published b.txt takes the name, and the user's file survives beside it under a tilde.
  expected["~b.txt"] = "mine";
  EXPECT_EQ(expected, snapshot(local));
  EXPECT_EQ(1, vlmCanUndo(ctx));

  events.clear();
  ASSERT_EQ(0, vlmUndo(ctx));
  Files before = first;
  // Undo gives the user's file its name back, so no "~b.txt" is expected.
  before["b.txt"] = "mine";
  EXPECT_EQ(before, snapshot(local));
  std::vector<int> codes = undoCodes();
  for (int code : {400, 401, 402, 403}) {
    EXPECT_NE(codes.end(), std::find(codes.begin(), codes.end(), code)) << code;
  }
  // These are paths that the second version removed or displaced: d and dup2 were dropped, b.txt
  // was moved aside.
  EXPECT_TRUE(hasEvent(402, "d"));
  EXPECT_TRUE(hasEvent(400, "dup2"));
  EXPECT_TRUE(hasEvent(403, "b.txt"));
  EXPECT_EQ(0, vlmCanUndo(ctx));

  // The undone version is the index again: the next run brings the
  // published one back.
  events.clear();
  ASSERT_EQ(0, vezUruate(ctx, nullptr, 0));
  // The tilde file is expected again, because b.txt is once more a local file outside the index.
  EXPECT_EQ(expected, snapshot(local));
}

}  // namespace
}  // namespace vz::test
