// POSIX console: isatty, the window size and termios.
#include "platform/terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace vlm::platform {

bool isTerminal(std::FILE *stream) { return isatty(fileno(stream)) == 1; }

int terminalColumns(std::FILE *stream) {
  winsize size{};
  // A terminal that does not know its size can report 0 columns with a successful ioctl; that gets
  // the default too.
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

LineResult readTerminalLine(const char *prompt, bool echo, bool (*stopRequested)(),
                            std::string *line) {
  if (!isatty(STDIN_FILENO)) return LineResult::kEnded;
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  termios saved{};
  // True only when saved was really filled, so the restore at the end cannot write back the zeroed
  // struct.
  bool echoOff = !echo && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (echoOff) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH also discards what was typed before the prompt, so it does not become part of a
    // hidden answer.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  line->clear();
  LineResult result = LineResult::kRead;
  for (;;) {
    // Asked before each wait. A signal during poll gives EINTR, which leads back here through the
    // continue below.
    if (stopRequested()) {
      result = LineResult::kInterrupted;
      break;
    }
    // A short wait, so that Ctrl-C is seen while the user has not typed.
    pollfd input{STDIN_FILENO, POLLIN, 0};
    int ready = poll(&input, 1, 200);
    if (ready < 0 && errno != EINTR) {
      result = LineResult::kEnded;
      break;
    }
    if (ready <= 0) continue;
    char c = 0;
    // Line mode is left as it was, so the terminal still handles Backspace. Reading single bytes
    // past stdio leaves whatever follows the newline unread.
    ssize_t got = read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    // 0 is the end of input, such as Ctrl-D on an empty line.
    if (got <= 0) {
      result = LineResult::kEnded;
      break;
    }
    if (c == '\n') break;
    line->push_back(c);
  }
  if (echoOff) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  // With echo off the user's Enter did not move the cursor, and Ctrl-C leaves it in mid-line.
  if (!echo || result == LineResult::kInterrupted) std::fputs("\n", stderr);
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return result;
}

}  // namespace vlm::platform
