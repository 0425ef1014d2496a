// The match between a server certificate's common name and the host.
#include "security_binding/server_check.h"

#include <gtest/gtest.h>

namespace vz {
namespace {

TEST(CertificateName, MatchesTheHost) {
  struct Case {
    const char *commonName;
    const char *host;
    bool domainOnly;
    bool matches;
  } cases[] = {
      // A star stands for one label, in the letter case given.
      {"*.y.z", "x.y.z", false, true},
      {"*.y.z", "y.z", false, false},
      {"*.y.z", "X.Y.Z", false, false},
      {"*.y.z", "x.Y.z", false, false},
      {"*.y.z", ".y.z", false, false},
      {"*.example.com", "a.b.example.com", false, false},
      {"*.example.com", "a.example.com", false, true},
      {"*.example.com", "a.example.com.evil", false, false},
      {"*.example.com", "aexample.com", false, false},
      // Too few dots after the star: a whole top-level domain.
      {"*.z", "x.z", false, false},
      {"*.z.", "x.z.", false, false},
      {"*.y.z.", "x.y.z.", false, true},
      {"*", "x", false, false},
      // A plain name ignores letter case.
      {"x.y.z", "X.Y.z", false, true},
      {"localhost", "LOCALHOST", false, true},
      {"x.y.z", "w.y.z", false, false},
      {"x.y.z", "x.y.z.w", false, false},
      {"127.0.0.1", "127.0.0.1", false, true},
      // The domain rule: everything after the first dot, both with two.
      {"x.y.z", "w.y.z", true, true},
      {"x.y.z", "w.Y.Z", true, true},
      {"x.y.z", "w.v.z", true, false},
      {"y.z", "x.y.z", true, false},
      {"x.y.z", "y.z", true, false},
      {"a.x.y.z", "b.x.y.z", true, true},
      {"a.x.y.z", "x.y.z", true, false},
      // It does not widen a wildcard.
      {"*.y.z", "a.b.y.z", true, false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(certificateNameMatches(c.commonName, c.host, c.domainOnly), c.matches)
        << c.commonName << " for " << c.host << (c.domainOnly ? " (domain only)" : "");
  }
}

}  // namespace
}  // namespace vz
