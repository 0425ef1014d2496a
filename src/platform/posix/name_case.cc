/*
 * Answers for file systems where case matters: names compare exactly and have no short aliases.
 */
#include "platform/name_case.h"

namespace vz::platform {

bool fileNamesIgnoreCase() { return false; }

std::string foldedFileName(std::string_view name) { return std::string(name); }

bool fileNamesHaveShortAliases() { return false; }

bool generatedShortName(const char *, std::string *) { return false; }

}  // namespace vz::platform
