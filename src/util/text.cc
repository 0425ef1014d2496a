/*
 * Copies texts into malloc memory and compares them without regard to ASCII case; the pointer copy
 * measures its text and defers to the view copy.
 */
#include "util/text.h"

#include <cstring>

namespace vz {

char *textCopy(const char *text) {
  if (text == nullptr) return nullptr;
  return textCopy(std::string_view(text));
}

char *textCopy(std::string_view view) {
  // The extra byte holds the NUL, so an empty view still gives a valid text.
  auto *copy = static_cast<char *>(std::malloc(view.size() + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, view.data(), view.size());
  copy[view.size()] = '\0';
  return copy;
}

bool textEqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); i++) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    // Bytes outside A to Z, UTF-8 sequences included, must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace vz
