/*
 * Answers how file names behave here: case is ignored, so names are compared through an upper-case
 * form, and a long name may also have a generated 8.3 alias, which is read from its directory
 * entry.
 */
#include "platform/name_case.h"

#include <windows.h>

namespace vz::platform {

bool fileNamesIgnoreCase() { return true; }

std::string foldedFileName(std::string_view name) {
  std::string folded(name);
  if (!folded.empty()) CharUpperBuffA(&folded[0], static_cast<DWORD>(folded.size()));
  return folded;
}

bool fileNamesHaveShortAliases() { return true; }

bool generatedShortName(const char *path, std::string *name) {
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA(path, &entry);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  if (entry.cAlternateFileName[0] == '\0') return false;  // the name is 8.3 itself
  *name = entry.cAlternateFileName;
  return true;
}

}  // namespace vz::platform
