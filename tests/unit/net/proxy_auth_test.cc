#include "net/proxy_auth.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "io/write_buffer.h"
#include "links.h"
#include "util/base64.h"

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
    EXPECT_EQ(auth.scheme, c.scheme) << c.value;
    if (c.challenge == nullptr) {
      EXPECT_FALSE(auth.challenge) << c.value;
    } else {
      EXPECT_EQ(auth.challenge, c.challenge) << c.value;
    }
    proxyAuthDropChallenge(&auth);
  }
}

TEST(ProxyAuthChallenge, ASecondChallengeWhileOneIsHeldFails) {
  ProxyAuth auth{};
  ASSERT_EQ(proxyAuthRecordChallenge(&auth, "Basic realm=a"), ChallengeOutcome::kRecorded);
  EXPECT_EQ(proxyAuthRecordChallenge(&auth, "Basic realm=b"), ChallengeOutcome::kAlreadyHeld);
  EXPECT_FALSE(auth.challenge);
  EXPECT_EQ(auth.scheme, "Basic");  // the scheme stays for later heads
}

TEST(ProxyAuthChallenge, ALongSchemeWordIsCutTo63Characters) {
  ProxyAuth auth{};
  std::string word(100, 'X');
  proxyAuthRecordChallenge(&auth, (word + " data").c_str());
  EXPECT_EQ(auth.scheme, word.substr(0, 63));
  EXPECT_EQ(auth.challenge, " data");
  proxyAuthDropChallenge(&auth);
}

// The first message of an NTLM exchange, as Base64: "NTLMSSP\0" and type 1.
constexpr char kNtlmNegotiatePrefix[] = "TlRMTVNTUAABAAAA";

TEST(ProxyAuthToken, TheFirstNtlmTokenIsANegotiateMessage) {
  ProxyAuth auth{};
  ASSERT_EQ(proxyAuthBind(&auth), 1);
  if (auth.library == nullptr) GTEST_SKIP() << "no authentication library: Basic only";
  auth.scheme = "NTLM";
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

// A proxy's NTLM challenge (type 2) as squid's helper sends it: server
// challenge 01..08, target name WORKGROUP, and the computer SQUID of domain
// WORKGROUP in the target information.
constexpr char kChallenge[] =
    "NTLM TlRMTVNTUAACAAAAEgASADgAAAAFgoiiAQIDBAUGBwgAAAAAAAAAAEwATABKAAAABgGxHQAAAA9XAE8AUgBLAEcA"
    "UgBPAFUAUAABAAoAUwBRAFUASQBEAAIAEgBXAE8AUgBLAEcAUgBPAFUAUAADAAoAcwBxAHUAaQBkAAQAEgB3AG8Acg"
    "BrAGcAcgBvAHUAcAAAAAAA";

// The text of one field (length, room, offset) of an NTLM message, UTF-16
// (ASCII only) when unicode.
std::string ntlmField(const std::string &message, std::size_t at, bool unicode) {
  if (message.size() < at + 8) return "?";
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(message[i]); };
  std::size_t length = byte(at) | byte(at + 1) << 8;
  std::size_t offset = byte(at + 4) | byte(at + 5) << 8 | byte(at + 6) << 16 |
                       static_cast<std::size_t>(byte(at + 7)) << 24;
  if (offset > message.size() || length > message.size() - offset) return "?";
  std::string text;
  for (std::size_t i = 0; i < length; i += unicode ? 2 : 1) text += message[offset + i];
  return text;
}

struct Authenticate {
  std::string domain;
  std::string user;
};

// The domain and user of the final (type 3) message in a head's
// "Proxy-Authorization: NTLM <Base64>" line.
bool parseAuthenticate(const std::string &head, Authenticate *out) {
  const std::string prefix = "Proxy-Authorization: NTLM ";
  if (head.rfind(prefix, 0) != 0) return false;
  std::string message = base64DecodePrefix(head.substr(prefix.size()));
  if (message.size() < 64 || message.compare(0, 8, std::string("NTLMSSP\0", 8)) != 0 ||
      message[8] != 3) {
    return false;
  }
  bool unicode = (message[60] & 1) != 0;
  out->domain = ntlmField(message, 28, unicode);
  out->user = ntlmField(message, 36, unicode);
  return true;
}

std::string lowered(std::string text) {
  for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The line that proxyAuthWriteHeader appends, and its result.
int writeLine(ProxyAuth *auth, const char *credentials, std::string *line) {
  WriteBuffer *buffer = bufNew();
  int result = proxyAuthWriteHeader(buffer, auth, credentials);
  *line = bufCopyBytes(buffer);
  bufFree(buffer);
  return result;
}

class ProxyAuthExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(proxyAuthBind(&auth_), 1);
    if (auth_.library == nullptr) GTEST_SKIP() << "no authentication library: Basic only";
  }
  void TearDown() override {
    proxyAuthUnbind(&auth_);
    proxyAuthDropChallenge(&auth_);
  }
  ProxyAuth auth_{};
};

TEST_F(ProxyAuthExchange, TheIdentityComesFromTheCredentialsText) {
  std::string computer = platform::authComputerName();
  // An empty password: Windows answers with it. GSSAPI (MIT's library,
  // before any mechanism sees it) refuses to acquire credentials with one,
  // and Wine's NTLM (Samba's ntlm_auth) starts the exchange but refuses to
  // answer the challenge: deviations of those systems, not of ours.
  int emptyPasswordFailsAt = auth_.interface == platform::AuthInterface::kGssapi ? 1
                             : test::runningUnderWine()                          ? 2
                                                                                 : 0;
  struct Case {
    const char *credentials;
    int failsAt;  // 0: answered; 1: no first token; 2: no answer to the challenge
    std::string domain;
    const char *user;
  } cases[] = {
      {"DOM\\bob:pw", 0, "DOM", "bob"},
      {"DOM/bob:pw", 0, "DOM", "bob"},
      {"bob:pw", 0, computer, "bob"},
      {"bob:pa:ss", 0, computer, "bob"},  // the password is cut at its ':'
      {"bob", emptyPasswordFailsAt, computer, "bob"},  // no ':': an empty password
      {"DOM\\:pw", 1, "", nullptr},      // the user part ends with the separator
      {"DOM\\\\bob:pw", 1, "", nullptr},  // the user name begins with one
      {"DOM/\\bob:pw", 1, "", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.credentials);
    auth_.scheme.clear();
    ASSERT_EQ(proxyAuthRecordChallenge(&auth_, "NTLM"), ChallengeOutcome::kRecorded);
    std::string line;
    int first = writeLine(&auth_, c.credentials, &line);
    if (c.failsAt == 1) {
      EXPECT_EQ(first, 0);
      EXPECT_EQ(line, "");
      EXPECT_EQ(auth_.inProgress, 0);
      EXPECT_EQ(auth_.haveCredentials, 0);
      continue;
    }
    ASSERT_EQ(first, 1);
    EXPECT_EQ(line.rfind(std::string("Proxy-Authorization: NTLM ") + kNtlmNegotiatePrefix, 0),
              0u)
        << line;
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
    EXPECT_EQ(auth_.inProgress, 1);

    ASSERT_EQ(proxyAuthRecordChallenge(&auth_, kChallenge), ChallengeOutcome::kRecorded);
    int answer = writeLine(&auth_, c.credentials, &line);
    // Answered or not, the exchange ends on this side.
    EXPECT_EQ(auth_.inProgress, 0);
    EXPECT_EQ(auth_.haveCredentials, 0);
    EXPECT_EQ(auth_.haveContext, 0);
    proxyAuthDropChallenge(&auth_);  // as the proxy's next response would
    if (c.failsAt == 2) {
      EXPECT_EQ(answer, 0);
      continue;
    }
    ASSERT_EQ(answer, 1);
    Authenticate message;
    ASSERT_TRUE(parseAuthenticate(line, &message)) << line;
    EXPECT_EQ(lowered(message.domain), lowered(c.domain));
    EXPECT_EQ(message.user, c.user);
  }
}

TEST_F(ProxyAuthExchange, AnExchangeInProgressWithoutAChallengeCannotGoOn) {
  ASSERT_EQ(proxyAuthRecordChallenge(&auth_, "NTLM"), ChallengeOutcome::kRecorded);
  std::string line;
  ASSERT_EQ(writeLine(&auth_, "DOM\\bob:pw", &line), 1);
  ASSERT_EQ(auth_.haveContext, 1);
  // The proxy answered without a challenge to answer.
  EXPECT_EQ(writeLine(&auth_, "DOM\\bob:pw", &line), 0);
  EXPECT_EQ(line, "");
  EXPECT_EQ(auth_.inProgress, 0);
  EXPECT_EQ(auth_.haveCredentials, 0);
  EXPECT_EQ(auth_.haveContext, 0);
  // The scheme stays: the next head starts a fresh exchange.
  EXPECT_EQ(writeLine(&auth_, "DOM\\bob:pw", &line), 1);
  EXPECT_EQ(auth_.inProgress, 1);
  proxyAuthRelease(&auth_);
}

TEST_F(ProxyAuthExchange, ASchemeWithoutAPackageFailsCleanly) {
  ASSERT_EQ(proxyAuthRecordChallenge(&auth_, "Bogus"), ChallengeOutcome::kRecorded);
  std::string line;
  EXPECT_EQ(writeLine(&auth_, "DOM\\bob:pw", &line), 0);
  EXPECT_EQ(line, "");
  EXPECT_EQ(auth_.inProgress, 0);
  EXPECT_EQ(auth_.haveCredentials, 0);
  EXPECT_EQ(auth_.haveContext, 0);
}

// A system whose GSSAPI has no NTLM mechanism (unit.proxy_auth_without_mechanism
// runs this program with an empty mechanism configuration): no token can be
// made, so the head cannot be authenticated, and Basic works as before.
TEST(ProxyAuthMissingMechanism, NtlmFailsCleanlyAndBasicStillWorks) {
  if (std::getenv("VEZURU_TEST_NO_NTLM_MECHANISM") == nullptr) {
    GTEST_SKIP() << "run by unit.proxy_auth_without_mechanism";
  }
  ProxyAuth auth{};
  ASSERT_EQ(proxyAuthBind(&auth), 1);
  ASSERT_NE(auth.library, nullptr);  // the library is there, the mechanism is not
  ASSERT_EQ(proxyAuthRecordChallenge(&auth, "NTLM"), ChallengeOutcome::kRecorded);
  std::string line;
  EXPECT_EQ(writeLine(&auth, "DOM\\bob:pw", &line), 0);
  EXPECT_EQ(line, "");
  EXPECT_EQ(auth.inProgress, 0);
  EXPECT_EQ(auth.haveCredentials, 0);
  EXPECT_EQ(auth.haveContext, 0);

  auth.scheme.clear();
  ASSERT_EQ(proxyAuthRecordChallenge(&auth, "Basic realm=x"), ChallengeOutcome::kRecorded);
  EXPECT_EQ(writeLine(&auth, "user:pass", &line), 1);
  EXPECT_EQ(line, "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n");
  proxyAuthDropChallenge(&auth);
  proxyAuthUnbind(&auth);
}

TEST(ProxyAuthBasic, TheLineCarriesTheCredentialsInBase64) {
  ProxyAuth auth{};
  ASSERT_EQ(proxyAuthRecordChallenge(&auth, "Basic realm=\"squid\""),
            ChallengeOutcome::kRecorded);
  std::string line;
  EXPECT_EQ(writeLine(&auth, "user:pa:ss", &line), 1);
  // The whole text, ':' in the password included.
  EXPECT_EQ(line, "Proxy-Authorization: Basic dXNlcjpwYTpzcw==\r\n");
  proxyAuthDropChallenge(&auth);
}

}  // namespace
}  // namespace vz
