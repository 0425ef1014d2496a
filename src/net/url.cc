#include "net/url.h"

#include <string_view>

namespace vz {

namespace {

// Bytes below 0x21 as a signed char: controls, blanks and 0x80-0xFF.
bool isTrimmed(char c) { return static_cast<signed char>(c) < 0x21; }

}  // namespace

int parseUrl(const char *text, std::string *scheme, std::string *hostPart,
             std::string *path) {
  std::string_view url(text);
  while (!url.empty() && isTrimmed(url.front())) url.remove_prefix(1);
  while (!url.empty() && isTrimmed(url.back())) url.remove_suffix(1);

  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || url.substr(colon + 1, 2) != "//" ||
      url.size() <= colon + 3) {
    return -1;
  }
  std::size_t slash = url.find('/', colon + 3);
  if (slash == std::string_view::npos) return -2;

  std::string_view schemePart = url.substr(0, colon);
  std::string_view hostText = url.substr(colon + 3, slash - colon - 3);
  std::string_view pathText = url.substr(slash);
  if (schemePart.size() > kUrlPartLimit || hostText.size() > kUrlPartLimit ||
      pathText.size() > kUrlPartLimit) {
    return -1;
  }
  if (scheme != nullptr) scheme->assign(schemePart);
  if (hostPart != nullptr) hostPart->assign(hostText);
  if (path != nullptr) path->assign(pathText);
  return 0;
}

}  // namespace vz
