// Splitting a channel URL into scheme, host part and path.
#ifndef VEZURU_NET_URL_H
#define VEZURU_NET_URL_H

#include <string>

namespace vz {

// Each returned part holds at most this many bytes.
constexpr std::size_t kUrlPartLimit = 255;

// Splits "scheme://host[:port]/path" (blanks and control bytes around it are
// ignored). The path keeps its leading '/'. Any out-pointer may be null.
// Returns 0; -1 when there is no "://" with text after it, or a part is
// longer than kUrlPartLimit; -2 when nothing follows the host (no '/').
int parseUrl(const char *text, std::string *scheme, std::string *hostPart,
             std::string *path);

}  // namespace vz

#endif
