// POSIX console: isatty and termios.
#include "platform/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>

namespace vlm::platform {

bool isTerminal(std::FILE *stream) { return isatty(fileno(stream)) == 1; }

bool readHiddenLine(const char *prompt, std::string *line) {
  if (!isatty(STDIN_FILENO)) return false;
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  termios saved{};
  bool echoOff = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (echoOff) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  bool ok = static_cast<bool>(std::getline(std::cin, *line));
  if (echoOff) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  std::fputs("\n", stderr);
  return ok;
}

}  // namespace vlm::platform
