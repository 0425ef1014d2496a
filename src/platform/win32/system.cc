// Win32 system and user facts.
#include "platform/system.h"

#include <windows.h>

namespace vz::platform {

namespace {

bool localeText(LCTYPE type, char *buffer, std::size_t size) {
  if (size == 0) return false;
  return GetLocaleInfoA(LOCALE_USER_DEFAULT, type, buffer,
                        static_cast<int>(size)) > 0;
}

}  // namespace

bool userLanguageName(char *buffer, std::size_t size) {
  return localeText(LOCALE_SENGLANGUAGE, buffer, size);
}

bool userCountryName(char *buffer, std::size_t size) {
  return localeText(LOCALE_SENGCOUNTRY, buffer, size);
}

}  // namespace vz::platform
