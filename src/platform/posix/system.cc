// POSIX system and user facts.
#include "platform/system.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vz::platform {

namespace {

// English names for the ISO codes a POSIX locale carries, chosen so that the
// library's locale tables map them back to the same codes.
struct CodeName {
  const char *code;
  const char *name;
};

// Searched by exact, case-sensitive code. Several codes may share a name, as "no", "nb" and "nn"
// do.
constexpr CodeName kLanguages[] = {
    {"ar", "Arabic"},    {"be", "Belorussian"}, {"bg", "Bulgarian"},
    {"ca", "Catalan"},   {"cs", "Czech"},       {"da", "Danish"},
    {"de", "German"},    {"el", "Greek"},       {"en", "English"},
    {"es", "Spanish"},   {"et", "Estonian"},    {"fi", "Finnish"},
    {"fr", "French"},    {"he", "Hebrew"},      {"hr", "Croatian"},
    {"hu", "Hungarian"}, {"is", "Icelandic"},   {"it", "Italian"},
    {"ja", "Japanese"},  {"ko", "Korean"},      {"lt", "Lithuanian"},
    {"lv", "Latvian"},   {"mk", "Macedonian"},  {"nl", "Dutch"},
    {"no", "Norwegian"}, {"nb", "Norwegian"},   {"nn", "Norwegian"},
    {"pl", "Polish"},    {"pt", "Portuguese"},  {"ro", "Romanian"},
    {"ru", "Russian"},   {"sk", "Slovak"},      {"sl", "Slovene"},
    {"sq", "Albanian"},  {"sr", "Serbian"},     {"sv", "Swedish"},
    {"tr", "Turkish"},   {"zh", "Chinese"},
};

// The names are keys for the locale tables as well as text: "Czech" and "Slovak" must keep this
// form to map back to CZ and SK.
constexpr CodeName kCountries[] = {
    {"AT", "Austria"},     {"AU", "Australia"},      {"BE", "Belgium"},
    {"BR", "Brazil"},      {"CA", "Canada"},         {"CH", "Switzerland"},
    {"CN", "China"},       {"CZ", "Czech"},          {"DE", "Germany"},
    {"DK", "Denmark"},     {"ES", "Spain"},          {"FI", "Finland"},
    {"FR", "France"},      {"GB", "United Kingdom"}, {"GR", "Greece"},
    {"HK", "Hong Kong"},   {"HU", "Hungary"},        {"IE", "Ireland"},
    {"IS", "Iceland"},     {"IT", "Italy"},          {"JP", "Japan"},
    {"KR", "Korea"},       {"MX", "Mexico"},         {"NL", "Netherlands"},
    {"NO", "Norway"},      {"NZ", "New Zealand"},    {"PL", "Poland"},
    {"PT", "Portugal"},    {"RU", "Russia"},         {"SE", "Sweden"},
    {"SG", "Singapore"},   {"SK", "Slovak"},         {"TR", "Turkey"},
    {"TW", "Taiwan"},      {"US", "United States"},
};

// The user's message locale as POSIX looks it up: the first non-empty of
// LC_ALL, LC_MESSAGES and LANG, for instance "de_DE.UTF-8".
std::string userLocale() {
  for (const char *variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char *value = std::getenv(variable);
    // A variable that is set but empty counts as unset, and the next one is tried.
    if (value != nullptr && value[0] != '\0') return value;
  }
  // An empty locale matches no row, so both name functions then return false.
  return std::string();
}

// N is deduced from the array, so rows can be added to a table without keeping a count. Without a
// match the buffer is left untouched.
template <std::size_t N>
bool nameOf(const CodeName (&table)[N], const std::string &code, char *buffer,
            std::size_t size) {
  for (const CodeName &row : table) {
    if (code == row.code) {
      // A name too long for the buffer is cut and still terminated. With size 0 nothing is
      // written, and the result is false although the code was found.
      std::snprintf(buffer, size, "%s", row.name);
      return size > 0;
    }
  }
  return false;
}

}  // namespace

bool userLanguageName(char *buffer, std::size_t size) {
  std::string locale = userLocale();
  // "de_DE.UTF-8" and "de@euro" both give "de". Without a separator the whole string is taken, so
  // "C" finds no row and the result is false.
  std::string language = locale.substr(0, locale.find_first_of("_.@"));
  return nameOf(kLanguages, language, buffer, size);
}

bool userCountryName(char *buffer, std::size_t size) {
  std::string locale = userLocale();
  std::size_t underscore = locale.find('_');
  if (underscore == std::string::npos) return false;
  // "en_US.UTF-8" has its underscore at 2, so this takes "US". If the underscore comes last,
  // substr starts at the very end, which is allowed and gives an empty code.
  std::string country = locale.substr(underscore + 1, 2);
  return nameOf(kCountries, country, buffer, size);
}

}  // namespace vz::platform

#include <pwd.h>
#include <signal.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

namespace vz::platform {

SystemDescription describeSystem() {
  SystemDescription description;
  utsname names{};
  // On failure every field still gets a text, so callers need no error path.
  if (uname(&names) != 0) {
    description.systemName = description.familyName = "POSIX";
    description.processor = description.architecture = "unknown";
    description.version = "0.0";
    return description;
  }
  description.systemName = description.familyName = names.sysname;
  description.processor = description.architecture = names.machine;
  // "6.1.0-18-amd64" -> "6.1": the same major.minor layout as Windows.
  int major = 0, minor = 0;
  // Parsing stops at the first mismatch and leaves the rest at 0: "6" gives "6.0", and a release
  // without a leading number gives "0.0", the same as the failure case.
  std::sscanf(names.release, "%d.%d", &major, &minor);
  description.version = std::to_string(major) + "." + std::to_string(minor);
  return description;
}

int utcOffsetMinutes() {
  time_t now = time(nullptr);
  tm local{};
  // The _r form fills the caller's tm and not a shared one, so threads do not disturb each other.
  // A failure reports UTC.
  if (localtime_r(&now, &local) == nullptr) return 0;
  // tm_gmtoff is in seconds and belongs to this very moment, which is how daylight saving gets in:
  // 7200 gives 120, -12600 gives -210.
  return static_cast<int>(local.tm_gmtoff / 60);
}

std::string userName() {
  passwd entry{};
  passwd *found = nullptr;
  char buffer[1024];
  // A user without an entry is no error for getpwuid_r: it returns 0 and leaves found null, so
  // both are tested. The name is that of the effective user.
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) != 0 ||
      found == nullptr) {
    return std::string();
  }
  // pw_name points into the local buffer, so it is copied before the function returns.
  return std::string(found->pw_name).substr(0, 64);
}

std::string systemDirectory() { return "/"; }

std::string currentDirectory() {
  char path[4096];
  // Also fails when the path and its terminator do not fit the array; the result is then empty,
  // not a cut path.
  if (getcwd(path, sizeof path) == nullptr) return std::string();
  return std::string(path);
}

[[noreturn]] void killThisProcess() {
  // kill is an ordinary function that can return as far as the compiler knows; the _exit after it
  // keeps the [[noreturn]] promise.
  kill(getpid(), SIGKILL);
  _exit(137);  // not reached: SIGKILL cannot be caught
}

}  // namespace vz::platform
