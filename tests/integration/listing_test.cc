// Update listings from the test transmitter through vezUruate: contents
// sent inline are staged, installed and then up to date; a check-only run
// counts them; a hostile listing is refused before anything is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "event_log.h"
#include "platform/files.h"
#include "platform/name_case.h"
#include "protocol/update_context.h"
#include "store/index_file.h"
#include "store/index_tree.h"
#include "temp_dir.h"
#include "transmitter_client.h"
#include "util/checksum.h"
#include "vezuru.h"

namespace vz {
namespace {

using test::Event;

using test::separator;
using test::TransmitterClient;

class ListingRun : public testing::Test {
 protected:
  void SetUp() override {
    client.reset();
    client.post("/config", R"({"listener": "transmitter", "inline_max": 100000})");
    published = client.scratchDir("published/inl");
    test::writeFile(published + separator() + "a.txt", "alpha");
    platform::makeDirectory((published + separator() + "dir").c_str());
    test::writeFile(published + separator() + "dir" + separator() + "b.txt", "beta!");
    local = client.scratchDir("local");
    std::string url = client.url("inl");
    UpdateParams params{};
    params.directory = local.c_str();
    params.callback = test::recordEvents;
    params.userData = &events;
    params.url = url.c_str();
    params.timeoutMs = 10000;
    ctx = vlmInitUpdate(&params);
    ASSERT_NE(ctx, nullptr);
    ASSERT_TRUE(platform::makeDirectory(ctx->metaDir.c_str()));
    IndexNode *empty = treeNewDirectory(nullptr, 0);
    ASSERT_EQ(indexSave(ctx, empty, ctx->indexPath), 0);
    treeFree(empty);
  }
  void TearDown() override { vlmTermUpdate(ctx); }

  bool saw(int code, const std::string &message) {
    return std::find(events.begin(), events.end(), Event{code, message}) != events.end();
  }

  TransmitterClient client;
  std::string published, local;
  std::vector<Event> events;
  UpdateContext *ctx = nullptr;
};

TEST_F(ListingRun, InlineContentsAreInstalledAndThenUpToDate) {
  ASSERT_EQ(vezUruate(ctx, nullptr, 0), 0);
  EXPECT_TRUE(saw(200, "a.txt"));
  EXPECT_TRUE(saw(202, "dir"));
  EXPECT_TRUE(saw(200, "dir/b.txt"));
  EXPECT_TRUE(saw(105, "10/10/0%"));
  EXPECT_EQ(events.back(), (Event{110, ""}));
  EXPECT_EQ(test::readFile(local + separator() + "a.txt"), "alpha");
  EXPECT_EQ(test::readFile(local + separator() + "dir" + separator() + "b.txt"), "beta!");
  EXPECT_FALSE(test::exists(ctx->cacheDir));
  EXPECT_FALSE(test::exists(ctx->holdingPath));

  events.clear();
  ASSERT_EQ(vezUruate(ctx, nullptr, 0), 0);
  EXPECT_EQ(events.end()[-2], (Event{108, ""}));
}

TEST_F(ListingRun, ACheckOnlyRunCountsTheInlineBytes) {
  int size = -1;
  EXPECT_EQ(vlmIsUpdateAvailable(ctx, &size), 1);
  EXPECT_EQ(size, 10);
  EXPECT_TRUE(saw(109, "10/10"));
  EXPECT_FALSE(test::exists(local + separator() + "a.txt"));
}

TEST_F(ListingRun, AVersion12CheckOnlyRunAddsTheListedSizes) {
  client.post("/rule", R"({"match": "update", "command": 1, "version": 12})");
  int size = -1;
  EXPECT_EQ(vlmIsUpdateAvailable(ctx, &size), 1);
  EXPECT_EQ(size, 10);
  EXPECT_EQ(events.back(), (Event{109, ""}));
  EXPECT_NE(client.recordText().find("request_type=update/12"), std::string::npos);
}

TEST_F(ListingRun, ContentsNotSentInlineAreFetched) {
  client.post("/config", R"({"listener": "transmitter", "inline_max": -1})");
  ASSERT_EQ(vezUruate(ctx, nullptr, 0), 0);
  EXPECT_EQ(test::readFile(local + separator() + "dir" + separator() + "b.txt"), "beta!");
  EXPECT_NE(client.recordText().find("type=getfiles"), std::string::npos);
  EXPECT_EQ(events.back(), (Event{110, ""}));
}

TEST_F(ListingRun, AMovedFileIsCopiedFromItsOldPlace) {
  ASSERT_EQ(vezUruate(ctx, nullptr, 0), 0);
  client.post("/config", R"({"listener": "transmitter", "inline_max": -1})");
  ASSERT_EQ(std::rename((published + separator() + "a.txt").c_str(),
                        (published + separator() + "moved.txt").c_str()), 0);
  client.post("/record/clear");
  events.clear();
  ASSERT_EQ(vezUruate(ctx, nullptr, 0), 0);
  EXPECT_TRUE(saw(200, "moved.txt"));
  EXPECT_TRUE(saw(203, "a.txt"));
  EXPECT_EQ(test::readFile(local + separator() + "moved.txt"), "alpha");
  EXPECT_FALSE(test::exists(local + separator() + "a.txt"));
  EXPECT_EQ(client.recordText().find("type=getfiles"), std::string::npos);
}

namespace fs = std::filesystem;

// Every file and directory below root with its content, for comparing what a
// run left. The properties' "request.time" is left out: every run stamps it.
std::map<std::string, std::string> snapshot(const std::string &root) {
  std::map<std::string, std::string> entries;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::string path = it->path().string();
    if (it->is_directory()) {
      entries[path] = "<directory>";
      continue;
    }
    std::string content = test::readFile(path);
    if (it->path().filename() == "properties.txt") {
      std::istringstream lines(content);
      std::string line, kept;
      while (std::getline(lines, line)) {
        if (line.rfind("request.time", 0) != 0) kept += line + "\n";
      }
      content = kept;
    }
    entries[path] = content;
  }
  return entries;
}

std::string hex(const std::string &bytes) {
  std::string out;
  char digits[3];
  for (unsigned char c : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", c);
    out += digits;
  }
  return out;
}

std::string u16(unsigned v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v)}; }
std::string u32(std::uint32_t v) { return u16(v >> 16) + u16(v & 0xFFFF); }
std::string u64(std::uint64_t v) {
  return u32(static_cast<std::uint32_t>(v >> 32)) + u32(static_cast<std::uint32_t>(v));
}
std::string text(const std::string &s) { return u16(static_cast<unsigned>(s.size())) + s; }
// A new file entry with its content inline.
std::string inlineFile(const std::string &name, const std::string &content) {
  Checksum c = checksumOf(content.data(), content.size());
  return std::string(1, '\x01') + text(name) + u64(c.first) + u64(c.second) +
         u32(static_cast<std::uint32_t>(content.size())) + u16(0x4003) +
         u32(static_cast<std::uint32_t>(content.size())) + content;
}

// Names that would reach outside the channel, into its metadata, onto a
// device, or onto another entry are refused before anything is written:
// nothing changes in the channel, its metadata or beside it, not even the
// inline content of a sound entry listed before the refused one.
TEST_F(ListingRun, HostileNamesChangeNothing) {
  ASSERT_EQ(vezUruate(ctx, nullptr, 0), 0);  // a.txt and dir/b.txt are installed
  enum Where { kEverywhere, kWhereCaseIsIgnored, kWhereShortNamesExist };
  struct Case {
    std::string prefix;  // a kind-5 entry first when not empty
    std::string name;
    char kind;
    Where refused;
    std::string reported = "";  // the path of event 1012 when not the entry's
  };
  std::vector<Case> cases = {
      {"", ".tidewell/x", 1, kEverywhere},
      {"", ".TIDEWELL/x", 1, kEverywhere},
      {"", ".tidewell./x", 1, kEverywhere},  // Windows drops the dot
      {"", ".tidewell /x", 1, kEverywhere},  // and the blank
      {"", ".tidewell/undo.vlm", 1, kEverywhere},
      {".tidewell", "index.vlm", 1, kEverywhere},
      {"", ".tidewell.beta/properties.txt", 1, kEverywhere},  // a suffixed root
      {"", ".Tidewell.Beta", 2, kEverywhere},
      {"", "TIDEWE~1/x", 1, kWhereShortNamesExist},  // ".tidewell" on NTFS
      {"", "a/../../x", 1, kEverywhere},
      {"", "/etc/x", 1, kEverywhere},
      {"", "C:\\x", 1, kEverywhere},
      {"", "C:x", 1, kEverywhere},
      {"", "\\\\server\\share\\x", 1, kEverywhere},
      {"", "a:stream", 1, kEverywhere},
      {"", "CON", 1, kEverywhere},
      {"", "nul.txt", 1, kEverywhere},
      {"", "com1", 2, kEverywhere},
      {"", "COM\xB9", 1, kEverywhere},
      {"", "CLOCK$", 1, kEverywhere},
      {"", "a.", 1, kEverywhere},
      {"", "a ", 2, kEverywhere},
      {"", std::string("a\0b", 3), 1, kEverywhere},
      {"", "ctl\x01\x1f", 1, kEverywhere},
      {"", std::string(300, 'n'), 1, kEverywhere},
      {"dir", std::string(300, 'n'), 1, kEverywhere},
      {"", "A.TXT", 2, kWhereCaseIsIgnored},  // a directory where the file a.txt is
      {"", "DIR", 1, kWhereCaseIsIgnored},    // a file where the directory dir is
      {"", "Dir/c.txt", 1, kWhereCaseIsIgnored, "Dir"},
  };
  // The short name that this file system gave the metadata directory: on
  // Windows (NTFS) "TIDEWE~1" as above; Wine makes hashed ones such as
  // "_TID~AKD", which its lookups resolve to ".tidewell" all the same.
  std::string shortName;
  if (platform::generatedShortName(ctx->metaRootDir.c_str(), &shortName)) {
    cases.push_back({"", shortName + "/x", 1, kWhereShortNamesExist});
    cases.push_back({shortName, "index.vlm", 1, kWhereShortNamesExist});
  }
  EXPECT_EQ(!shortName.empty(), platform::fileNamesHaveShortAliases());

  std::string parent = fs::path(local).parent_path().string();
  for (const Case &c : cases) {
    bool refused = c.refused == kEverywhere ||
                   (c.refused == kWhereCaseIsIgnored && platform::fileNamesIgnoreCase()) ||
                   (c.refused == kWhereShortNamesExist && platform::fileNamesHaveShortAliases());
    if (!refused) continue;  // an ordinary name here
    std::string path = c.prefix.empty() ? c.name : c.prefix + "/" + c.name;
    SCOPED_TRACE(hex(path));
    std::string listing = u32(9) + u32(2) + inlineFile("fine.txt", "fine!");
    if (!c.prefix.empty()) listing += std::string(1, '\x05') + text(c.prefix);
    listing += std::string(1, c.kind) + text(c.name);
    if (c.kind == 1) {
      Checksum evil = checksumOf("evil", 4);
      listing += u64(evil.first) + u64(evil.second) + u32(4) + u16(0x4003) + u32(4) + "evil";
    }
    client.post("/rule", R"({"match": "update", "body_hex": "cafebeef000e0000000002)" +
                             hex(listing) + R"("})");
    auto channelBefore = snapshot(local);
    auto besideBefore = snapshot(parent);
    events.clear();
    EXPECT_EQ(vezUruate(ctx, nullptr, 0), -1);
    ASSERT_FALSE(events.empty());
    std::string reported = c.reported.empty() ? path.substr(0, path.find('\0')) : c.reported;
    EXPECT_EQ(events.back(), (Event{1012, reported}));
    EXPECT_EQ(snapshot(local), channelBefore);
    EXPECT_EQ(snapshot(parent), besideBefore);
  }
}

TEST_F(ListingRun, AHostileListingIsRefused) {
  // Reply header, command 2, then a listing whose only file climbs out of
  // the channel directory, its content inline.
  std::string listing =
      "cafebeef" "000e" "00000000" "02"
      "00000003" "00000001"
      "01" "000a" "2e2e2f6f757473696465"  // "../outside"
      "00000000000000010000000000000002" "00000003" "4003"
      "00000003" "78797a";
  client.post("/rule", R"({"match": "update", "body_hex": ")" + listing + R"("})");
  EXPECT_EQ(vezUruate(ctx, nullptr, 0), -1);
  EXPECT_EQ(events.back(), (Event{1012, "../outside"}));
  std::string parent = local.substr(0, local.rfind(separator()[0]));
  EXPECT_FALSE(test::exists(parent + separator() + "outside"));
  EXPECT_FALSE(test::exists(ctx->holdingPath));
}

}  // namespace
}  // namespace vz
