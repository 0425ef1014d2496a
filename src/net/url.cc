#include "net/url.h"

#include <string_view>

namespace vz {

namespace {

// Bytes below 0x21 as a signed char: controls, blanks and 0x80-0xFF.
bool isTrimmed(char c) { return static_cast<signed char>(c) < 0x21; }

bool isHostByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '_';
}

constexpr std::size_t kLongestHostName = 253;
constexpr std::size_t kLongestLabel = 63;

// Dot-separated labels of letters, digits, '-' and '_' (an IPv4 address is
// one too), with at most one final dot.
bool isHostName(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty() || host.size() > kLongestHostName) return false;
  std::size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
    } else if (!isHostByte(c) || ++label > kLongestLabel) {
      return false;
    }
  }
  return label > 0;
}

// Decimal digits up to 65535. Port 0 passes: the connect step refuses it.
bool isPortNumber(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

}  // namespace

bool isHostAddress(std::string_view address) {
  std::size_t colon = address.find(':');
  if (colon == std::string_view::npos) return isHostName(address);
  return isHostName(address.substr(0, colon)) && isPortNumber(address.substr(colon + 1));
}

UrlParse parseUrl(const char *text, std::string *scheme, std::string *hostPart,
                  std::string *path) {
  std::string_view url(text);
  while (!url.empty() && isTrimmed(url.front())) url.remove_prefix(1);
  while (!url.empty() && isTrimmed(url.back())) url.remove_suffix(1);

  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || url.substr(colon + 1, 2) != "//" ||
      url.size() <= colon + 3) {
    return UrlParse::kMalformed;
  }
  std::size_t slash = url.find('/', colon + 3);
  if (slash == std::string_view::npos) return UrlParse::kNoPath;

  std::string_view schemePart = url.substr(0, colon);
  std::string_view hostText = url.substr(colon + 3, slash - colon - 3);
  std::string_view pathText = url.substr(slash);
  if (schemePart.size() > kUrlPartLimit || hostText.size() > kUrlPartLimit ||
      pathText.size() > kUrlPartLimit) {
    return UrlParse::kMalformed;
  }
  // The host part names a metadata directory and a connection: a separator,
  // a dot walk or a blank in it must go no further.
  if (!isHostAddress(hostText)) return UrlParse::kMalformed;
  if (scheme != nullptr) scheme->assign(schemePart);
  if (hostPart != nullptr) hostPart->assign(hostText);
  if (path != nullptr) path->assign(pathText);
  return UrlParse::kOk;
}

}  // namespace vz
