// Owned NUL-terminated texts, allocated with std::malloc so that they can be
// handed to the containers, which release with std::free.
#ifndef VEZURU_UTIL_TEXT_H
#define VEZURU_UTIL_TEXT_H

#include <cstddef>
#include <cstdlib>
#include <string_view>

namespace vz {

struct FreeDeleter {
  void operator()(void *pointer) const { std::free(pointer); }
};

// A new copy of text (null gives null).
char *textCopy(const char *text);
// A new text made of the bytes of view.
char *textCopy(std::string_view view);

// ASCII case-insensitive comparison (the locale plays no part).
bool textEqualsNoCase(std::string_view a, std::string_view b);

// 0 to 15 for a hexadecimal digit of either case, -1 for any other byte.
inline int hexDigitValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace vz

#endif
