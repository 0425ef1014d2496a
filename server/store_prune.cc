// Pruning: old versions go whole (out of versions/ first), then every
// content that no remaining version of any channel names.
#include "server/store_internal.h"
#include "store/file_utils.h"

namespace vz::server {

bool Store::prune(const std::string &channel, unsigned keep,
                  std::vector<std::uint64_t> *removed,
                  std::uint64_t *contentsRemoved, std::string *error) {
  WriterLock lock(root_);
  if (!lock.held()) {
    *error = systemError("cannot lock", root_ + "/lock");
    return false;
  }
  std::uint64_t now = 0;
  if (!current(channel, &now)) {
    *error = "no such channel: " + channel;
    return false;
  }
  std::vector<std::uint64_t> all = versions(channel);
  if (keep < 1) keep = 1;
  std::size_t drop = all.size() > keep ? all.size() - keep : 0;
  for (std::size_t i = 0; i < drop; i++) {
    if (all[i] == now) continue;
    // Out of versions/ first, so no reader finds a half-removed version.
    std::string doomed = root_ + "/tmp/pruned." + std::to_string(all[i]) + "." +
                         std::to_string(getpid());
    if (rename(versionDir(channel, all[i]).c_str(), doomed.c_str()) != 0 ||
        removeTree(doomed.c_str()) != 0) {
      *error = systemError("cannot remove", versionDir(channel, all[i]));
      return false;
    }
    removed->push_back(all[i]);
  }
  // Contents that no version of any channel still names.
  std::set<std::string> live;
  for (const std::string &name : channels()) {
    for (std::uint64_t v : versions(name)) {
      Tree tree = loadTree(name, v);
      if (!tree) {
        *error = "cannot read " + versionDir(name, v) + "/index.vlm; nothing pruned of contents";
        return false;
      }
      collectContents(tree.get(), &live);
    }
  }
  *contentsRemoved = 0;
  std::vector<std::string> buckets;
  sortedNames(root_ + "/contents", &buckets);
  for (const std::string &bucket : buckets) {
    std::vector<std::string> names;
    sortedNames(root_ + "/contents/" + bucket, &names);
    for (const std::string &name : names) {
      if (live.count(name) != 0) continue;
      if (unlink((root_ + "/contents/" + bucket + "/" + name).c_str()) == 0) (*contentsRemoved)++;
    }
  }
  return true;
}

}  // namespace vz::server
