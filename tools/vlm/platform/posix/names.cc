// POSIX: a name is the bytes the transmitter sent, written as they are; the
// file system takes any of them but '/' and NUL, which the library refuses.
#include "platform/names.h"

namespace vlm::platform {

std::string toUtf8(const std::string &name) { return name; }

std::string nameProblem(const std::string &) { return ""; }

}  // namespace vlm::platform
