// The context's derived state, looked at from inside the library.
#include <gtest/gtest.h>

#include <string>

#include "interface/thread_slot.h"
#include "platform/files.h"
#include "protocol/update_context.h"
#include "temp_dir.h"

namespace vz {
namespace {

using test::separator;
using test::TempDir;

int VEZURU_CALL ignoreEvents(int, const char *, void *) { return 0; }

struct ContextCloser {
  // unique_ptr does not call its deleter for a null pointer, so a ContextPtr from a failed open
  // ends nothing.
  void operator()(UpdateContext *ctx) const { vlmTermUpdate(ctx); }
};
using ContextPtr = std::unique_ptr<UpdateContext, ContextCloser>;

ContextPtr open(const std::string &directory, unsigned flags = 0,
                const char *url = nullptr) {
  // Value-initialised, so the parameters not set here are zero or null. When the library refuses
  // them the result is an empty ContextPtr, which tests check before use.
  UpdateParams params{};
  params.directory = directory.c_str();
  params.callback = ignoreEvents;
  params.flags = flags;
  params.url = url;
  return ContextPtr(vlmInitUpdate(&params));
}

// Puts a separator between parts but none in front of the first: {"a", "b"} becomes "a", the
// separator, then "b". Expected paths thus follow the platform's separator.
std::string join(std::initializer_list<std::string> parts) {
  std::string path;
  for (const std::string &part : parts) path += (path.empty() ? "" : separator()) + part;
  return path;
}

TEST(ContextLayout, DefaultMetadataPaths) {
  TempDir dir;
  // Two trailing separators are added on purpose; channelDir is expected without them, and so are
  // the paths derived from it.
  ContextPtr ctx = open(dir.path() + separator() + separator());
  ASSERT_TRUE(ctx);
  std::string meta = join({dir.path(), ".tidewell"});
  EXPECT_EQ(ctx->channelDir, dir.path());
  EXPECT_EQ(ctx->metaRootDir, meta);
  EXPECT_EQ(ctx->metaDir, meta);
  EXPECT_EQ(ctx->propertiesPath, join({meta, "properties.txt"}));
  EXPECT_EQ(ctx->indexPath, join({meta, "index.vlm"}));
  EXPECT_EQ(ctx->holdingPath, join({meta, "holding.vlm"}));
  EXPECT_EQ(ctx->undoLogPath, join({meta, "undo.vlm"}));
  EXPECT_EQ(ctx->undoDir, join({meta, "undo"}));
  EXPECT_EQ(ctx->cacheDir, join({meta, "cache"}));
  EXPECT_TRUE(ctx->multiRootDir.empty());
  EXPECT_TRUE(ctx->sharedPropertiesPath.empty());
  EXPECT_EQ(ctx->sharedProperties(), ctx->properties.get());
  EXPECT_EQ(ctx->propertiesDirty, 0);
}

// Traced on the first case: the colon before the port becomes '@', another '@' joins host and
// channel, and the slash and the space inside the channel become '_', giving host@81@a_b_c.
TEST(ContextLayout, MultiChannelNamesItsMetadataAfterHostAndChannel) {
  TempDir dir;
  struct Case {
    const char *url;
    const char *metaName;
  } cases[] = {
      {"http://host:81/a/b c", "host@81@a_b_c"},
      {"http://host/x", "host@x"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.url);
    ContextPtr ctx = open(dir.path(), MULTI_CHANNEL, c.url);
    ASSERT_TRUE(ctx);
    std::string meta = join({dir.path(), ".tidewell", c.metaName});
    EXPECT_EQ(ctx->metaDir, meta);
    EXPECT_EQ(ctx->multiRootDir, join({meta, "root"}));
    EXPECT_EQ(ctx->propertiesPath, join({meta, "properties.txt"}));
    EXPECT_EQ(ctx->sharedPropertiesPath,
              join({dir.path(), ".tidewell", "properties.txt"}));
    EXPECT_NE(ctx->sharedProperties(), ctx->properties.get());
    // The metadata directory does not exist yet, so nothing was created.
    EXPECT_FALSE(test::exists(ctx->multiRootDir));
  }
}

TEST(ContextLayout, MultiChannelCreatesRootInsideAnExistingMetaDir) {
  TempDir dir;
  // Each level is made by its own call, parent first. With host@x present before the open, the
  // context creates root inside it; the test above expects no root when that directory is absent.
  platform::makeDirectory(join({dir.path(), ".tidewell"}).c_str());
  platform::makeDirectory(join({dir.path(), ".tidewell", "host@x"}).c_str());
  ContextPtr ctx = open(dir.path(), MULTI_CHANNEL, "http://host/x");
  ASSERT_TRUE(ctx);
  EXPECT_TRUE(platform::isDirectory(ctx->multiRootDir.c_str()));
}

TEST(ContextLayout, UrlSetsTransmitterChannelAndDirtyProperties) {
  TempDir dir;
  // The blanks around the url check two things at once: the stored url property keeps them, while
  // the transmitter and channel taken from it do not.
  ContextPtr ctx = open(dir.path(), 0, " https://host:444/chan/sub ");
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->transmitter, "host:444");
  EXPECT_EQ(ctx->channelPath, "chan/sub");
  EXPECT_STREQ(hashGetText(ctx->properties.get(), "url"), " https://host:444/chan/sub ");
  EXPECT_STREQ(hashGetText(ctx->properties.get(), "transmitter"), "host:444");
  EXPECT_STREQ(hashGetText(ctx->properties.get(), "channel"), "chan/sub");
  EXPECT_EQ(ctx->propertiesDirty, 1);
  ctx->propertiesDirty = 0;  // the file layer is not under test here

  ContextPtr root = open(dir.path(), 0, "http://host/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->channelPath, "");
  root->propertiesDirty = 0;
}

TEST(ContextLayout, TidewellSuffixMovesOnlyThisContextsMetadata) {
  TempDir dir;
  ContextPtr ctx = open(dir.path());
  ASSERT_TRUE(ctx);
  // The suffix changes metaDir and the paths below it, while metaRootDir stays at .tidewell.
  // Setting it creates no directory.
  ASSERT_EQ(vlmSetTidewellDirSuffix(ctx.get(), "beta"), 0);
  std::string meta = join({dir.path(), ".tidewell.beta"});
  EXPECT_EQ(ctx->metaDir, meta);
  EXPECT_EQ(ctx->metaRootDir, join({dir.path(), ".tidewell"}));
  EXPECT_EQ(ctx->indexPath, join({meta, "index.vlm"}));
  EXPECT_EQ(ctx->cacheDir, join({meta, "cache"}));
  EXPECT_FALSE(test::exists(meta));

  // A separator would turn the suffix into a nested path. The refusal must also leave the earlier
  // beta paths in force.
  EXPECT_EQ(vlmSetTidewellDirSuffix(ctx.get(), "x/y"), -1);
  EXPECT_EQ(ctx->metaDir, meta);
}

TEST(ContextLayout, OverlongDirectoryIsRefused) {
  TempDir dir;
  std::string deep = dir.path();
  // Each pass adds 21 characters with a one-character separator, so a path that starts below 250
  // ends between 250 and 270. The directories are really made, and the assertion after the loop
  // confirms it, so a refused open is due to length and not to absence.
  while (deep.size() < 250) {
    deep += separator() + std::string(20, 'd');
    platform::makeDirectory(deep.c_str());
  }
  ASSERT_TRUE(platform::isDirectory(deep.c_str()));
  EXPECT_FALSE(open(deep));
}

TEST(ContextState, ParametersHoldLocaleAndSdk) {
  TempDir dir;
  ContextPtr ctx = open(dir.path());
  ASSERT_TRUE(ctx);
  EXPECT_EQ(hashCount(ctx->parameters.get()), 3);
  // The locale depends on the machine, so the length of the values is checked instead of their
  // text.
  EXPECT_EQ(std::string(hashGetText(ctx->parameters.get(), "L_L")).size(), 2u);
  EXPECT_EQ(std::string(hashGetText(ctx->parameters.get(), "L_C")).size(), 2u);
  EXPECT_STREQ(hashGetText(ctx->parameters.get(), "update.sdk"), "1");
}

TEST(ContextState, OneThreadSlotForTheProcessAndASharedEvent) {
  TempDir dir;
  ContextPtr first = open(dir.path());
  ASSERT_TRUE(first);
  // Read after the first open and compared after the second, so a context that allocated a slot of
  // its own would show as a changed index.
  unsigned slot = threadSlotIndex();
  ContextPtr second = open(dir.path());
  ASSERT_TRUE(second);
  EXPECT_EQ(threadSlotIndex(), slot);
  EXPECT_NE(first->doneEvent, nullptr);
  EXPECT_NE(second->doneEvent, nullptr);
}

TEST(ContextState, WorksWithoutTheSecurityLibrary) {
  TempDir dir;
  ContextPtr ctx = open(dir.path());
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->security, nullptr);
}

int VEZURU_CALL copyMessage(int, const char *, void *data) {
  auto *ctx = static_cast<UpdateContext *>(data);
  // Room for three characters and the terminator, so "abcdef" arrives as "abc" while the returned
  // length is the full 6. Two fields of the context, updateSize and channelName, carry these
  // results out to the test, and the 7 shows that reportEvent passes on the callback's return
  // value.
  char buffer[4];
  ctx->updateSize = vlmGetMessageText(ctx, buffer, sizeof buffer);
  ctx->channelName = buffer;
  return 7;
}

TEST(ReportEvent, DeliversTheMessageDuringTheCallOnly) {
  TempDir dir;
  ContextPtr ctx = open(dir.path());
  ASSERT_TRUE(ctx);
  ctx->callback = copyMessage;
  ctx->userData = ctx.get();
  EXPECT_EQ(reportEvent(ctx.get(), 100, "abcdef"), 7);
  EXPECT_EQ(ctx->updateSize, 6);
  EXPECT_EQ(ctx->channelName, "abc");
  EXPECT_EQ(ctx->currentMessage, nullptr);

  // With no callback set there is nobody to ask, and reportEvent answers 0.
  ctx->callback = nullptr;
  EXPECT_EQ(reportEvent(ctx.get(), 100, "x"), 0);
}

}  // namespace
}  // namespace vz
