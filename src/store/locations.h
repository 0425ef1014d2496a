// Files of the channel that live somewhere other than at their own path:
// each relocation is a property "reloc.<path>" holding the full local path.
#ifndef VEZURU_STORE_LOCATIONS_H
#define VEZURU_STORE_LOCATIONS_H

#include <string>

#include "store/channel.h"

namespace vz {

// "reloc." and the channel path with every space turned into '?' and every
// '/' or backslash into '|': a key without blanks, safe in properties.txt.
std::string relocKey(const std::string &path);

// True when the two file-system paths name the same place: separators
// normalised, trailing ones dropped, doubled ones collapsed, and compared
// without regard to case where the file system ignores case.
bool samePath(const std::string &a, const std::string &b);

// Records where the file at the channel path (either separator) lives, or
// forgets it when location is null or the file's own place; a location is
// only taken for a file of the index (loaded when not yet). 0, or -1 for a
// path longer than a channel path or not a file of the index.
int setLocation(ChannelStore *ctx, const char *path, const char *location);
// Where the file at the channel path lives when relocated, else null.
const char *getLocation(ChannelStore *ctx, const char *path);

}  // namespace vz

#endif
