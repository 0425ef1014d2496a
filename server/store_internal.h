// What the store's own files share (store.cc reads, store_writing.cc,
// store_publish.cc, store_mirror.cc and store_prune.cc write); nothing
// outside the store includes it.
#ifndef VEZURU_SERVER_STORE_INTERNAL_H
#define VEZURU_SERVER_STORE_INTERNAL_H

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "server/store.h"

namespace vz::server {

inline std::string systemError(const std::string &what, const std::string &path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// One level; a directory (or anything else) already there will do.
inline bool makeDir(const std::string &path) {
  return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

// store.cc: the readers the writers use too.
// Names of a directory's entries (not "." and ".."), in byte order.
bool sortedNames(const std::string &dir, std::vector<std::string> *names);
// The index file's tree with its directory checksums set, or null.
Tree readIndex(const std::string &path);
// The hex names of every content the tree names.
void collectContents(const IndexNode *node, std::set<std::string> *hexes);

// store_writing.cc: what every writer does.
// An exclusive hold on ROOT/lock for the life of the object.
class WriterLock {
 public:
  explicit WriterLock(const std::string &root);
  ~WriterLock();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The store's folders, then the writers' lock on them; null (with error
// set) when either fails.
std::unique_ptr<WriterLock> lockForWriting(const std::string &root, std::string *error);
// The text as the whole file at path, on disk when this returns true.
bool writeText(const std::string &path, const std::string &text);
// Points current (of the channel in channelDir) at version, in one rename.
bool makeCurrent(const std::string &root, const std::string &current,
                 const std::string &channelDir, std::uint64_t version, std::string *error);

}  // namespace vz::server

#endif
