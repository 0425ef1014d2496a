/*
 * Checks that language and country names map to two-letter codes whatever their case, that unknown
 * or empty names give a null pointer, and that the user's locale gives two characters for each
 * code.
 */
#include "protocol/locale_codes.h"

#include <gtest/gtest.h>

namespace vz {
namespace {

TEST(LocaleCodes, NamesMapWithoutRegardToCase) {
  EXPECT_STREQ(languageCodeOf("English"), "en");
  EXPECT_STREQ(languageCodeOf("GERMAN-SWISS"), "de");
  EXPECT_STREQ(languageCodeOf("chinese(taiwan)"), "zh");
  EXPECT_STREQ(countryCodeOf("Korea"), "KO");
  EXPECT_STREQ(countryCodeOf("people's republic of china"), "CN");
  EXPECT_STREQ(countryCodeOf("United States"), "US");
  EXPECT_EQ(languageCodeOf("Klingon"), nullptr);
  EXPECT_EQ(countryCodeOf(""), nullptr);
}

TEST(LocaleCodes, TheUserLocaleAlwaysGivesACode) {
  EXPECT_EQ(std::string(languageCode()).size(), 2u);
  EXPECT_EQ(std::string(countryCode()).size(), 2u);
}

}  // namespace
}  // namespace vz
