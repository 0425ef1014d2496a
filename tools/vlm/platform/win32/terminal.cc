// Windows console: console modes, for telling a console apart, its width
// and reading without echo.
#include "platform/terminal.h"

#include <io.h>
#include <windows.h>

namespace vlm::platform {
namespace {

HANDLE handleOf(std::FILE *stream) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

}  // namespace

// _isatty is true for every character device, NUL included; only a console
// has a console mode.
bool isTerminal(std::FILE *stream) {
  HANDLE handle = handleOf(stream);
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

int terminalColumns(std::FILE *stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(handleOf(stream), &info)) {
    int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 0) return columns;
  }
  return 80;
}

LineResult readTerminalLine(const char *prompt, bool echo, bool (*stopRequested)(),
                            std::string *line) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved = 0;
  if (input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &saved)) {
    return LineResult::kEnded;
  }
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  if (!echo) SetConsoleMode(input, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  line->clear();
  LineResult result = LineResult::kRead;
  for (;;) {
    char buffer[256];
    DWORD got = 0;
    if (!ReadConsoleA(input, buffer, sizeof buffer, &got, nullptr) || got == 0) {
      // Ctrl-C ends the read; its handler runs on a thread of its own, so
      // give it a moment to say so.
      for (int i = 0; i < 10 && !stopRequested(); ++i) Sleep(50);
      result = stopRequested() ? LineResult::kInterrupted : LineResult::kEnded;
      break;
    }
    line->append(buffer, got);
    size_t end = line->find('\n');
    if (end != std::string::npos) {
      line->erase(end);
      break;
    }
  }
  SetConsoleMode(input, saved);
  if (!echo || result == LineResult::kInterrupted) std::fputs("\n", stderr);
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return result;
}

}  // namespace vlm::platform
