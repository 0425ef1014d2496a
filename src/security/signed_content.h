// The signed content of a channel version: the bytes a channel signature
// covers, made from the version's index tree alone. The client feeds them
// to the security library to check a signature; a publisher signs the same
// bytes.
#ifndef VEZURU_SECURITY_SIGNED_CONTENT_H
#define VEZURU_SECURITY_SIGNED_CONTENT_H

#include <cstddef>
#include <functional>
#include <string>

namespace vz {

struct IndexNode;

// Hands write every piece of the signed content of tree within scope ("/"
// or "signed/"), in order: for "signed/" first "/properties.txt" and the
// checksum text of the root's properties.txt; then the path and checksum
// text of every file in scope, in child order, leaving out files whose
// path ends with "channel.sig". false when write refuses a piece, or the
// scope's files are not in the tree.
bool writeSignedContent(const IndexNode *tree, const std::string &scope,
                        const std::function<bool(const void *bytes, std::size_t length)> &write);

}  // namespace vz

#endif
