#include "net/url.h"

#include <gtest/gtest.h>

namespace vz {
namespace {

TEST(ParseUrl, Cases) {
  struct Case {
    const char *url;
    int result;
    const char *scheme, *host, *path;
  } cases[] = {
      {"  https://host:8443/chan/x \t", 0, "https", "host:8443", "/chan/x"},
      {"http://host/", 0, "http", "host", "/"},
      {"http://127.0.0.1:8080/c", 0, "http", "127.0.0.1:8080", "/c"},
      {"http://my_host-1.example./c", 0, "http", "my_host-1.example.", "/c"},
      {"http://host:0/c", 0, "http", "host:0", "/c"},
      {"host/chan", -1, "", "", ""},
      {"http:/host/chan", -1, "", "", ""},
      {"http://", -1, "", "", ""},
      {"http://host", -2, "", "", ""},
      {"\xE9http://h/p\xE9", 0, "http", "h", "/p"},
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
  std::string longPath(kUrlPartLimit, 'p');
  EXPECT_EQ(parseUrl(("http://h/" + longPath).c_str(), nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(parseUrl(("http://" + longPath + "/c").c_str(), nullptr, nullptr, nullptr), -1);
  std::string longestPath = longPath.substr(1);
  EXPECT_EQ(parseUrl(("http://h/" + longestPath).c_str(), nullptr, nullptr, nullptr), 0);
}

// The host part becomes a directory name: anything but a host name or
// address, with an optional port, is refused.
TEST(ParseUrl, HostPartsThatAreNoHostAreRefused) {
  std::string label63(63, 'a');
  std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  const std::string refused[] = {
      "a\\..\\..\\victim", "a:\\..\\victim", "..", ".", "a..b", ".a", "",
      "ho st", "a\tb", "a@b", "[::1]", "host:", "host:65536", "host:8a", "host:-1",
      "host:123456", "h\xE9", label63 + "a", name253 + "b", ":80",
  };
  for (const std::string &host : refused) {
    SCOPED_TRACE(host);
    EXPECT_FALSE(isHostAddress(host));
    EXPECT_EQ(parseUrl(("http://" + host + "/c").c_str(), nullptr, nullptr, nullptr), -1);
  }
  for (const std::string &host : {label63, name253, std::string("host:65535")}) {
    SCOPED_TRACE(host);
    EXPECT_TRUE(isHostAddress(host));
  }
}

}  // namespace
}  // namespace vz
