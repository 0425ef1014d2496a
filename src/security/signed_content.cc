/*
 * Spells out an index tree as the byte sequence that a channel signature covers, opening no files:
 * checksums from the tree stand for the contents. writeSignedContent picks the starting node and
 * writeNode walks down from it; a false from the writer ends the whole walk.
 */
#include "security/signed_content.h"

#include <cstdlib>

#include "store/index_tree.h"
#include "util/checksum.h"

namespace vz {

namespace {

using Writer = std::function<bool(const void *, std::size_t)>;

bool writeChecksum(const Writer &write, const Checksum &checksum) {
  std::string text = hexText(checksum);
  return write(text.data(), text.size());
}

bool writeNode(const Writer &write, const IndexNode *node, const std::string &path) {
  if (treeIsDirectory(node)) {
    for (int i = 0; i < node->childCount; i++) {
      const IndexNode *child = node->children[i];
      if (!writeNode(write, child, path + "/" + child->name)) return false;
    }
    return true;
  }
  // The signature file cannot be part of what it signs, as its own checksum is not known before
  // signing.
  static const char kSignatureName[] = "channel.sig";
  constexpr std::size_t kNameLength = sizeof kSignatureName - 1;
  if (path.size() >= kNameLength &&
      path.compare(path.size() - kNameLength, kNameLength, kSignatureName) == 0) {
    return true;
  }
  return write(path.data(), path.size()) && writeChecksum(write, node->checksum);
}

}  // namespace

bool writeSignedContent(const IndexNode *tree, const std::string &scope, const Writer &write) {
  std::string start = tree->name != nullptr ? std::string("/") + tree->name : "";
  const IndexNode *from = tree;
  if (scope != "/") {
    const IndexNode *properties = treeFind(const_cast<IndexNode *>(tree), "/properties.txt");
    if (properties == nullptr) return false;
    static const char kProperties[] = "/properties.txt";
    if (!write(kProperties, sizeof kProperties - 1) || !writeChecksum(write, properties->checksum))
      return false;
    from = treeFind(const_cast<IndexNode *>(tree), scope.c_str());
    if (from == nullptr) return false;
  }
  // start comes from the root in both scopes: with an unnamed root, signed/a.txt is written as
  // "/a.txt".
  return writeNode(write, from, start);
}

}  // namespace vz
