// The context exports called through the shipped library, as an application
// calls them.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "event_log.h"
#include "temp_dir.h"
#include "vezuru.h"

namespace {

using vz::test::Event;

using vz::test::separator;
using vz::test::TempDir;
using vz::test::writeFile;

// Records every event; while ctx is set it also copies each message with
// vlmGetMessageText into a buffer of messageBufferSize bytes.
struct Recorder {
  // Kept in order of arrival, so a test can compare the whole list and an extra or misplaced event
  // fails it.
  std::vector<Event> events;
  UpdateContext *ctx = nullptr;
  int messageBufferSize = 0;
  std::vector<Event> copies;  // code: vlmGetMessageText's result

  // Static because the library takes a plain function pointer; userData carries the Recorder back
  // in. A null message is stored as "(null)", which keeps it apart from an empty one. It returns 0
  // for each event.
  static int VEZURU_CALL record(int code, const char *message, void *data) {
    auto *self = static_cast<Recorder *>(data);
    self->events.push_back({code, message != nullptr ? message : "(null)"});
    if (self->ctx != nullptr && self->messageBufferSize > 0) {
      // The fill has no zero byte, so the string read back below ends only where vlmGetMessageText
      // put its terminator.
      std::vector<char> buffer(self->messageBufferSize, 'x');
      int length = vlmGetMessageText(self->ctx, buffer.data(),
                                     self->messageBufferSize);
      self->copies.push_back({length, buffer.data()});
    }
    return 0;
  }
};

// Fields not set here stay zero, so url is null and flags are 0 until a test changes them. The
// struct borrows both pointers: the directory string and the recorder must outlive its use.
UpdateParams paramsFor(const std::string &directory, Recorder *recorder) {
  UpdateParams params{};
  params.directory = directory.c_str();
  params.callback = &Recorder::record;
  params.userData = recorder;
  return params;
}

TEST(ContextApi, VersionIsFixedAndAgreesWithTheHeader) {
  // 262150 is 0x40006. It is spelled out because the comparison with the header's macro would
  // still pass if header and library changed together.
  EXPECT_EQ(vlmVersion(), 262150);
  EXPECT_EQ(vlmVersion(), VEZURU_VERSION);
  EXPECT_EQ(std::to_string(VEZURU_VERSION_MAJOR) + "." + std::to_string(VEZURU_VERSION_MINOR) +
                "." + std::to_string(VEZURU_VERSION_PATCH),
            VEZURU_VERSION_TEXT);
}

// With no url given, nothing marks the properties dirty, so closing has nothing to save and
// nothing to report.
TEST(ContextApi, OpensAndClosesWithoutEvents) {
  TempDir dir;
  Recorder recorder;
  UpdateParams params = paramsFor(dir.path(), &recorder);
  UpdateContext *ctx = vlmInitUpdate(&params);
  ASSERT_NE(ctx, nullptr);
  vlmTermUpdate(ctx);
  EXPECT_TRUE(recorder.events.empty());
}

TEST(ContextApi, TwoContextsOnOneDirectory) {
  TempDir dir;
  Recorder recorder;
  UpdateParams params = paramsFor(dir.path(), &recorder);
  UpdateContext *first = vlmInitUpdate(&params);
  // Opened while the first context is still open, so a context must not lock others out of its
  // directory.
  UpdateContext *second = vlmInitUpdate(&params);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
  vlmTermUpdate(first);
  vlmTermUpdate(second);
}

TEST(ContextApi, InitFailures) {
  TempDir dir;
  const std::string missing = dir.file("missing");
  const std::string onlySeparators = separator() + separator();
  const std::string file = dir.file("file");
  writeFile(file, "x");
  struct Case {
    const char *what;
    std::string directory;
    unsigned flags;
    const char *url;
    std::vector<Event> expected;
  } cases[] = {
      {"missing directory", missing, 0, nullptr,
       {{1050, "directory does not exist"}}},
      {"separators only", onlySeparators, 0, nullptr,
       {{1050, "directory does not exist"}}},
      {"empty directory", "", 0, nullptr, {{1050, "directory does not exist"}}},
      {"a file for the directory", file, 0, nullptr, {{1050, "directory does not exist"}}},
      {"multi-channel without url", dir.path(), MULTI_CHANNEL, nullptr,
       {{1050, "url required for MULTI_CHANNEL update"}}},
      {"empty url", dir.path(), 0, "", {{1025, ""}}},
      {"url without ://", dir.path(), 0, "host/chan", {{1025, "host/chan"}}},
      {"url without path", dir.path(), 0, "http://host",
       {{1025, "http://host"}}},
      {"other scheme", dir.path(), 0, "ftp://host/chan", {{1004, "ftp"}}},
      // The host names the metadata directory of a multi-channel context:
      // a path in it would lead out of the channel.
      {"path in the host", dir.path(), MULTI_CHANNEL, "http://a\\..\\..\\victim/c",
       {{1025, "http://a\\..\\..\\victim/c"}}},
      {"path in the port", dir.path(), MULTI_CHANNEL, "http://a:\\..\\victim/c",
       {{1025, "http://a:\\..\\victim/c"}}},
      {"blank in the host", dir.path(), 0, "http://a b/c", {{1025, "http://a b/c"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A new recorder for each row keeps the events of one failure out of the next comparison.
    Recorder recorder;
    UpdateParams params = paramsFor(c.directory, &recorder);
    params.flags = c.flags;
    params.url = c.url;
    EXPECT_EQ(vlmInitUpdate(&params), nullptr);
    EXPECT_EQ(recorder.events, c.expected);
  }
}

// Without a callback there is nowhere to report to. A null directory stays silent even with a
// callback, unlike the empty string, which gives event 1050 in InitFailures.
TEST(ContextApi, MissingCallbackOrDirectoryFailsSilently) {
  TempDir dir;
  Recorder recorder;
  UpdateParams params = paramsFor(dir.path(), &recorder);
  params.callback = nullptr;
  EXPECT_EQ(vlmInitUpdate(&params), nullptr);
  // Rebuilt to bring the callback back, so that the directory is the one thing missing.
  params = paramsFor(dir.path(), &recorder);
  params.directory = nullptr;
  EXPECT_EQ(vlmInitUpdate(&params), nullptr);
  EXPECT_EQ(vlmInitUpdate(nullptr), nullptr);
  EXPECT_TRUE(recorder.events.empty());
}

TEST(ContextApi, MessageTextOutsideACallbackIsEmpty) {
  TempDir dir;
  Recorder recorder;
  UpdateParams params = paramsFor(dir.path(), &recorder);
  UpdateContext *ctx = vlmInitUpdate(&params);
  ASSERT_NE(ctx, nullptr);
  // Filled beforehand, so the empty string found afterwards proves that the call wrote the
  // terminator.
  char buffer[8] = "garbage";
  EXPECT_EQ(vlmGetMessageText(ctx, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
  vlmTermUpdate(ctx);
}

// A url marks the properties dirty; closing an unprepared channel (no
// metadata directory yet) cannot write them and says so.
TEST(ContextApi, FailedSaveAtCloseIsReportedWithItsMessage) {
  TempDir dir;
  Recorder recorder;
  UpdateParams params = paramsFor(dir.path(), &recorder);
  params.url = "http://host/chan";
  UpdateContext *ctx = vlmInitUpdate(&params);
  ASSERT_NE(ctx, nullptr);
  // The context exists only once vlmInitUpdate has returned, so copying can start no earlier. Both
  // expected events come from the close below.
  recorder.ctx = ctx;
  // Four bytes hold three characters and the terminator, which forces a cut.
  recorder.messageBufferSize = 4;
  vlmTermUpdate(ctx);

  std::string path = dir.path() + separator() + ".tidewell" + separator() +
                     "properties.txt";
  std::vector<Event> expected = {{1011, path}, {1016, path}};
  EXPECT_EQ(recorder.events, expected);
  // The result is the full length of the message although just its first three characters fit, so
  // a caller can tell that the text was cut.
  std::vector<Event> copies = {{static_cast<int>(path.size()), path.substr(0, 3)},
                               {static_cast<int>(path.size()), path.substr(0, 3)}};
  EXPECT_EQ(recorder.copies, copies);
}

TEST(ContextApi, Setters) {
  TempDir dir;
  Recorder recorder;
  UpdateParams params = paramsFor(dir.path(), &recorder);
  UpdateContext *ctx = vlmInitUpdate(&params);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(vlmSetMaxReceiveRate(ctx, -1), -1);
  // Zero is a valid rate; the negative ones are refused with -1.
  EXPECT_EQ(vlmSetMaxReceiveRate(ctx, 0), 0);
  EXPECT_EQ(vlmSetMaxTransmitRate(ctx, -5), -1);
  EXPECT_EQ(vlmSetMaxTransmitRate(ctx, 1000), 0);
  EXPECT_EQ(vlmSetTidewellDirSuffix(ctx, nullptr), -1);
  // Both kinds of slash are refused whatever the platform's own separator is, so a suffix cannot
  // add a path level.
  EXPECT_EQ(vlmSetTidewellDirSuffix(ctx, "a/b"), -1);
  EXPECT_EQ(vlmSetTidewellDirSuffix(ctx, "a\\b"), -1);
  EXPECT_EQ(vlmSetTidewellDirSuffix(ctx, "beta"), 0);
  vlmTermUpdate(ctx);
}

}  // namespace
