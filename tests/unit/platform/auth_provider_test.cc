#include "platform/auth_provider.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "auth_package.h"

namespace vz {
namespace {

// A package that asks for the token to be completed: with the completion
// entry point the token goes out completed, without it there is none, and
// in both cases the context it made is live, for the caller to end.
TEST(AuthProvider, ATokenThatMustBeCompletedNeedsTheCompletionEntryPoint) {
  for (bool withCompletion : {true, false}) {
    SCOPED_TRACE(withCompletion ? "with CompleteAuthToken" : "without CompleteAuthToken");
    void *entries[platform::kSspiEntryCount] = {};
    if (!test::completingPackage(entries, withCompletion)) {
      GTEST_SKIP() << "the system's provider has no completion step";
    }
    std::uintptr_t credentials[2] = {};
    std::uint32_t maxTokenSize = 0;
    ASSERT_TRUE(platform::authAcquireCredentials(platform::AuthInterface::kSspi, entries, "NTLM",
                                                 platform::AuthIdentity{"bob", "DOM", "pw"},
                                                 credentials, &maxTokenSize));
    EXPECT_EQ(maxTokenSize, 16u);
    std::uintptr_t context[2] = {};
    std::string token;
    bool contextLive = false;
    EXPECT_EQ(platform::authInitializeContext(platform::AuthInterface::kSspi, entries, "NTLM",
                                              credentials, context, true, std::string(),
                                              maxTokenSize, &token, &contextLive),
              withCompletion);
    EXPECT_TRUE(contextLive);
    EXPECT_EQ(context[0], 3u);
    EXPECT_EQ(test::completionsRun(), withCompletion ? 1 : 0);
    if (withCompletion) {
      EXPECT_EQ(token, "abc");
    }
  }
}

}  // namespace
}  // namespace vz
