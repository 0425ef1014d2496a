// The channel URL comes from the application or from a properties file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  std::string scheme, host, path;
  if (vz::parseUrl(text.c_str(), &scheme, &host, &path) == vz::UrlParse::kOk) {
    if (path.empty() || path[0] != '/') __builtin_trap();
    // The host part names a directory: nothing in it may lead elsewhere.
    if (host.empty() || host.find_first_of("/\\ ") != std::string::npos ||
        host.find("..") != std::string::npos) {
      __builtin_trap();
    }
  }
  return 0;
}
