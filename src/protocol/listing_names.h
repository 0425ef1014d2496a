// The channel paths of an update listing are outside input that decides
// where files are written, moved and deleted: only paths that stay inside
// the channel directory on every platform are taken.
#ifndef VEZURU_PROTOCOL_LISTING_NAMES_H
#define VEZURU_PROTOCOL_LISTING_NAMES_H

#include <string_view>

namespace vz {

// The longest channel path of a listing entry (prefix and name).
constexpr std::size_t kMaxListingPath = 259;

// True when path (prefix + name, '/' between components) is a relative
// channel path of at most kMaxListingPath bytes with at least one component,
// none of which is "." or "..", ends in '.' or a blank, holds a byte that a
// Windows name cannot hold (control bytes, '\\', ':', '*', '?', '"', '<',
// '>', '|'), or is a Windows device name (CON, PRN, AUX, NUL, COM1-9,
// LPT1-9, CONIN$, CONOUT$, with or without an extension). Empty components
// (a doubled or trailing '/') are allowed: the tree skips them.
bool listingPathIsSafe(std::string_view path);

}  // namespace vz

#endif
