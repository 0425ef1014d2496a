// The request bodies byte for byte.
#include "protocol/request_encoding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "io/write_buffer.h"
#include "protocol/log_records.h"
#include "protocol/platform_texts.h"
#include "protocol/protocol_descriptor.h"
#include "protocol/update_context.h"
#include "store/index_tree.h"
#include "store/properties.h"
#include "temp_dir.h"
#include "test_context.h"

namespace vz {
namespace {

// The bytes are read as unsigned, so values above 0x7F cannot give a negative index into the
// digits. A space stands between bytes but not at the end, so n bytes give 3n - 1 characters; the
// comparisons of tails count on this.
std::string hex(const std::string &bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char c : bytes) {
    if (!text.empty()) text += ' ';
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}

class Encoding : public testing::Test {
 protected:
  void SetUp() override {
    ctx = test::openContext(dir.path());
    ASSERT_NE(ctx, nullptr);
    // Fixed values make the head predictable: the id goes out as eight bytes ending in 01, the
    // host as 00 01 74 and the port as 00 00 00 50.
    ctx->clientId = 1;
    ctx->transmitterHost = "t";
    ctx->transmitterPort = 80;
    buffer = bufNew();
  }
  void TearDown() override {
    bufFree(buffer);
    vlmTermUpdate(ctx);
  }
  // The bytes written so far, as hex, and the buffer emptied.
  std::string take() {
    std::string text = bufCopyBytes(buffer);
    bufFree(buffer);
    buffer = bufNew();
    return hex(text);
  }

  test::TempDir dir;
  UpdateContext *ctx = nullptr;
  WriteBuffer *buffer = nullptr;
};

TEST_F(Encoding, HeadOfAVersion14RootOnlyUpdate) {
  hashClear(ctx->parameters.get());
  // The parameter block's length, 00 00 00 16, is 22: one count byte, 2 + 10 for the name and 4 +
  // 5 for the value. The version is 00 0E, and the kind is the closing 02.
  ASSERT_EQ(encodeRequestHead(ctx, buffer, 14, kRequestOptions, kRequestUpdateRoot), 0);
  // toRepeater is the only parameter: 1 entry, name "toRepeater", value
  // "false".
  EXPECT_EQ(take(),
            "CA FE BE EF 00 0E 00 00 00 00 00 00 00 01 00 01 74 00 00 00 50 00 03 "
            "00 00 00 16 01 00 0A 74 6F 52 65 70 65 61 74 65 72 00 00 00 05 66 61 6C 73 65 "
            "02");
}

TEST_F(Encoding, ParametersGoInTableOrderWithTheirChanges) {
  propSet(ctx->properties.get(), "getplugin", "true");
  propSet(ctx->parameters.get(), "clientIP", "10.0.0.1");
  ctx->usingRepeater = 1;
  // Encoding also updates the table: getplugin is taken from the properties, toRepeater follows
  // usingRepeater and clientIP is removed. The expected bytes must therefore be built after this
  // call.
  ASSERT_EQ(encodeParameters(ctx, buffer), 0);
  EXPECT_EQ(hashGetText(ctx->parameters.get(), "getplugin"), std::string("true"));
  EXPECT_EQ(hashGetText(ctx->parameters.get(), "toRepeater"), std::string("true"));
  EXPECT_EQ(hashGetText(ctx->parameters.get(), "clientIP"), nullptr);  // no application block

  std::string expected;
  int count = 0;
  HashCursor cursor;
  hashIterBegin(&cursor, ctx->parameters.get());
  std::string entries;
  // Entries go out in the table's own iteration order, so the test walks the same table instead of
  // fixing an order.
  while (const char *name = static_cast<const char *>(hashIterNext(&cursor))) {
    std::string value = hashGetText(ctx->parameters.get(), name);
    // A name's length takes two bytes and a value's four, high byte first. Filling in just the
    // last byte works as long as the texts here stay below 256 bytes.
    entries += std::string(1, '\0') + char(std::strlen(name)) + name;
    entries += std::string(3, '\0') + char(value.size()) + value;
    count++;
  }
  std::string block = std::string(1, char(count)) + entries;
  std::string length = {0, 0, char(block.size() >> 8), char(block.size() & 0xFF)};
  EXPECT_EQ(take(), hex(length + block));
}

TEST_F(Encoding, TooManyParametersSendAnEmptyBlock) {
  // The count has one byte, so 255 is the most it can hold. With 256 entries the block shrinks to
  // a zero length, without even a count byte.
  for (int i = 0; i < 256; i++) propSet(ctx->parameters.get(), ("p" + std::to_string(i)).c_str(), "v");
  ASSERT_EQ(encodeParameters(ctx, buffer), 0);
  EXPECT_EQ(take(), "00 00 00 00");
}

TEST_F(Encoding, UtcOffsetSignDependsOnTheVersion) {
  PlatformTexts texts{"S", "P", "1.0", "en_US", 60};
  ASSERT_EQ(encodePlatformTexts(buffer, texts, 12), 0);
  // Version 12 negates the 60 minutes, FF C4 being -60, and leaves out the locale. Versions 13 and
  // 14 send the locale and then 00 3C, which is +60.
  EXPECT_EQ(take(), "00 01 53 00 01 50 00 03 31 2E 30 FF C4");
  for (int version : {13, 14}) {
    ASSERT_EQ(encodePlatformTexts(buffer, texts, version), 0);
    EXPECT_EQ(take(), "00 01 53 00 01 50 00 03 31 2E 30 00 05 65 6E 5F 55 53 00 3C");
  }
}

TEST_F(Encoding, TreeLeavesOutExcludedEntries) {
  IndexNode *root = treeNewDirectory(nullptr, 0);
  Checksum a{0x0102030405060708ULL, 0x1112131415161718ULL};
  root = treeInsert(root, "a", treeNewFile(a, 0x07, 1, 0));
  // 0x27 is 0x07 with the bit 0x20 added, and this entry is left out: the child count sent is 1,
  // not 2.
  root = treeInsert(root, "b", treeNewFile(Checksum{9, 9}, 0x27, 1, 0));
  ctx->index.reset(root);
  ASSERT_GE(bufWriteString(buffer, ""), 0);  // the root's empty name
  ASSERT_EQ(encodeTree(descriptorFor(14), buffer, root), 0);
  EXPECT_EQ(take(),
            "00 00 00 01 00 01 61 FF FF 01 02 03 04 05 06 07 08 11 12 13 14 15 16 17 18 00 07");
  // take emptied the buffer, so this output starts at the child count, with no root name before
  // it. Version 12 also omits the closing 00 07 that version 14 sends for "a".
  ASSERT_EQ(encodeTree(descriptorFor(12), buffer, root), 0);
  EXPECT_EQ(take(), "00 01 00 01 61 FF FF 01 02 03 04 05 06 07 08 11 12 13 14 15 16 17 18");
}

TEST_F(Encoding, EmptyRootAndFixedForm) {
  ctx->index.reset(treeNewDirectory(nullptr, 0));
  ctx->channelUrlPath = "c";
  hashClear(ctx->parameters.get());
  // Only the end of the body is compared here, because the head has its own test.
  ASSERT_EQ(encodeFixedUpdateRequest(descriptorFor(13), ctx, buffer), 0);
  std::string body = take();
  // ... kind 6, string "c", the root's empty name and zero children.
  EXPECT_EQ(body.substr(body.size() - std::string("06 00 01 63 00 00 00 00").size()),
            "06 00 01 63 00 00 00 00");
}

TEST_F(Encoding, LogRecordsAndApplicationBlock) {
  ctx->index.reset(treeNewDirectory(nullptr, 0));
  ctx->channelUrlPath = "c";
  // The time goes in as 1 and comes out as 1000, in eight bytes. The log total of 13 is those 8, 2
  // for the length and 3 for "xyz".
  ASSERT_EQ(vlmAppendLog(ctx, 1, "xyz", 3), 0);
  hashClear(ctx->parameters.get());
  ASSERT_EQ(encodeUpdateRequest(descriptorFor(14), ctx, buffer, 1), 0);
  std::string body = take();
  // channel "c", log total 13, time 1000, length 3, "xyz", no application
  // block, the root's unset checksum.
  std::string tail =
      "00 01 63 00 00 00 0D 00 00 00 00 00 00 03 E8 00 03 78 79 7A 00 00 00 00 "
      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
  EXPECT_EQ(body.substr(body.size() - tail.size()), tail);

  // In prepare mode the log total is sent as zero although a record is queued, and the application
  // block follows with its four-byte length.
  ctx->prepareMode = 1;
  const char app[] = "AB";
  ctx->appData = app;
  // The array holds three bytes with its terminator; a length of 2 keeps the terminator out of the
  // request.
  ctx->appDataLength = 2;
  ASSERT_EQ(encodeUpdateRequest(descriptorFor(14), ctx, buffer, 1), 0);
  body = take();
  tail = "00 01 63 00 00 00 00 00 00 00 02 41 42";
  // The root's checksum is 16 bytes of three characters each, counting the space before each byte,
  // so cutting 48 characters ends the text exactly at the application block.
  std::string withoutRoot = body.substr(0, body.size() - 16 * 3);
  EXPECT_EQ(withoutRoot.substr(withoutRoot.size() - tail.size()), tail);
  EXPECT_EQ(ctx->logQueue.size(), 1u);  // sending does not empty the queue
}

TEST_F(Encoding, RedirectListsTheTriedHosts) {
  ctx->channelUrlPath = "c";
  ctx->triedHosts.push_back("r1:8080");
  ctx->triedHosts.push_back("r2");
  hashClear(ctx->parameters.get());
  ASSERT_EQ(encodeRedirectRequest(descriptorFor(14), ctx, buffer), 0);
  std::string body = take();
  // The two-byte count 00 02 is followed by each host and a two-byte port: 1F 90 is 8080, and
  // "r2", which names no port, gets 00 50, or 80. The head, by contrast, gives the port four
  // bytes.
  std::string tail = "00 01 63 00 00 00 00 00 02 00 02 72 31 1F 90 00 02 72 32 00 50";
  EXPECT_EQ(body.substr(body.size() - tail.size()), tail);
}

TEST(Descriptors, KnowThreeVersions) {
  EXPECT_EQ(descriptorFor(12)->version, 12);
  EXPECT_EQ(descriptorFor(13)->version, 13);
  EXPECT_EQ(descriptorFor(14)->version, 14);
  // A version just outside the range gives a null pointer, not the nearest descriptor.
  EXPECT_EQ(descriptorFor(11), nullptr);
  EXPECT_EQ(descriptorFor(15), nullptr);
}

}  // namespace
}  // namespace vz
