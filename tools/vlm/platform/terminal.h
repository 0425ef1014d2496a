// The console, as the tool needs it.
#ifndef VLM_PLATFORM_TERMINAL_H
#define VLM_PLATFORM_TERMINAL_H

#include <cstdio>
#include <string>

namespace vlm::platform {

// True when stream is an interactive terminal (a console on Windows).
bool isTerminal(std::FILE *stream);

// Writes prompt to the terminal and reads one line from it without echoing
// the typed characters. False when there is no terminal to ask or input
// ended; the line's end is not part of *line.
bool readHiddenLine(const char *prompt, std::string *line);

}  // namespace vlm::platform

#endif
