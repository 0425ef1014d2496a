// The property exports, and the channel properties loaded by vlmInitUpdate
// and saved by vlmTermUpdate.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "protocol/update_context.h"
#include "store/properties.h"
#include "store/state.h"
#include "temp_dir.h"

namespace vz {
namespace {

using test::TempDir;

using Events = std::vector<std::pair<int, std::string>>;

// Keeps the reports in the order they come, so tests can compare whole sequences. A null message
// is stored as an empty string, since a std::string cannot be built from null.
int VEZURU_CALL recordEvent(int code, const char *message, void *userData) {
  static_cast<Events *>(userData)->emplace_back(code, message ? message : "");
  return 0;
}

// A channel directory with its metadata directory in place.
class Channel : public testing::Test {
 protected:
  // The directory is made before a test opens a context, because saving the properties does not
  // create it: without it the save fails.
  Channel() { platform::makeDirectory(meta().c_str()); }

  std::string meta() const { return dir.file(".tidewell"); }
  std::string propertiesFile() const { return dir.file(".tidewell/properties.txt"); }

  // The fixture's events travel as the user data, so each report made during or after the init
  // lands in them. A test that opens several contexts collects the reports of all of them.
  UpdateContext *open(unsigned flags = 0, const char *url = nullptr) {
    UpdateParams params{};
    params.directory = dir.path().c_str();
    params.callback = recordEvent;
    params.userData = &events;
    params.flags = flags;
    params.url = url;
    return vlmInitUpdate(&params);
  }

  TempDir dir;
  Events events;
};

TEST_F(Channel, InitLoadsThePropertiesAndSplitsTheRepeaters) {
  // A '|' at the end adds no empty part, so "a:81|b|" gives two, but an empty part in the middle
  // is kept: "a||b" gives three.
  struct Case {
    const char *repeaters;
    std::vector<std::string> split;
  } cases[] = {
      {"a:81|b|", {"a:81", "b"}},
      {"a||b", {"a", "", "b"}},
      {"solo", {"solo"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.repeaters);
    test::writeFile(propertiesFile(),
                    std::string("x=\\u0020y\r\nrepeaters=") + c.repeaters + "\r\n");
    UpdateContext *ctx = open();
    ASSERT_NE(ctx, nullptr);
    EXPECT_STREQ(vlmGetProperty(ctx, "x", nullptr), " y");
    EXPECT_EQ(ctx->repeaters, c.split);
    // Loading must not count as a change, or each run would rewrite the file.
    EXPECT_EQ(ctx->propertiesDirty, 0);
    vlmTermUpdate(ctx);
  }
}

TEST_F(Channel, AnUnreadablePropertiesFileFailsTheInit) {
  // A directory in the file's place exists but cannot be read as a file.
  platform::makeDirectory(propertiesFile().c_str());
  // The init gives no context at all, and the callback hears of the file first and of the failed
  // init second.
  EXPECT_EQ(open(), nullptr);
  EXPECT_EQ(events, (Events{{VLM_ERROR_READ_FILE, propertiesFile()},
                            {VLM_ERROR_INIT, "failed to load channel properties"}}));
}

TEST_F(Channel, TermWritesChangedPropertiesOnly) {
  test::writeFile(propertiesFile(), "keep=1\n");
  UpdateContext *ctx = open();
  ASSERT_NE(ctx, nullptr);
  vlmTermUpdate(ctx);
  // The file was written with a bare LF while a save ends lines with CR LF, so equal bytes prove
  // that nothing was rewritten.
  EXPECT_EQ(test::readFile(propertiesFile()), "keep=1\n");  // unchanged: not rewritten

  ctx = open();
  ASSERT_NE(ctx, nullptr);
  vlmSetProperty(ctx, "new", "a\tb");
  vlmTermUpdate(ctx);
  // A save writes the whole file, not just the new entry: the old line now ends with CR LF too,
  // and the TAB goes out as a backslash and 't'.
  EXPECT_EQ(test::readFile(propertiesFile()), "keep=1\r\nnew=a\\tb\r\n");
  EXPECT_TRUE(events.empty());
}

TEST_F(Channel, AFailedSaveReportsTheFileThenTheWrite) {
  UpdateContext *ctx = open();
  ASSERT_NE(ctx, nullptr);
  // The directory goes after the init and before the end of the run, so the load succeeds and just
  // the save fails.
  platform::removeDirectory(meta().c_str());  // nowhere to write
  vlmSetProperty(ctx, "k", "v");
  vlmTermUpdate(ctx);
  EXPECT_EQ(events, (Events{{VLM_ERROR_CREATE, propertiesFile()},
                            {VLM_ERROR_WRITE, propertiesFile()}}));
}

TEST_F(Channel, MultiChannelSavesBothPropertyFiles) {
  const char *url = "http://host/chan";
  std::string channelMeta = meta() + test::separator() + "host@chan";
  platform::makeDirectory(channelMeta.c_str());
  UpdateContext *ctx = open(MULTI_CHANNEL, url);
  ASSERT_NE(ctx, nullptr);
  propSet(ctx->sharedProperties(), "id", "42");
  vlmTermUpdate(ctx);
  // The test sets none of these three properties; opening with the URL put them there and marked
  // them for saving.
  EXPECT_EQ(test::readFile(channelMeta + test::separator() + "properties.txt"),
            "channel=chan\r\ntransmitter=host\r\nurl=http://host/chan\r\n");
  EXPECT_EQ(test::readFile(propertiesFile()), "id=42\r\n");

  ctx = open(MULTI_CHANNEL, url);
  ASSERT_NE(ctx, nullptr);
  EXPECT_STREQ(propGet(ctx->sharedProperties(), "id", nullptr), "42");
  // The id is found in the shared properties but not in the channel's own, so the two sets stay
  // apart after a reload as well.
  EXPECT_STREQ(vlmGetProperty(ctx, "id", "none"), "none");
  vlmTermUpdate(ctx);
}

TEST_F(Channel, ASharedFileIsSavedEvenWhenTheChannelsOwnIsNot) {
  // The channel's metadata directory is missing; the shared one is there.
  UpdateContext *ctx = open(MULTI_CHANNEL, "http://host/chan");
  ASSERT_NE(ctx, nullptr);
  // The path is copied because the context is gone after vlmTermUpdate, while the expected events
  // still need it.
  std::string own = ctx->propertiesPath;
  propSet(ctx->sharedProperties(), "id", "7");
  vlmTermUpdate(ctx);
  EXPECT_EQ(events, (Events{{VLM_ERROR_CREATE, own}, {VLM_ERROR_WRITE, own}}));
  // The channel's own save fails, yet the shared one is still carried out; a failure of the first
  // must not stop the second.
  EXPECT_EQ(test::readFile(propertiesFile()), "id=7\r\n");
}

TEST_F(Channel, ASuccessfulSaveClearsTheDirtyFlag) {
  UpdateContext *ctx = open();
  ASSERT_NE(ctx, nullptr);
  vlmSetProperty(ctx, "k", "v");
  // Saving without ending the run leaves the context usable, and the cleared flag spares
  // vlmTermUpdate a second write.
  EXPECT_EQ(saveState(ctx), 0);
  EXPECT_EQ(ctx->propertiesDirty, 0);
  EXPECT_EQ(test::readFile(propertiesFile()), "k=v\r\n");
  vlmTermUpdate(ctx);
}

TEST_F(Channel, SetGetAndRemoveKeepTheDirtyFlagHonest) {
  UpdateContext *ctx = open();
  ASSERT_NE(ctx, nullptr);
  EXPECT_STREQ(vlmGetProperty(ctx, "k", "fallback"), "fallback");
  vlmSetProperty(ctx, "k", nullptr);  // absent: nothing changes
  EXPECT_EQ(vlmRemoveProperty(ctx, "k"), nullptr);
  EXPECT_EQ(ctx->propertiesDirty, 0);

  vlmSetProperty(ctx, "k", "1");
  EXPECT_EQ(ctx->propertiesDirty, 1);
  vlmSetProperty(ctx, "k", "2");
  EXPECT_STREQ(vlmGetProperty(ctx, "k", nullptr), "2");

  // The flag is cleared by hand so that the 1 below can come from the removal alone.
  ctx->propertiesDirty = 0;
  // The removed value is handed over to the caller, who releases it with free.
  char *removed = vlmRemoveProperty(ctx, "k");
  EXPECT_STREQ(removed, "2");
  std::free(removed);
  EXPECT_EQ(ctx->propertiesDirty, 1);

  vlmSetProperty(ctx, "j", "x");
  ctx->propertiesDirty = 0;
  // A null value for a key that exists removes it and counts as a change, unlike the absent key
  // above.
  vlmSetProperty(ctx, "j", nullptr);
  EXPECT_EQ(ctx->propertiesDirty, 1);
  EXPECT_STREQ(vlmGetProperty(ctx, "j", "gone"), "gone");
  vlmTermUpdate(ctx);
}

TEST_F(Channel, PublishedPropertiesAreReadOnDemandAndRetried) {
  UpdateContext *ctx = open();
  ASSERT_NE(ctx, nullptr);
  EXPECT_STREQ(vlmGetPublishedProperty(ctx, "platform", "none"), "none");
  // A missing file leaves the cache null instead of an empty set, so the next call looks for the
  // file again and finds it once it is written.
  EXPECT_EQ(ctx->publishedProperties, nullptr);
  test::writeFile(dir.file("properties.txt"), "platform=win32\n");
  EXPECT_STREQ(vlmGetPublishedProperty(ctx, "platform", "none"), "win32");
  // Cached: a changed file is not seen until the cache is dropped.
  test::writeFile(dir.file("properties.txt"), "platform=other\n");
  EXPECT_STREQ(vlmGetPublishedProperty(ctx, "platform", "none"), "win32");
  // A key that the cached file lacks gives the caller's fallback.
  EXPECT_STREQ(vlmGetPublishedProperty(ctx, "locale", "en"), "en");
  vlmTermUpdate(ctx);
}

TEST_F(Channel, MultiChannelPublishedPropertiesLiveInTheRootDirectory) {
  std::string channelMeta = meta() + test::separator() + "host@chan";
  platform::makeDirectory(channelMeta.c_str());
  UpdateContext *ctx = open(MULTI_CHANNEL, "http://host/chan");
  ASSERT_NE(ctx, nullptr);
  // Both places get a file with a different value, so the answer tells which one was read.
  test::writeFile(dir.file("properties.txt"), "locale=top\n");
  test::writeFile(ctx->multiRootDir + test::separator() +
                      "properties.txt",
                  "locale=root\n");
  EXPECT_STREQ(vlmGetPublishedProperty(ctx, "locale", nullptr), "root");
  vlmTermUpdate(ctx);
}

TEST(PropertyExports, ToleratesNullArguments) {
  // Without a context the getters give the fallback, a removal gives null and a set does nothing.
  EXPECT_STREQ(vlmGetProperty(nullptr, "k", "f"), "f");
  EXPECT_STREQ(vlmGetPublishedProperty(nullptr, "k", "f"), "f");
  EXPECT_EQ(vlmRemoveProperty(nullptr, "k"), nullptr);
  vlmSetProperty(nullptr, "k", "v");
}

}  // namespace
}  // namespace vz
