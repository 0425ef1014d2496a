// Mirroring: a version of another store comes in under its own number,
// with only the contents this store lacks, each checked against its
// checksum before it is stored.
#include "platform/files.h"
#include "server/store_internal.h"
#include "store/file_digest.h"
#include "store/file_utils.h"
#include "util/checksum.h"

namespace vz::server {

// Brings a version in under its source's number while holding the writers' lock. The index is
// staged under tmp/ and read back, then the contents it names are fetched one by one unless the
// store has them. Once those are committed the staged folder is renamed into versions/, and last
// the current pointer moves. If the version is here already, just the pointer moves and fetched
// stays 0. After a failure, contents already renamed into place stay, so the next try finds them.
bool Store::importVersion(const std::string &channel, std::uint64_t version,
                          const std::string &index, const std::string &properties,
                          const FetchContent &fetch, std::uint64_t *fetched, std::string *error) {
  *fetched = 0;
  if (!validChannel(channel)) {
    *error = "not a channel path: \"" + channel + "\"";
    return false;
  }
  std::unique_ptr<WriterLock> lock = lockForWriting(root_, error);
  if (!lock) return false;
  std::string dir = channelDir(channel);
  if (!makeDir(dir) || !makeDir(dir + "/versions")) {
    *error = systemError("cannot make", dir + "/versions");
    return false;
  }
  std::string target = versionDir(channel, version);
  struct stat st;
  if (stat(target.c_str(), &st) != 0) {
    std::string staged = root_ + "/tmp/version.XXXXXX";
    if (mkdtemp(staged.data()) == nullptr) {
      *error = systemError("cannot make", staged);
      return false;
    }
    Tree tree;
    if (writeText(staged + "/index.vlm", index) && writeText(staged + "/properties.txt", properties))
      tree = readIndex(staged + "/index.vlm");
    if (!tree) {
      *error = "the version's index cannot be read";
      removeTree(staged.c_str());
      return false;
    }
    // A set, so a content that several files share is fetched once.
    std::set<std::string> needed;
    collectContents(tree.get(), &needed);
    std::vector<std::string> written;
    for (const std::string &hex : needed) {
      Checksum checksum;
      if (!checksumFromHex(hex, &checksum)) continue;
      std::string path = contentPath(checksum);
      if (stat(path.c_str(), &st) == 0) continue;
      std::string part = root_ + "/tmp/fetched." + hex;
      Checksum got{0, 0};
      if (!fetch(checksum, part, error) || md5File(part.c_str(), &got) != 0 ||
          !checksumEquals(got, checksum)) {
        // Keeps the reason fetch gave; this text serves when error is still empty, as after a
        // digest that does not match.
        if (error->empty()) *error = "content " + hex + " did not arrive whole";
        unlink(part.c_str());
        removeTree(staged.c_str());
        return false;
      }
      // A content gets its final name only after its digest matched, and is made read-only before
      // the rename shows it.
      if (!makeDir(root_ + "/contents/" + hex.substr(0, 2)) || chmod(part.c_str(), 0444) != 0 ||
          rename(part.c_str(), path.c_str()) != 0) {
        *error = systemError("cannot store", path);
        unlink(part.c_str());
        removeTree(staged.c_str());
        return false;
      }
      written.push_back(path);
      (*fetched)++;
    }
    if (!platform::commitWrittenFiles(written, {root_ + "/contents"}) ||
        chmod(staged.c_str(), 0755) != 0 || rename(staged.c_str(), target.c_str()) != 0) {
      *error = systemError("cannot publish", target);
      removeTree(staged.c_str());
      return false;
    }
  }
  return makeCurrent(root_, currentPath(channel), dir, version, error);
}

}  // namespace vz::server
