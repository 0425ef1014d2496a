// The console, as the tool needs it.
#ifndef VLM_PLATFORM_TERMINAL_H
#define VLM_PLATFORM_TERMINAL_H

#include <cstdio>
#include <string>

namespace vlm::platform {

// True when stream is an interactive terminal (a console on Windows).
bool isTerminal(std::FILE *stream);

// The width of the terminal behind stream in columns, or 80 when it cannot
// be had.
int terminalColumns(std::FILE *stream);

enum class LineResult { kRead, kEnded, kInterrupted };

// Writes prompt to stderr and reads one line from the terminal, with or
// without echoing the typed characters. stopRequested is asked every few
// tenths of a second while the user types; when it answers true the echo
// is put back and kInterrupted returned. kEnded when there is no terminal
// or input ended. The line's end is not part of *line.
LineResult readTerminalLine(const char *prompt, bool echo, bool (*stopRequested)(),
                            std::string *line);

}  // namespace vlm::platform

#endif
