// Splitting a channel URL into scheme, host part and path.
#ifndef VEZURU_NET_URL_H
#define VEZURU_NET_URL_H

#include <string>
#include <string_view>

namespace vz {

// Each returned part holds at most this many bytes.
constexpr std::size_t kUrlPartLimit = 255;

// True when address is a host name or dotted IPv4 address (labels of
// letters, digits, '-' and '_'), optionally followed by ':' and a decimal
// port of at most 65535.
bool isHostAddress(std::string_view address);

enum class UrlParse {
  kOk,
  // No "://" with text after it, a part longer than kUrlPartLimit, or a
  // host part that fails isHostAddress.
  kMalformed,
  kNoPath,  // nothing follows the host (no '/')
};

// Splits "scheme://host[:port]/path" (blanks and control bytes around it are
// ignored). The path keeps its leading '/'. Any out-pointer may be null; the
// parts are set only on kOk.
UrlParse parseUrl(const char *text, std::string *scheme, std::string *hostPart,
                  std::string *path);

}  // namespace vz

#endif
