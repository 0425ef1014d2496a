// The user's locale as the ISO codes that every update request carries.
#ifndef VEZURU_PROTOCOL_LOCALE_CODES_H
#define VEZURU_PROTOCOL_LOCALE_CODES_H

namespace vz {

// The ISO 639 code of an English language name ("German" -> "de"), matched
// without regard to case; null when no row holds the name.
const char *languageCodeOf(const char *englishName);
// The two-letter code of an English country name ("Korea" -> "KO").
const char *countryCodeOf(const char *englishName);

// The user's language code, "en" when the system cannot tell or no row
// matches; the country code likewise with "US".
const char *languageCode();
const char *countryCode();

}  // namespace vz

#endif
