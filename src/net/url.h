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

// Splits "scheme://host[:port]/path" (blanks and control bytes around it are
// ignored). The path keeps its leading '/'. Any out-pointer may be null.
// Returns 0; -1 when there is no "://" with text after it, a part is longer
// than kUrlPartLimit, or the host part fails isHostAddress; -2 when nothing
// follows the host (no '/').
int parseUrl(const char *text, std::string *scheme, std::string *hostPart,
             std::string *path);

}  // namespace vz

#endif
