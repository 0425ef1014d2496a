#include "security_binding/security_library.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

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
  // The "unset" marker shows that the loader itself clears the string on success.
  std::string missing = "unset";
  SecurityState *state = securityLoadFrom(fakeLibrary("full").c_str(), &missing);
  ASSERT_NE(state, nullptr) << fakeLibrary("full");
  EXPECT_EQ(missing, "");
  EXPECT_NE(state->entry.verifyInit, nullptr);
  EXPECT_NE(state->entry.sslFlush, nullptr);
  EXPECT_NE(state->subjectFields, nullptr);
  EXPECT_NE(state->issuerFields, nullptr);
  EXPECT_EQ(state->scope, "/");
  // Each field holds the entry point of its own name.
  platform::Library *library = platform::libraryOpen(fakeLibrary("full").c_str());
  ASSERT_NE(library, nullptr);
  void *fields[27];
  // The copy below treats the entry structure as an array of 27 pointers, so its fields must stand
  // in the order of kSecurityEntryPointNames. Adding a field trips this assertion until the count
  // is changed here too.
  static_assert(sizeof fields == sizeof state->entry, "27 entry points");
  std::memcpy(fields, &state->entry, sizeof fields);
  for (int i = 0; i < 27; ++i) {
    EXPECT_EQ(fields[i], platform::librarySymbol(library, kSecurityEntryPointNames[i]))
        << kSecurityEntryPointNames[i];
  }
  // Closes only this test's extra handle; the state keeps its own until securityUnload.
  platform::libraryClose(library);
  securityUnload(state);
}

// The loader under every binding: symbols asked for in order, an optional
// one may be missing, the first required one missing is named.
TEST(SecurityLibrary, TheLoaderNamesTheFirstMissingRequiredSymbol) {
  // The flag in a request marks the symbol as optional. In the second row two required symbols are
  // absent, and only the earlier, vlm_native_SSLFlush, is reported.
  struct Case {
    const char *variant;
    std::vector<platform::SymbolRequest> requests;
    const char *missing;  // null: bound
  } cases[] = {
      {"full", {{"vlm_verifyInit", false}, {"no_such_symbol", true}, {"vlm_native_SSLFlush", false}}, nullptr},
      {"partial", {{"vlm_verifyInit", false}, {"vlm_native_SSLFlush", false}, {"no_such_symbol", false}},
       "vlm_native_SSLFlush"},
      {"partial", {{"vlm_native_SSLFlush", true}, {"vlm_native_SSLRead", false}}, nullptr},
      {"none", {{"vlm_verifyInit", false}}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.variant) + " " + c.requests[0].name);
    // The slots start with a non-null filler, the vector's own address, so an absent optional
    // symbol passes only if the loader overwrites its slot with the null that the lookup gives.
    std::vector<void *> addresses(c.requests.size(), &addresses);
    std::string missing = "unset";
    platform::Library *library =
        platform::bindLibrary(fakeLibrary(c.variant).c_str(), c.requests.data(),
                              static_cast<int>(c.requests.size()), addresses.data(), &missing);
    // A null missing means success, while "" means failure without a symbol to name; the string
    // alone cannot tell them apart, so the handle is checked as well.
    EXPECT_EQ(library == nullptr, c.missing != nullptr);
    EXPECT_EQ(missing, c.missing != nullptr ? c.missing : "");
    if (library == nullptr) continue;
    for (std::size_t i = 0; i < c.requests.size(); ++i) {
      EXPECT_EQ(addresses[i], platform::librarySymbol(library, c.requests[i].name))
          << c.requests[i].name;
    }
    platform::libraryClose(library);
  }
}

// Other entry points in this build do bind, yet no partly filled state is handed out.
TEST(SecurityLibrary, OneMissingEntryPointMeansNoSecurity) {
  std::string missing;
  EXPECT_EQ(securityLoadFrom(fakeLibrary("partial").c_str(), &missing), nullptr);
  EXPECT_EQ(missing, "vlm_native_SSLFlush");
}

TEST(SecurityLibrary, NoLibraryMeansNoSecurity) {
  std::string missing = "unset";
  EXPECT_EQ(securityLoadFrom(fakeLibrary("none").c_str(), &missing), nullptr);
  EXPECT_EQ(missing, "");
  // Unloading must accept null, the result of a failed load.
  securityUnload(nullptr);
}

}  // namespace
}  // namespace vz
