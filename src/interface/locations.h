// Files of the channel that live somewhere other than at their own path:
// each relocation is a property "reloc.<path>" holding the full local path.
#ifndef VEZURU_INTERFACE_LOCATIONS_H
#define VEZURU_INTERFACE_LOCATIONS_H

#include <string>

namespace vz {

// "reloc." and the channel path with every space turned into '?' and every
// '/' or backslash into '|': a key without blanks, safe in properties.txt.
std::string relocKey(const std::string &path);

// True when the two file-system paths name the same place: separators
// normalised, trailing ones dropped, doubled ones collapsed, and compared
// without regard to case where the file system ignores case.
bool samePath(const std::string &a, const std::string &b);

}  // namespace vz

#endif
