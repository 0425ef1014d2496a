// Which channel a request means, and what the transmitter knows of it: the
// current version's trees (read again when the store's current pointer or
// versions change), the roots of its older versions, and old versions that
// clients still name, kept a while.
#include <sys/stat.h>

#include "protocol/transmitter.h"
#include "server/answerer.h"
#include "server/request_path.h"

namespace vz::server {

namespace {

// Checked after a new entry is added, so the list holds at most eight between calls. Eviction
// drops only the list's pointer; a request still holding the version keeps it alive.
constexpr std::size_t kOldVersionsKept = 8;

bool sameTime(const struct timespec &a, const struct timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A negative size counts as 0, since the cast would turn -1 into a huge unsigned number and spoil
// the sum.
std::uint64_t totalBytes(const IndexNode *node) {
  if (!treeIsDirectory(node)) return node->size > 0 ? static_cast<std::uint64_t>(node->size) : 0;
  std::uint64_t sum = 0;
  for (int i = 0; i < node->childCount; i++) sum += totalBytes(node->children[i]);
  return sum;
}

}  // namespace

// The decoded path wins over the channel field, and both win over name forms, which are compared
// undecoded. v only receives the number that current() insists on returning; an empty result means
// no channel matched.
std::string Answerer::resolveChannel() {
  std::uint64_t v;
  std::string decoded = decodePath(path);
  if (Store::validChannel(decoded) && t.store_.current(decoded, &v)) return decoded;
  std::string field = decodePath(request.channel);
  if (Store::validChannel(field) && t.store_.current(field, &v)) return field;
  // Version-12 clients may send the channel's name form instead.
  for (const std::string &channel : t.store_.channels())
    if (channelNameOf(channel) == path || channelNameOf(channel) == request.channel) return channel;
  return "";
}

bool Answerer::channelInfo(const std::string &channel, ChannelInfo *out) {
  if (readChannel(channel, out)) return true;
  noSuchChannel();
  return false;
}

// The two stats come before the load on purpose. If a publish lands in between, new content is
// stored under old stamps and the next request simply reloads; the other order could keep old
// content under new stamps.
bool Answerer::readChannel(const std::string &channel, ChannelInfo *out) {
  struct stat current, versions;
  if (stat(t.store_.currentPath(channel).c_str(), &current) != 0 ||
      stat((t.store_.channelDir(channel) + "/versions").c_str(), &versions) != 0)
    return false;
  Transmitter::State &s = *t.state_;
  {
    // Held for the lookup and the copy only, so a slow load from disk does not stall other
    // requests. Two threads may load the same channel at once; the later one replaces the entry.
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.channels.find(channel);
    if (it != s.channels.end() && it->second.currentInode == current.st_ino &&
        sameTime(it->second.currentTime, current.st_mtim) &&
        sameTime(it->second.versionsTime, versions.st_mtim)) {
      *out = it->second;
      return true;
    }
  }
  ChannelInfo info;
  info.currentInode = current.st_ino;
  info.currentTime = current.st_mtim;
  info.versionsTime = versions.st_mtim;
  if (!t.store_.current(channel, &info.current)) return false;
  auto head = std::make_shared<Version>();
  head->number = info.current;
  head->tree = t.store_.loadTree(channel, info.current);
  // Leaving before the map is touched means a failed load is not remembered, and the next request
  // tries again.
  if (!head->tree) return false;
  head->tree12 = versionTwelveView(head->tree.get());
  head->bytes = totalBytes(head->tree.get());
  info.head = head;
  for (std::uint64_t v : t.store_.versions(channel)) {
    Properties p;
    if (!t.store_.loadProperties(channel, v, &p)) continue;
    // A version with unreadable properties is skipped without failing the channel. When two
    // versions share a root, the one listed later wins.
    if (p.count(kPropertyRoot)) info.roots[p[kPropertyRoot]] = v;
    if (p.count(kPropertyRootV12)) info.roots12[p[kPropertyRootV12]] = v;
  }
  std::lock_guard<std::mutex> lock(s.mutex);
  s.channels[channel] = info;
  *out = info;
  return true;
}

std::shared_ptr<Version> Answerer::oldVersion(const std::string &channel, std::uint64_t number) {
  Transmitter::State &s = *t.state_;
  // The newline keeps the parts apart: channel "a1" version 2 and channel "a" version 12 would
  // otherwise share the key "a12".
  std::string key = channel + "\n" + std::to_string(number);
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto it = s.oldVersions.begin(); it != s.oldVersions.end(); ++it) {
      if (it->first != key) continue;
      // Copied out first because erase destroys the entry. Adding it again at the back keeps the
      // list in order of use, so the front is the one to drop.
      auto found = it->second;
      s.oldVersions.erase(it);
      s.oldVersions.emplace_back(key, found);
      return found;
    }
  }
  auto v = std::make_shared<Version>();
  v->number = number;
  v->tree = t.store_.loadTree(channel, number);
  if (!v->tree) return nullptr;
  v->tree12 = versionTwelveView(v->tree.get());
  std::lock_guard<std::mutex> lock(s.mutex);
  s.oldVersions.emplace_back(key, v);
  if (s.oldVersions.size() > kOldVersionsKept) s.oldVersions.pop_front();
  return v;
}

}  // namespace vz::server
