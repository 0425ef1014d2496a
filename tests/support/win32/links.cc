#include "links.h"

#include <windows.h>

#include <string>

namespace vz::test {

namespace {

bool isThere(const std::string &path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Runs a Unix program under Wine in the directory of path, then waits until
// path is there (or gone): Wine starts it from CreateProcessA but gives no
// handle that can be waited for.
bool runUnixTool(const std::string &program, const std::string &arguments,
                 const std::string &path, bool present) {
  std::size_t slash = path.find_last_of('\\');
  std::string directory = path.substr(0, slash);
  std::string name = path.substr(slash + 1);
  std::string command = program + " " + arguments + " " + name;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, FALSE,
                      0, nullptr, directory.c_str(), &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  for (int i = 0; i < 500 && isThere(path) != present; ++i) Sleep(10);
  return isThere(path) == present;
}

}  // namespace

bool makeLink(const std::string &target, const std::string &linkPath,
              bool directory) {
  std::string windowsTarget = target;
  for (char &c : windowsTarget) {
    if (c == '/') c = '\\';
  }
  // Looked up by name: the headers of this build predate it. Flags: 0x1
  // the target is a directory, 0x2 allowed without privilege where
  // developer mode is on.
  using CreateLink = BOOLEAN(WINAPI *)(LPCSTR, LPCSTR, DWORD);
  auto createLink = reinterpret_cast<CreateLink>(reinterpret_cast<void *>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "CreateSymbolicLinkA")));
  DWORD flags = (directory ? 0x1 : 0) | 0x2;
  if (createLink != nullptr &&
      createLink(linkPath.c_str(), windowsTarget.c_str(), flags) &&
      isThere(linkPath)) {
    return true;
  }
  return runningUnderWine() &&
         runUnixTool("/bin/ln", "-s " + target, linkPath, true);
}

void removeLinksBelow(const std::string &directory) {
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA((directory + "\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::string name = entry.cFileName;
    if (name == "." || name == "..") continue;
    std::string path = directory + "\\" + name;
    DWORD attributes = entry.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      if (!RemoveDirectoryA(path.c_str()) && !DeleteFileA(path.c_str()) &&
          runningUnderWine()) {
        runUnixTool("/bin/rm", "-f", path, false);
      }
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      removeLinksBelow(path);
    }
  } while (FindNextFileA(search, &entry));
  FindClose(search);
}

bool runningUnderWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace vz::test
