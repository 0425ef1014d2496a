// Win32 system and user facts.
#include "platform/system.h"

#include <windows.h>

namespace vz::platform {

namespace {

bool localeText(LCTYPE type, char *buffer, std::size_t size) {
  // With size 0 GetLocaleInfoA returns the length it needs and writes nothing, which would pass
  // for success below.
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

namespace vz::platform {

namespace {

constexpr std::size_t kPathBuffer = 260;

}  // namespace

SystemDescription describeSystem() {
  SystemDescription description;
  OSVERSIONINFOA version{};
  // The call checks this size to know which form of the structure it was given, and fails if it is
  // not set first.
  version.dwOSVersionInfoSize = sizeof version;
  GetVersionExA(&version);
  switch (version.dwPlatformId) {
    case 0: description.systemName = "Win32s on Windows 3.1"; break;
    case 1: description.systemName = "Windows 95"; break;
    case 2: description.systemName = "Windows NT"; break;
    default: description.systemName = "Win32"; break;
  }
  description.familyName = version.dwPlatformId == 1 ? "Windows 95" : "Windows NT";
  description.processor = "x86";
  description.version = std::to_string(version.dwMajorVersion) + "." +
                        std::to_string(version.dwMinorVersion);
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  // Values beyond these four, such as 9 for 64-bit x86, give "unknown".
  switch (info.wProcessorArchitecture) {
    case 0: description.architecture = "x86"; break;
    case 1: description.architecture = "mips"; break;
    case 2: description.architecture = "alpha"; break;
    case 3: description.architecture = "ppc"; break;
    default: description.architecture = "unknown"; break;
  }
  return description;
}

int utcOffsetMinutes() {
  TIME_ZONE_INFORMATION zone{};
  DWORD state = GetTimeZoneInformation(&zone);
  int daylight = state == TIME_ZONE_ID_DAYLIGHT ? 60 : 0;
  // Bias is UTC minus local time in minutes, so its sign is turned to give minutes east of UTC.
  // With a Bias of 300 the result is -300 in standard time and 60 - 300 = -240 in daylight time.
  return daylight - static_cast<int>(zone.Bias);
}

std::string userName() {
  char name[65];
  // The size counts the terminator, so names of up to 64 characters fit; a longer one makes the
  // call fail and gives an empty string.
  DWORD size = sizeof name;
  if (!GetUserNameA(name, &size)) return std::string();
  return std::string(name);
}

std::string systemDirectory() {
  char path[kPathBuffer];
  // This is the Windows directory itself, such as C:\Windows, not the System32 directory below it.
  UINT length = GetWindowsDirectoryA(path, sizeof path);
  // A length that reaches the buffer's size is the room needed, not the text stored, so the buffer
  // must not be used then.
  if (length == 0 || length >= sizeof path) return std::string();
  return std::string(path, length);
}

std::string currentDirectory() {
  char path[kPathBuffer];
  DWORD length = GetCurrentDirectoryA(sizeof path, path);
  if (length == 0 || length >= sizeof path) return std::string();
  return std::string(path, length);
}

[[noreturn]] void killThisProcess() {
  // Ends the process at once with exit code 137: no static destructors, exit handlers or DLL
  // detach calls run, so buffered output that was not flushed is lost.
  TerminateProcess(GetCurrentProcess(), 137);
  ExitProcess(137);  // not reached
}

}  // namespace vz::platform
