// The directory scan.
#include "store/scan.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "store/file_digest.h"
#include "store/file_utils.h"
#include "util/text.h"

namespace vz {

namespace {

constexpr char kMetaName[] = ".tidewell";

// The name "plugin" must match whole, while the other name also matches as a prefix followed by a
// dot: ".Tidewell" and ".tidewell.old" are left out, ".tidewells" is not.
bool alwaysLeftOut(const char *name) {
  std::size_t metaLength = sizeof kMetaName - 1;
  std::string_view entry(name);
  if (textEqualsNoCase(entry, "plugin")) return true;
  if (entry.size() < metaLength ||
      !textEqualsNoCase(entry.substr(0, metaLength), kMetaName)) {
    return false;
  }
  // The size test above makes this index valid: any name that is not exactly metaLength long has a
  // character there.
  return entry.size() == metaLength || entry[metaLength] == '.';
}

std::string withSeparator(std::string text, char from, char to) {
  std::replace(text.begin(), text.end(), from, to);
  return text;
}

// Recurses depth first. A null result means the entry is absent from the tree, and the parent's
// loop just passes over it.
IndexNode *scanEntry(ChannelStore *ctx, const char *dir, const char *name,
                     int depth) {
  if (scanFilter(ctx, dir, name) == 0) return nullptr;
  char separator = platform::pathSeparator();
  std::string local(dir);
  if (*name != '\0') local = local + separator + name;
  local = withSeparator(local, '/', separator);
  std::string listed(dir);
  if (*name != '\0') listed = listed + "/" + name;
  listed = withSeparator(listed, '\\', '/') + "/";
  // Reported before the entry is read, so entries that later yield null are reported too; files
  // also get the trailing slash.
  reportEvent(ctx, VLM_EVENT_LISTED_ENTRY, listed.c_str());

  // No list means the path is handled as a file; an empty list is a directory without children.
  std::optional<std::vector<std::string>> names = listDirectory(local.c_str());
  if (!names) {
    Checksum checksum{};
    std::int64_t size = fileSize(local.c_str());
    std::uint32_t mode = 0;
    if (md5File(local.c_str(), &checksum) != 0 || size < 0 ||
        getFileMode(local.c_str(), &mode) != 0) {
      reportEvent(ctx, VLM_ERROR_READ, local.c_str());
      return nullptr;
    }
    return treeNewFile(checksum, mode, size, 0);
  }
  // A link cycle would otherwise nest without end.
  if (depth >= kMaxTreeDepth || names->size() > static_cast<std::size_t>(kMaxChildren)) {
    // The whole directory is omitted here, without an event.
    return nullptr;
  }
  // Byte order: std::string compares its characters as unsigned, as strcmp.
  std::sort(names->begin(), names->end());
  // Sized for every listed name; childCount grows only for the children kept, so the array has no
  // gaps.
  IndexNode *directory = treeNewDirectory(nullptr, static_cast<int>(names->size()));
  for (const std::string &childName : *names) {
    IndexNode *child = scanEntry(ctx, local.c_str(), childName.c_str(), depth + 1);
    if (child == nullptr) continue;
    // The returned node replaces child, so the parent link must be set after this.
    child = treeNamed(child, childName);
    child->parent = directory;
    directory->children[directory->childCount++] = child;
  }
  return directory;
}

}  // namespace

int scanFilter(ChannelStore *ctx, const char *dir, const char *name) {
  // Tested before the callback, which therefore cannot bring these names back.
  if (alwaysLeftOut(name)) return 0;
  if (ctx->prepareFilter == nullptr) return 1;
  std::string_view relative(dir);
  if (relative.substr(0, ctx->channelDir.size()) == ctx->channelDir) {
    relative.remove_prefix(ctx->channelDir.size());
  }
  // With channelDir "/data/ch", dir "/data/ch/a/b" leaves "/a/b" here and reaches the callback as
  // "a\b"; channelDir itself becomes "".
  std::string relativeDir(relative);
  while (!relativeDir.empty() &&
         (relativeDir[0] == '\\' || relativeDir[0] == '/')) {
    relativeDir.erase(0, 1);
  }
  // The application sees backslash separators on every system.
  relativeDir = withSeparator(relativeDir, '/', '\\');
  return ctx->prepareFilter(ctx->userData, relativeDir.c_str(), name) != 0
             ? 1
             : 0;
}

IndexNode *scanTree(ChannelStore *ctx, const char *dir, const char *name) {
  return scanEntry(ctx, dir, name, 0);
}

}  // namespace vz
