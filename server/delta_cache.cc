/*
 * Keeps each delta as a file named by its old and new checksums, and makes it the first time it is
 * asked for. makeDeltasBetween compares two version trees, gathers the changed pairs and sends
 * each through cachedDelta, so deltas made ahead and deltas made on demand share the same path and
 * naming. They go to the store's default cache folder.
 */
#include "server/delta_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "server/delta_encoder.h"
#include "util/checksum.h"

namespace vz::server {

namespace {

bool makeDir(const std::string &path) { return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

// Recurses by name from the new tree. An old file of zero bytes is passed over, since it has
// nothing to copy from.
void walkChanged(const IndexNode *from, const IndexNode *to, std::int64_t minSize,
                 std::vector<std::pair<Checksum, Checksum>> *pairs) {
  for (int i = 0; i < to->childCount; i++) {
    const IndexNode *child = to->children[i];
    IndexNode *before = treeFind(const_cast<IndexNode *>(from), child->name);
    if (before == nullptr || treeIsDirectory(before) != treeIsDirectory(child)) continue;
    if (treeIsDirectory(child)) {
      walkChanged(before, child, minSize, pairs);
    } else if (!checksumEquals(before->checksum, child->checksum) && child->size >= minSize &&
               before->size > 0) {
      pairs->emplace_back(before->checksum, child->checksum);
    }
  }
}

}  // namespace

std::string defaultCacheDir(const Store &store) { return store.root() + "/cache"; }

std::string cachedDelta(const Store &store, const std::string &cacheDir, const Checksum &old,
                        const Checksum &now, bool *made) {
  if (made != nullptr) *made = false;
  // The order matters: a delta works one way only, so A-B and B-A are different files.
  std::string path = cacheDir + "/delta/" + hexText(old) + "-" + hexText(now);
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return path;
  if (!makeDir(cacheDir) || !makeDir(cacheDir + "/delta") || !makeDir(cacheDir + "/tmp")) return "";
  std::string staged = cacheDir + "/tmp/delta.XXXXXX";
  int fd = mkstemp(staged.data());
  if (fd < 0) return "";
  fchmod(fd, 0644);  // other transmitters on the same cache read it too
  std::string error;
  DeltaStats stats;
  bool ok = writeDelta(store.contentPath(old), store.contentPath(now), fd, &stats, &error);
  // Both results must be good before the rename. On failure the staged file is removed and no
  // entry appears, so a later call tries again.
  ok = close(fd) == 0 && ok;
  if (!ok || rename(staged.c_str(), path.c_str()) != 0) {
    unlink(staged.c_str());
    return "";
  }
  if (made != nullptr) *made = true;
  return path;
}

int makeDeltasBetween(const Store &store, const std::string &channel, std::uint64_t from,
                      std::uint64_t to, std::int64_t minSize) {
  Tree before = store.loadTree(channel, from), after = store.loadTree(channel, to);
  // Without both trees nothing is made; -1 sets this apart from 0, which can mean that every delta
  // was already there.
  if (!before || !after) return -1;
  std::vector<std::pair<Checksum, Checksum>> pairs;
  walkChanged(before.get(), after.get(), minSize, &pairs);
  int count = 0;
  for (const auto &[old, now] : pairs) {
    bool made = false;
    if (!cachedDelta(store, defaultCacheDir(store), old, now, &made).empty() && made) count++;
  }
  return count;
}

}  // namespace vz::server
