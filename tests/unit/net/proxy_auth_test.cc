#include "net/proxy_auth.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vz {
namespace {

TEST(ProxyAuthBind, BindsTheSystemLibraryOrOffersBasicOnly) {
  ProxyAuth auth{};
  ASSERT_EQ(proxyAuthBind(&auth), 1);
  platform::AuthProviderLibrary provider{};
  ASSERT_EQ(platform::authProviderLibrary(&provider), 1);
  if (provider.requiredToBind) {
    // Windows (and Wine): the library must be there with its entry points.
    EXPECT_STREQ(provider.fileName, "security.dll");
    ASSERT_NE(auth.library, nullptr);
    for (int i = 0; i < provider.entryCount; ++i) {
      if ((provider.optionalMask & (1u << i)) == 0) {
        EXPECT_NE(auth.entries[i], nullptr) << provider.entryNames[i];
      }
    }
  }
  proxyAuthUnbind(&auth);
  EXPECT_EQ(auth.library, nullptr);
  EXPECT_EQ(auth.entries[0], nullptr);
}

TEST(ProxyAuthChallenge, RecordsSchemeAndChallengeFromTheFirstBlank) {
  struct Case {
    const char *value;
    const char *scheme;
    const char *challenge;  // null: none
  } cases[] = {
      {"Basic realm=\"squid\"", "Basic", " realm=\"squid\""},
      {"NTLM", "NTLM", nullptr},
      {"NTLM TlRMTVNTUAACAAAA", "NTLM", " TlRMTVNTUAACAAAA"},
  };
  for (const Case &c : cases) {
    ProxyAuth auth{};
    EXPECT_EQ(proxyAuthRecordChallenge(&auth, c.value), ChallengeOutcome::kRecorded);
    EXPECT_STREQ(auth.scheme, c.scheme) << c.value;
    if (c.challenge == nullptr) {
      EXPECT_EQ(auth.challenge, nullptr) << c.value;
    } else {
      EXPECT_STREQ(auth.challenge, c.challenge) << c.value;
    }
    proxyAuthDropChallenge(&auth);
  }
}

TEST(ProxyAuthChallenge, ASecondChallengeWhileOneIsHeldFails) {
  ProxyAuth auth{};
  ASSERT_EQ(proxyAuthRecordChallenge(&auth, "Basic realm=a"), ChallengeOutcome::kRecorded);
  EXPECT_EQ(proxyAuthRecordChallenge(&auth, "Basic realm=b"), ChallengeOutcome::kAlreadyHeld);
  EXPECT_EQ(auth.challenge, nullptr);
  EXPECT_STREQ(auth.scheme, "Basic");  // the scheme stays for later heads
}

TEST(ProxyAuthChallenge, ALongSchemeWordIsCutTo63Characters) {
  ProxyAuth auth{};
  std::string word(100, 'X');
  proxyAuthRecordChallenge(&auth, (word + " data").c_str());
  EXPECT_EQ(std::string(auth.scheme), word.substr(0, 63));
  EXPECT_STREQ(auth.challenge, " data");
  proxyAuthDropChallenge(&auth);
}

// The first message of an NTLM exchange, as Base64: "NTLMSSP\0" and type 1.
constexpr char kNtlmNegotiatePrefix[] = "TlRMTVNTUAABAAAA";

TEST(ProxyAuthToken, TheFirstNtlmTokenIsANegotiateMessage) {
  ProxyAuth auth{};
  ASSERT_EQ(proxyAuthBind(&auth), 1);
  if (auth.library == nullptr) GTEST_SKIP() << "no authentication library: Basic only";
  std::snprintf(auth.scheme, sizeof auth.scheme, "NTLM");
  auth.newConversation = 1;
  auth.base64Tokens = 1;
  std::string token;
  ASSERT_TRUE(proxyAuthMakeToken(&auth, "WORKGROUP\\someone:secret", &token));
  EXPECT_EQ(token.rfind(kNtlmNegotiatePrefix, 0), 0u) << token;
  EXPECT_EQ(auth.newConversation, 0);
  EXPECT_EQ(auth.haveCredentials, 1);
  EXPECT_EQ(auth.haveContext, 1);
  proxyAuthRelease(&auth);
  EXPECT_EQ(auth.haveCredentials, 0);
  EXPECT_EQ(auth.haveContext, 0);
  proxyAuthUnbind(&auth);
}

}  // namespace
}  // namespace vz
