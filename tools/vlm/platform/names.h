// File names as the library hands them over: bytes in the system's code
// page on Windows, bytes (normally UTF-8) on POSIX.
#ifndef VLM_PLATFORM_NAMES_H
#define VLM_PLATFORM_NAMES_H

#include <string>

namespace vlm::platform {

// The name as UTF-8, for the JSON output. Bytes that do not decode are left
// as they are (the JSON writer replaces them).
std::string toUtf8(const std::string &name);

// Empty when name can be written as a file name here as the transmitter
// meant it, as far as can be told; otherwise the rest of a sentence that
// begins with the name ("looks like UTF-8, but this system's code page is
// 1252: ...").
std::string nameProblem(const std::string &name);

}  // namespace vlm::platform

#endif
