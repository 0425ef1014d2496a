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
      {"http:///x", 0, "http", "", "/x"},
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
  std::string longHost(kUrlPartLimit + 1, 'h');
  EXPECT_EQ(parseUrl(("http://" + longHost + "/c").c_str(), nullptr, nullptr, nullptr), -1);
  std::string longestHost(kUrlPartLimit, 'h');
  EXPECT_EQ(parseUrl(("http://" + longestHost + "/c").c_str(), nullptr, nullptr, nullptr), 0);
}

}  // namespace
}  // namespace vz
