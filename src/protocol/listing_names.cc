#include "protocol/listing_names.h"

#include <cstring>

#include "util/text.h"

namespace vz {

namespace {

bool isForbiddenByte(unsigned char c) {
  return c < 0x20 || std::strchr("\\:*?\"<>|", c) != nullptr;
}

// Windows opens a device for these names whatever the directory and
// extension: "nul.txt" and "con " are the console and the null device too.
bool isDeviceName(std::string_view component) {
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  static const char *const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char *device : kDevices) {
    if (textEqualsNoCase(base, device)) return true;
  }
  if (base.size() == 4 && base[3] >= '1' && base[3] <= '9') {
    std::string_view stem = base.substr(0, 3);
    return textEqualsNoCase(stem, "COM") || textEqualsNoCase(stem, "LPT");
  }
  return false;
}

bool isSafeComponent(std::string_view component) {
  if (component == "." || component == "..") return false;
  // Windows drops trailing dots and blanks: "a." would be "a", "..." the
  // directory itself.
  if (component.back() == '.' || component.back() == ' ') return false;
  for (char c : component) {
    if (isForbiddenByte(static_cast<unsigned char>(c))) return false;
  }
  return !isDeviceName(component);
}

}  // namespace

bool listingPathIsSafe(std::string_view path) {
  if (path.empty() || path.size() > kMaxListingPath || path.front() == '/') return false;
  bool anyComponent = false;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view component = path.substr(0, slash);
    if (!component.empty()) {
      if (!isSafeComponent(component)) return false;
      anyComponent = true;
    }
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return anyComponent;
}

}  // namespace vz
