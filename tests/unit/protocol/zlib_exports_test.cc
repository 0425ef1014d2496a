// The shipped library hands out zlib's own entry points under their names
// (the DLL exports those of the zlib linked into it; on Linux they come from
// the system zlib it depends on), next to the vlm_inflate* wrappers. Both
// are called here through the library, as an application calls them.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "deflate_data.h"
#include "io/inflate.h"
#include "platform/files.h"
#include "platform/function_cast.h"
#include "platform/module.h"

namespace vz {
namespace {

// Each test loads the library afresh from the test program's own directory, and entry() looks
// functions up by name in that handle. The calls therefore go through the exports rather than
// through code linked into the test.
class ShippedLibrary : public testing::Test {
 protected:
  platform::Library *library = nullptr;

  void SetUp() override {
    std::string path = platform::thisModulePath();
    // The +1 keeps the separator: "/b/test" becomes "/b/". With no separator at all, npos + 1
    // wraps to 0 and the whole path is erased, leaving a bare file name.
    path.erase(path.find_last_of(platform::pathSeparator()) + 1);
    path += platform::sharedLibraryFileName("vezuru");
    library = platform::libraryOpen(path.c_str());
    // A fatal failure here skips the test body, but TearDown still runs.
    ASSERT_NE(library, nullptr) << path;
  }
  void TearDown() override { platform::libraryClose(library); }

  // Nothing checks that Function fits the symbol, so callers take the type from the header with
  // decltype(&name) and must repeat the same name in the string.
  template <typename Function>
  Function entry(const char *name) {
    return platform::pointerToFunction<Function>(platform::librarySymbol(library, name));
  }
};

TEST_F(ShippedLibrary, ZlibsEntryPointsInflateARawStream) {
  for (const char *name : {"zlibVersion", "adler32", "inflateInit_", "inflateInit2_", "inflate",
                           "inflateEnd", "inflateReset", "inflateSetDictionary", "inflateSync"}) {
    EXPECT_NE(platform::librarySymbol(library, name), nullptr) << name;
  }
  auto version = entry<decltype(&zlibVersion)>("zlibVersion");
  // inflateInit2 is a macro in zlib.h. The exported function has the trailing underscore and takes
  // the version and structure size explicitly.
  auto init2 = entry<decltype(&inflateInit2_)>("inflateInit2_");
  auto run = entry<decltype(&inflate)>("inflate");
  auto reset = entry<decltype(&inflateReset)>("inflateReset");
  auto end = entry<decltype(&inflateEnd)>("inflateEnd");
  auto checksum = entry<decltype(&adler32)>("adler32");
  ASSERT_TRUE(version && init2 && run && reset && end && checksum);
  EXPECT_EQ(version()[0], '1');
  // Adler-32 by hand: the low half is 1+97+98+99 = 295 = 0x0127, the high half is 98+196+295 = 589
  // = 0x024d.
  EXPECT_EQ(checksum(1, reinterpret_cast<const Bytef *>("abc"), 3), 0x024d0127u);

  const std::string original = test::sampleText(100000, 23);
  std::string compressed = test::rawDeflate(original);
  // Zeroed zalloc, zfree and opaque make zlib use its default allocator; they must be set before
  // init2.
  z_stream stream{};
  // Negative window bits select raw deflate without a zlib header. zlib compares only the first
  // character of the version, so "1.0.4" passes with any 1.x, but the size must match exactly.
  ASSERT_EQ(init2(&stream, -15, "1.0.4", static_cast<int>(sizeof(z_stream))), Z_OK);
  // The second pass decodes the same data after a reset, without another init2. The reset clears
  // total_out but leaves the buffer pointers alone, so each pass sets them again.
  for (int pass = 0; pass < 2; pass++) {
    // The spare byte lets output longer than the original show up in total_out.
    std::string out(original.size() + 1, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(&compressed[0]);
    stream.avail_in = static_cast<uInt>(compressed.size());
    stream.next_out = reinterpret_cast<Bytef *>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(run(&stream, Z_PARTIAL_FLUSH), Z_STREAM_END);
    out.resize(stream.total_out);
    EXPECT_TRUE(out == original);
    EXPECT_EQ(reset(&stream), Z_OK);
  }
  EXPECT_EQ(end(&stream), Z_OK);
}

TEST_F(ShippedLibrary, InflateWrappers) {
  auto init = entry<decltype(&vlm_inflateInit)>("vlm_inflateInit");
  auto term = entry<decltype(&vlm_inflateTerm)>("vlm_inflateTerm");
  auto setInput = entry<decltype(&vlm_inflateSetInput)>("vlm_inflateSetInput");
  auto run = entry<decltype(&vlm_inflate)>("vlm_inflate");
  auto finished = entry<decltype(&vlm_inflateFinished)>("vlm_inflateFinished");
  auto totalOut = entry<decltype(&vlm_inflateTotalOut)>("vlm_inflateTotalOut");
  ASSERT_TRUE(init && term && setInput && run && finished && totalOut);
  for (const char *name : {"vlm_inflateTotalIn", "vlm_inflateRemaining", "vlm_inflateNeedsInput",
                           "vlm_inflateReset"}) {
    EXPECT_NE(platform::librarySymbol(library, name), nullptr) << name;
  }
  const std::string compressed = test::rawDeflate("through the library");
  InflateContext *ctx = init();
  ASSERT_NE(ctx, nullptr);
  setInput(ctx, compressed.data(), 0, static_cast<int>(compressed.size()));
  char out[64];
  // The text is 19 characters long. No terminator is expected in out, so the next check builds its
  // string with an explicit length.
  EXPECT_EQ(run(ctx, out, 0, sizeof out), 19);
  EXPECT_EQ(std::string(out, 19), "through the library");
  EXPECT_EQ(finished(ctx), 1);
  EXPECT_EQ(totalOut(ctx), 19);
  term(ctx);
}

}  // namespace
}  // namespace vz
