/*
 * Turns the language and country names that the system reports into short codes by searching two
 * constant tables. languageCode and countryCode ask the platform for a name, pass it to
 * languageCodeOf or countryCodeOf, and put a default in place of a missing answer. The lookups
 * themselves return null for an unknown name, so callers that use them directly must test for it.
 * Nothing is cached here: each call of languageCode or countryCode asks the system again.
 */
#include "protocol/locale_codes.h"

#include "platform/system.h"
#include "util/text.h"

namespace vz {

namespace {

// One spelling and the code it stands for. Several rows may share a code, as "deu" and "german"
// both give "de". Both members point to string literals, so a code handed out stays valid for the
// whole process and must not be freed.
struct LocaleRow {
  const char *name;
  const char *code;
};

// Names as Windows reports them, and the older short forms. No name occurs
// twice in a table, so row order does not matter.
constexpr LocaleRow kLanguageRows[] = {
    {"arabic", "ar"}, {"belorussian", "be"}, {"bulgarian", "bg"},
    {"catalan", "ca"}, {"csy", "cs"}, {"czech", "cs"}, {"dan", "da"},
    {"danish", "da"}, {"dea", "de"}, {"des", "de"}, {"deu", "de"},
    {"german", "de"}, {"german-austrian", "de"}, {"german-swiss", "de"},
    {"swiss", "de"}, {"ell", "el"}, {"greek", "el"}, {"american", "en"},
    {"american english", "en"}, {"american-english", "en"},
    {"australian", "en"}, {"canadian", "en"}, {"ena", "en"}, {"enc", "en"},
    {"eng", "en"}, {"english", "en"}, {"english-american", "en"},
    {"english-aus", "en"}, {"english-can", "en"}, {"english-nz", "en"},
    {"english-uk", "en"}, {"english-us", "en"}, {"english-usa", "en"},
    {"enu", "en"}, {"enz", "en"}, {"uk", "en"}, {"us", "en"}, {"usa", "en"},
    {"esm", "es"}, {"esn", "es"}, {"esp", "es"}, {"spanish", "es"},
    {"spanish-mexican", "es"}, {"spanish-modern", "es"}, {"estonian", "et"},
    {"fin", "fi"}, {"finnish", "fi"}, {"fra", "fr"}, {"frb", "fr"},
    {"frc", "fr"}, {"french", "fr"}, {"french-belgian", "fr"},
    {"french-canadian", "fr"}, {"french-swiss", "fr"}, {"hebrew", "he"},
    {"croatian", "hr"}, {"hun", "hu"}, {"hungarian", "hu"},
    {"icelandic", "is"}, {"isl", "is"}, {"ita", "it"}, {"italian", "it"},
    {"italian-swiss", "it"}, {"its", "it"}, {"japanese", "ja"},
    {"jpn", "ja"}, {"kor", "ko"}, {"korean", "ko"}, {"lithuanian", "lt"},
    {"latvian", "lv"}, {"macedonian", "mk"}, {"belgian", "nl"},
    {"dutch", "nl"}, {"dutch-belgian", "nl"}, {"nlb", "nl"}, {"nld", "nl"},
    {"non", "no"}, {"nor", "no"}, {"norwegian", "no"},
    {"norwegian-bokmal", "no"}, {"norwegian-nynorsk", "no"},
    {"plk", "pl"}, {"polish", "pl"}, {"portuguese", "pt"},
    {"portuguese-brazilian", "pt"}, {"ptb", "pt"}, {"ptg", "pt"},
    {"romanian", "ro"}, {"rus", "ru"}, {"russian", "ru"}, {"sky", "sk"},
    {"slovak", "sk"}, {"slovene", "sl"}, {"albanian", "sq"},
    {"serbian", "sr"}, {"sve", "sv"}, {"swedish", "sv"}, {"trk", "tr"},
    {"turkish", "tr"}, {"chinese", "zh"}, {"chinese(prc)", "zh"},
    {"chinese(taiwan)", "zh"}, {"chinese-simplified", "zh"},
    {"chinese-traditional", "zh"}, {"chs", "zh"}, {"cht", "zh"},
    {"", nullptr},
};

// Kept apart from the languages because the same name can mean different things: "uk" is "en" as a
// language and "GB" as a country, "czech" is "cs" and "CZ". Names with a blank also have a row
// with a hyphen where both spellings are to match, since the comparison ignores only case.
constexpr LocaleRow kCountryRows[] = {
    {"austria", "AT"}, {"aus", "AU"}, {"australia", "AU"}, {"bel", "BE"},
    {"belgium", "BE"}, {"bra", "BR"}, {"brazil", "BR"}, {"can", "CA"},
    {"canada", "CA"}, {"che", "CH"}, {"switzerland", "CH"},
    {"china", "CN"}, {"chn", "CN"}, {"pr china", "CN"}, {"pr-china", "CN"},
    {"people's republic of china", "CN"}, {"cze", "CZ"}, {"czech", "CZ"},
    {"deu", "DE"}, {"germany", "DE"}, {"denmark", "DK"}, {"dnk", "DK"},
    {"esp", "ES"}, {"spain", "ES"}, {"fin", "FI"}, {"finland", "FI"},
    {"fra", "FR"}, {"france", "FR"}, {"britain", "GB"}, {"england", "GB"},
    {"gbr", "GB"}, {"great britain", "GB"}, {"uk", "GB"},
    {"united kingdom", "GB"}, {"united-kingdom", "GB"}, {"grc", "GR"},
    {"greece", "GR"}, {"hkg", "HK"}, {"hong kong", "HK"},
    {"hong-kong", "HK"}, {"hun", "HU"}, {"hungary", "HU"},
    {"ireland", "IE"}, {"irl", "IE"}, {"iceland", "IS"}, {"isl", "IS"},
    {"ita", "IT"}, {"italy", "IT"}, {"japan", "JP"}, {"jpn", "JP"},
    {"kor", "KO"}, {"korea", "KO"}, {"south korea", "KO"},
    {"south-korea", "KO"}, {"mex", "MX"}, {"mexico", "MX"}, {"nld", "NL"},
    {"holland", "NL"}, {"netherlands", "NL"}, {"nor", "NO"},
    {"norway", "NO"}, {"new zealand", "NZ"}, {"new-zealand", "NZ"},
    {"nz", "NZ"}, {"nzl", "NZ"}, {"pol", "PL"}, {"poland", "PL"},
    {"prt", "PT"}, {"portugal", "PT"}, {"rus", "RU"}, {"russia", "RU"},
    {"swe", "SE"}, {"sweden", "SE"}, {"sgp", "SG"}, {"singapore", "SG"},
    {"svk", "SK"}, {"slovak", "SK"}, {"tur", "TR"}, {"turkey", "TR"},
    {"taiwan", "TW"}, {"twn", "TW"}, {"america", "US"},
    {"united states", "US"}, {"united-states", "US"}, {"us", "US"},
    {"usa", "US"}, {"", nullptr},
};

// Scans until the row with an empty name, so each table has to end with one and a row placed after
// it would never be found. The end test comes before the comparison, which makes an empty name
// give null as well. The whole name must match: "german" does not find "german-swiss", which needs
// its own row.
const char *lookUp(const LocaleRow *rows, const char *name) {
  for (const LocaleRow *row = rows; row->name[0] != '\0'; row++) {
    if (textEqualsNoCase(row->name, name)) return row->code;
  }
  return nullptr;
}

// The buffer the system fills with a locale name.
constexpr int kLocaleNameSize = 128;

}  // namespace

// Regional variants fall together, as the result carries no region: "English-UK" and "English-US"
// both give "en".
const char *languageCodeOf(const char *englishName) {
  return lookUp(kLanguageRows, englishName);
}

// Takes the three-letter forms too, so "deu" and "Germany" both give "DE".
const char *countryCodeOf(const char *englishName) {
  return lookUp(kCountryRows, englishName);
}

// The buffer is read only after the platform call has succeeded; a failed call and a name without
// a row both leave code null and end in the default. A system that reports "French-Canadian" gives
// "fr".
const char *languageCode() {
  char name[kLocaleNameSize];
  const char *code = nullptr;
  if (platform::userLanguageName(name, sizeof name)) code = languageCodeOf(name);
  return code != nullptr ? code : "en";
}

// Falls back on its own, independently of the language: a German system whose country has no row
// yields "de" and "US".
const char *countryCode() {
  char name[kLocaleNameSize];
  const char *code = nullptr;
  if (platform::userCountryName(name, sizeof name)) code = countryCodeOf(name);
  return code != nullptr ? code : "US";
}

}  // namespace vz
