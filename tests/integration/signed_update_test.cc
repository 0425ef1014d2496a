// A signed channel reached without the security library: the application
// is asked (event 501) and decides whether the version is installed. With
// the library, only a signature it checked lets a signed version in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "protocol/update_context.h"
#include "security_binding/security_library.h"
#include "store/properties.h"
#include "temp_dir.h"
#include "test_context.h"
#include "transmitter_client.h"

namespace vz {
namespace {

struct Answers {
  int to501 = 0;
  std::vector<int> codes;
  static int VEZURU_CALL answer(int code, const char *, void *data) {
    auto *self = static_cast<Answers *>(data);
    self->codes.push_back(code);
    return code == 501 ? self->to501 : 0;
  }
  bool saw(int code) const {
    for (int c : codes) {
      if (c == code) return true;
    }
    return false;
  }
};

TEST(SignedUpdate, TheApplicationDecidesWithoutTheSecurityLibrary) {
  test::TransmitterClient client;
  std::string channel = client.channelDir("signed");
  for (const char *name : {"channel.sig", "channel.cert", "a.txt"}) {
    test::writeFile(channel + test::separator() + name, std::string("content of ") + name);
  }
  client.post("/config", R"({"listener": "transmitter", "inline_max": 1000})");
  std::string url = client.url("signed");

  for (int to501 : {1, 0}) {
    SCOPED_TRACE(to501);
    Answers answers;
    answers.to501 = to501;
    std::string local = client.scratchDir("local" + std::to_string(to501));
    UpdateContext *ctx = test::openContext(local, 0, Answers::answer, &answers, url.c_str());
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(vlmPrepareEx(ctx, 1, nullptr, 0), 0);
    int result = vezUruate(ctx, nullptr, 0);
    EXPECT_TRUE(answers.saw(501));
    std::string installed = local + test::separator() + "a.txt";
    if (to501 != 0) {
      EXPECT_EQ(result, -2);
      EXPECT_TRUE(answers.saw(111));
      EXPECT_FALSE(test::exists(installed));
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(test::readFile(installed), "content of a.txt");
    }
    vlmTermUpdate(ctx);
  }
}

// A version whose only signature file is .signinfo/signinfo.txt (say, one
// whose real signature failed and was swapped for it) has nothing the
// security library can check: it is refused as a missing signature.
TEST(SignedUpdate, ASignInfoAloneIsNoSignature) {
  test::TransmitterClient client;
  std::string channel = client.channelDir("infoonly");
  std::string info = channel + test::separator() + ".signinfo";
  ASSERT_TRUE(platform::makeDirectory(info.c_str()));
  test::writeFile(info + test::separator() + "signinfo.txt", "note=nothing signed\r\n");
  test::writeFile(channel + test::separator() + "a.txt", "content of a.txt");
  std::string url = client.url("infoonly");

  Answers answers;
  std::string local = client.scratchDir("local");
  UpdateContext *ctx = test::openContext(local, 0, Answers::answer, &answers, url.c_str());
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(vlmPrepareEx(ctx, 1, nullptr, 0), 0);
  ASSERT_NE(ctx->security, nullptr);
  propSet(ctx->properties.get(), "signed.cert", "the last verified signer");

  EXPECT_NE(vezUruate(ctx, nullptr, 0), 0);
  EXPECT_TRUE(answers.saw(1046));
  EXPECT_FALSE(answers.saw(500));
  EXPECT_FALSE(test::exists(local + test::separator() + "a.txt"));
  EXPECT_FALSE(test::exists(local + test::separator() + ".signinfo"));
  EXPECT_STREQ(vlmGetProperty(ctx, "signed.cert", nullptr), "the last verified signer");
  vlmTermUpdate(ctx);
}

}  // namespace
}  // namespace vz
