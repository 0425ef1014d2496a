/*
 * Relocations live as entries of ctx->properties, keyed by the channel path. Setting and looking
 * up both pass the path through channelPathOf and relocKey, so either separator reaches the same
 * entry. Changes stay in memory: setLocation raises propertiesDirty, and nothing here writes the
 * table out.
 */
#include "store/locations.h"

#include <cstdlib>

#include "platform/files.h"
#include "platform/name_case.h"
#include "store/index_file.h"
#include "store/index_tree.h"
#include "store/properties.h"
#include "util/text.h"

namespace vz {

namespace {

// Channel paths are at most this long.
constexpr std::size_t kMaxChannelPathLength = 259;

std::string channelPathOf(const char *path) {
  std::string text(path);
  for (char &c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

// For comparing only: with '/' as separator, "a//b/" becomes "a/b" and a bare "/" becomes empty.
std::string normalised(const std::string &path) {
  const char separator = platform::pathSeparator();
  std::string result;
  for (char c : path) {
    if (c == '/') c = separator;
    if (c == separator && !result.empty() && result.back() == separator) continue;
    result += c;
  }
  while (!result.empty() && result.back() == separator) result.pop_back();
  return result;
}

}  // namespace

// "docs/my file.txt" gives "reloc.docs|my?file.txt".
std::string relocKey(const std::string &path) {
  std::string key = "reloc.";
  for (char c : path) {
    if (c == ' ') c = '?';
    if (c == '/' || c == '\\') c = '|';
    key += c;
  }
  return key;
}

bool samePath(const std::string &a, const std::string &b) {
  std::string first = normalised(a);
  std::string second = normalised(b);
  return platform::fileNamesIgnoreCase() ? textEqualsNoCase(first, second)
                                         : first == second;
}

int setLocation(ChannelStore *ctx, const char *path, const char *location) {
  std::string channelPath = channelPathOf(path);
  if (channelPath.size() > kMaxChannelPathLength) return -1;
  // Forgetting skips the index checks, so an entry can be dropped for a file the index does not
  // list.
  if (location != nullptr) {
    if (ctx->index == nullptr) {
      ctx->index.reset(indexLoad(ctx, ctx->indexPath));
      if (ctx->index == nullptr) return -1;
    }
    const IndexNode *node = treeFind(ctx->index.get(), channelPath.c_str());
    if (node == nullptr || treeIsDirectory(node)) return -1;
    std::string natural = ctx->channelDir + platform::pathSeparator() + channelPath;
    if (samePath(natural, location)) location = nullptr;
  }
  std::string key = relocKey(channelPath);
  if (location != nullptr) {
    propSet(ctx->properties.get(), key.c_str(), location);
  } else {
    propRemove(ctx->properties.get(), key.c_str());
  }
  ctx->propertiesDirty = 1;
  return 0;
}

// The text belongs to the table and is freed when propRemove drops the entry: copy it before a
// setLocation on the same path.
const char *getLocation(ChannelStore *ctx, const char *path) {
  return propGet(ctx->properties.get(), relocKey(channelPathOf(path)).c_str(), nullptr);
}

}  // namespace vz
