/*
 * Computes the platform texts of the machine that runs the tests and checks their form and range,
 * since the values differ from one system to the next.
 */
#include "protocol/platform_texts.h"

#include <gtest/gtest.h>

#include <regex>

#include "protocol/locale_codes.h"

namespace vz {
namespace {

TEST(PlatformTexts, DescribeTheRunningSystem) {
  const PlatformTexts &texts = computePlatformTexts();
  EXPECT_FALSE(texts.systemName.empty());
  EXPECT_FALSE(texts.processor.empty());
  EXPECT_TRUE(std::regex_match(texts.systemVersion, std::regex("[0-9]+\\.[0-9]+")))
      << texts.systemVersion;
  EXPECT_EQ(texts.locale, std::string(languageCode()) + "_" + countryCode());
  EXPECT_GE(texts.utcOffsetMinutes, -14 * 60);
  EXPECT_LE(texts.utcOffsetMinutes, 14 * 60);
  // A second call must return the same object, not a fresh copy, so callers share one set of
  // texts.
  EXPECT_EQ(&computePlatformTexts(), &texts);
  std::printf("platform texts: \"%s\" \"%s\" \"%s\" \"%s\" %d\n", texts.systemName.c_str(),
              texts.processor.c_str(), texts.systemVersion.c_str(), texts.locale.c_str(),
              texts.utcOffsetMinutes);
}

}  // namespace
}  // namespace vz
