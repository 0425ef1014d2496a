// Windows console: console modes, for telling a console apart and for
// reading without echo.
#include "platform/terminal.h"

#include <io.h>
#include <windows.h>

#include <iostream>

namespace vlm::platform {

// _isatty is true for every character device, NUL included; only a console
// has a console mode.
bool isTerminal(std::FILE *stream) {
  intptr_t handle = _get_osfhandle(_fileno(stream));
  DWORD mode = 0;
  return handle != -1 && GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode) != 0;
}

bool readHiddenLine(const char *prompt, std::string *line) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved = 0;
  if (input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &saved)) return false;
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  SetConsoleMode(input, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  bool ok = static_cast<bool>(std::getline(std::cin, *line));
  SetConsoleMode(input, saved);
  std::fputs("\n", stderr);
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return ok;
}

}  // namespace vlm::platform
