// Windows console: _isatty and the console input mode.
#include "platform/terminal.h"

#include <io.h>
#include <windows.h>

#include <iostream>

namespace vlm::platform {

bool isTerminal(std::FILE *stream) { return _isatty(_fileno(stream)) != 0; }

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
