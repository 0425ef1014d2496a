#include "security_binding/security_library.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/module.h"

namespace vz {
namespace {

// The stand-in libraries are built into directories beside the test program.
std::string fakeLibrary(const char *variant) {
  std::string program = platform::thisModulePath();
  std::string directory = program.substr(0, program.find_last_of(platform::pathSeparator()) + 1);
  return directory + "security-" + variant + platform::pathSeparator() +
         platform::sharedLibraryFileName("zuzodoz");
}

TEST(SecurityLibrary, IsLookedForBesideThisModule) {
  std::string program = platform::thisModulePath();
  ASSERT_FALSE(program.empty());
  std::string directory = program.substr(0, program.find_last_of(platform::pathSeparator()) + 1);
  EXPECT_EQ(securityLibraryPath(), directory + platform::sharedLibraryFileName("zuzodoz"));
}

TEST(SecurityLibrary, BindsAllEntryPoints) {
  std::string missing = "unset";
  SecurityState *state = securityLoadFrom(fakeLibrary("full").c_str(), &missing);
  ASSERT_NE(state, nullptr) << fakeLibrary("full");
  EXPECT_EQ(missing, "");
  EXPECT_NE(state->entry.verifyInit, nullptr);
  EXPECT_NE(state->entry.sslFlush, nullptr);
  EXPECT_NE(state->subjectFields, nullptr);
  EXPECT_NE(state->issuerFields, nullptr);
  EXPECT_FALSE(state->scope);
  securityUnload(state);
}

TEST(SecurityLibrary, OneMissingEntryPointMeansNoSecurity) {
  std::string missing;
  EXPECT_EQ(securityLoadFrom(fakeLibrary("partial").c_str(), &missing), nullptr);
  EXPECT_EQ(missing, "vlm_native_SSLFlush");
}

TEST(SecurityLibrary, NoLibraryMeansNoSecurity) {
  std::string missing = "unset";
  EXPECT_EQ(securityLoadFrom(fakeLibrary("none").c_str(), &missing), nullptr);
  EXPECT_EQ(missing, "");
  securityUnload(nullptr);
}

}  // namespace
}  // namespace vz
