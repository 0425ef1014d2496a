/*
 * Checks how parseUrl splits a URL into scheme, host with its optional port, and path, and which
 * URLs it refuses. The host part must also pass isHostAddress, which is tested both directly and
 * through parseUrl.
 */
#include "net/url.h"

#include <gtest/gtest.h>

namespace vz {
namespace {

// Null outputs are allowed when only the verdict is wanted.
UrlParse parseOnly(const std::string &url) {
  return parseUrl(url.c_str(), nullptr, nullptr, nullptr);
}

// Blanks and bytes outside ASCII are trimmed from both ends. A host without a path gives kNoPath,
// distinct from kMalformed, and in both cases the outputs stay empty.
TEST(ParseUrl, Cases) {
  struct Case {
    const char *url;
    UrlParse result;
    const char *scheme, *host, *path;
  } cases[] = {
      {"  https://host:8443/chan/x \t", UrlParse::kOk, "https", "host:8443", "/chan/x"},
      {"http://host/", UrlParse::kOk, "http", "host", "/"},
      {"http://127.0.0.1:8080/c", UrlParse::kOk, "http", "127.0.0.1:8080", "/c"},
      {"http://my_host-1.example./c", UrlParse::kOk, "http", "my_host-1.example.", "/c"},
      {"http://host:0/c", UrlParse::kOk, "http", "host:0", "/c"},
      {"host/chan", UrlParse::kMalformed, "", "", ""},
      {"http:/host/chan", UrlParse::kMalformed, "", "", ""},
      {"http://", UrlParse::kMalformed, "", "", ""},
      {"http://host", UrlParse::kNoPath, "", "", ""},
      {"\xE9http://h/p\xE9", UrlParse::kOk, "http", "h", "/p"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.url);
    std::string scheme, host, path;
    EXPECT_EQ(parseUrl(c.url, &scheme, &host, &path), c.result);
    EXPECT_EQ(scheme, c.scheme);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(path, c.path);
  }
}

TEST(ParseUrl, PartsOverTheLimitAreRefused) {
  // The path includes its slash, so this many letters make it one character too long. With one
  // letter fewer it is exactly kUrlPartLimit characters and passes.
  std::string longPath(kUrlPartLimit, 'p');
  EXPECT_EQ(parseOnly("http://h/" + longPath), UrlParse::kMalformed);
  EXPECT_EQ(parseOnly("http://" + longPath + "/c"), UrlParse::kMalformed);
  std::string longestPath = longPath.substr(1);
  EXPECT_EQ(parseOnly("http://h/" + longestPath), UrlParse::kOk);
}

// The host part becomes a directory name: anything but a host name or
// address, with an optional port, is refused.
TEST(ParseUrl, HostPartsThatAreNoHostAreRefused) {
  std::string label63(63, 'a');
  // Three labels of 63, three dots and 61 letters make 253. One more 'b' gives 254 while the last
  // label, at 62, is still short enough, so only the total length can be what refuses it.
  std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  const std::string refused[] = {
      "a\\..\\..\\victim", "a:\\..\\victim", "..", ".", "a..b", ".a", "",
      "ho st", "a\tb", "a@b", "[::1]", "host:", "host:65536", "host:8a", "host:-1",
      "host:123456", "h\xE9", label63 + "a", name253 + "b", ":80",
  };
  for (const std::string &host : refused) {
    SCOPED_TRACE(host);
    EXPECT_FALSE(isHostAddress(host));
    // The "/c" rules out kNoPath, so the host is the only reason for refusal.
    EXPECT_EQ(parseOnly("http://" + host + "/c"), UrlParse::kMalformed);
  }
  for (const std::string &host : {label63, name253, std::string("host:65535")}) {
    SCOPED_TRACE(host);
    EXPECT_TRUE(isHostAddress(host));
  }
}

}  // namespace
}  // namespace vz
