// Signed channels without the security library, the certificate queries'
// answers, and the text form of raw certificate values.
#include "security/signed_channel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/module.h"
#include "protocol/update_context.h"
#include "security_binding/certificates.h"
#include "security_binding/security_library.h"
#include "store/index_tree.h"
#include "temp_dir.h"
#include "test_context.h"

namespace vz {
namespace {

// Builds a tree holding the given paths, all with the same dummy file data. An insertion returns
// the root to use from then on, and the caller releases the final one with treeFree.
IndexNode *treeOf(std::initializer_list<const char *> files) {
  IndexNode *root = treeNewDirectory(nullptr, 0);
  for (const char *path : files) root = treeInsert(root, path, treeNewFile(Checksum{1, 1}, 3, 1, 0));
  return root;
}

TEST(ChannelIsSigned, ByItsSignatureFiles) {
  struct Case {
    std::vector<const char *> files;
    int signedVersion;
  } cases[] = {
      {{"a.txt"}, 0},
      {{".signinfo/signinfo.txt"}, 1},
      {{"channel.sig", "channel.cert"}, 1},
      {{"channel.sig"}, 0},
      {{"signed/channel.sig", "signed/channel.cert"}, 1},
      {{"signed/channel.sig", "channel.cert"}, 0},
      {{"docs/channel.sig", "docs/channel.cert"}, 0},
  };
  for (const Case &c : cases) {
    IndexNode *root = treeNewDirectory(nullptr, 0);
    for (const char *path : c.files) root = treeInsert(root, path, treeNewFile(Checksum{1, 1}, 3, 1, 0));
    EXPECT_EQ(channelIsSigned(root), c.signedVersion) << c.files.front();
    treeFree(root);
  }
  EXPECT_EQ(channelIsSigned(nullptr), 0);
}

// Opens a real update context whose callback is answer(), with the fixture itself as user data.
// Tests set answerWith to choose the reply and read events to see what was asked.
struct Gate : testing::Test {
  static int VEZURU_CALL answer(int code, const char *message, void *data) {
    auto *self = static_cast<Gate *>(data);
    // An event is stored as "code message", so code 501 with "chan" becomes "501 chan"; a null
    // message leaves the part after the space empty.
    self->events.push_back(std::to_string(code) + " " + (message ? message : ""));
    return self->answerWith;
  }
  void SetUp() override {
    std::string url = "http://t/chan";
    ctx = test::openContext(dir.path(), 0, answer, this, url.c_str());
    ASSERT_NE(ctx, nullptr);
    ctx->propertiesDirty = 0;
  }
  void TearDown() override { vlmTermUpdate(ctx); }

  // The directory is deleted with the fixture object, after TearDown has ended the context that
  // works in it.
  test::TempDir dir;
  UpdateContext *ctx = nullptr;
  std::vector<std::string> events;
  int answerWith = 0;
};

// An unsigned tree passes without a question. A signed one raises event 501 with the channel name,
// the last part of the URL from SetUp; the answer 0 lets it pass and 1 turns the result into -1.
TEST_F(Gate, WithoutTheSecurityLibraryASignedVersionAsks) {
  IndexNode *plain = treeOf({"a.txt"});
  IndexNode *signedTree = treeOf({"channel.sig", "channel.cert"});
  EXPECT_EQ(signatureGate(ctx, ctx->security.get(), plain), 0);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(signatureGate(ctx, ctx->security.get(), signedTree), 0);
  EXPECT_EQ(events, (std::vector<std::string>{"501 chan"}));
  answerWith = 1;
  EXPECT_EQ(signatureGate(ctx, ctx->security.get(), signedTree), -1);
  treeFree(plain);
  treeFree(signedTree);
}

// Without the library the queries fail with -1 or null, while vlmIsChannelSigned answers 0. None
// of them may raise an event, which the last line checks.
TEST_F(Gate, CertificateQueriesWithoutTheSecurityLibrary) {
  char buffer[64];
  int length = sizeof buffer;
  int start = 0, end = 0;
  EXPECT_EQ(vlmIsChannelSigned(ctx), 0);
  EXPECT_EQ(vlmGetSigningScope(ctx, buffer, &length), -1);
  EXPECT_EQ(vlmGetCertFieldCount(ctx, CERT_SUBJECT), -1);
  EXPECT_EQ(vlmGetCertField(ctx, CERT_SUBJECT, "cn"), nullptr);
  int nameLength = 16, valueLength = 16;
  char name[16], value[16];
  EXPECT_EQ(vlmGetCertFieldByIndex(ctx, CERT_ISSUER, 0, name, &nameLength, value, &valueLength), -1);
  EXPECT_EQ(vlmGetCertFingerPrint(ctx, buffer, &length), -1);
  EXPECT_EQ(vlmGetCertSerialNo(ctx, buffer, &length), -1);
  EXPECT_EQ(vlmGetCertDates(ctx, &start, &end), -1);
  EXPECT_EQ(vlmGetCertIsExpired(ctx), -1);
  vlmAcceptTestCertificates(ctx);
  EXPECT_TRUE(events.empty());
}

TEST_F(Gate, TheSigningScopeIsCutToTheBuffer) {
  std::string program = platform::thisModulePath();
  std::string directory = program.substr(0, program.find_last_of(platform::pathSeparator()) + 1);
  std::string library = directory + "security-full" + platform::pathSeparator() +
                        platform::sharedLibraryFileName("zuzodoz");
  // Emptied in a separate step because reset(securityLoadFrom(...)) would load the new library
  // before releasing the old one.
  ctx->security.reset();  // the real library, when it lies beside
  ctx->security.reset(securityLoadFrom(library.c_str(), nullptr));
  ASSERT_NE(ctx->security, nullptr);
  char buffer[8];
  // length goes in as the buffer size and comes back as the text length without the terminator, so
  // it has to be set again before the next call.
  int length = sizeof buffer;
  ASSERT_EQ(vlmGetSigningScope(ctx, buffer, &length), 0);
  EXPECT_STREQ(buffer, "/");
  EXPECT_EQ(length, 1);
  ctx->security->scope = "signed/";
  // Four bytes hold three characters and the terminator, so "signed/" is cut to "sig". The result
  // is still 0: the return value does not reveal the cut.
  length = 4;
  ASSERT_EQ(vlmGetSigningScope(ctx, buffer, &length), 0);
  EXPECT_STREQ(buffer, "sig");
  EXPECT_EQ(length, 3);
  // A selector of 3 is refused even with the library bound.
  EXPECT_EQ(vlmGetCertField(ctx, 3, "cn"), nullptr);
  EXPECT_EQ(vlmGetCertFieldCount(ctx, 3), -1);
}

// Sixteen bytes need 32 digits, 15 colons and a terminator, exactly the 48 of text. A size of 10
// leaves nine characters, three pairs each with its colon, and a size of 1 holds only the
// terminator.
TEST(HexPairs, CutToTheBufferNeverByHalf) {
  unsigned char bytes[16];
  for (int i = 0; i < 16; i++) bytes[i] = static_cast<unsigned char>(0xA0 + i);
  char text[48];
  formatHexPairs(bytes, 16, text, sizeof text);
  EXPECT_EQ(std::string(text), "A0:A1:A2:A3:A4:A5:A6:A7:A8:A9:AA:AB:AC:AD:AE:AF");
  formatHexPairs(bytes, 16, text, 10);
  EXPECT_EQ(std::string(text), "A0:A1:A2:");
  const unsigned char serial[] = {0x00, 0x1F};
  formatHexPairs(serial, 2, text, sizeof text);
  EXPECT_EQ(std::string(text), "00:1F");
  formatHexPairs(serial, 2, text, 1);
  EXPECT_EQ(std::string(text), "");
}

}  // namespace
}  // namespace vz
