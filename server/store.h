// The content store that publishing writes and the transmitter serves from.
//
//   ROOT/contents/XY/<32 hex digits>   one file per content, named by its MD5
//                                      (XY: its first two digits); written
//                                      once, read-only, never changed
//   ROOT/channels/<channel>/versions/<N>/index.vlm        the version's tree
//   ROOT/channels/<channel>/versions/<N>/properties.txt   key=value lines
//   ROOT/channels/<channel>/current    the text "N\n": the served version
//   ROOT/tmp/                          staging; anything here is unfinished
//   ROOT/lock                          writers (publish, prune) hold it
//
// <channel> is the channel path with every byte other than A-Z a-z 0-9 - _ .
// written as %XX ('/' too), so one directory per channel.
//
// Atomicity: contents are in place (and on disk) before an index names
// them; a version directory is built under tmp/ and renamed into versions/
// whole; "current" is replaced by a rename. A reader that follows current
// therefore sees a whole version or the one before it. Versions are never
// changed; prune removes whole versions (never the current one) and then
// the contents that no remaining version names.
//
// Threads: a Store is plain data; writers serialise through ROOT/lock, so
// publish and prune may run from several processes at once.
#ifndef VEZURU_SERVER_STORE_H
#define VEZURU_SERVER_STORE_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "store/index_tree.h"

namespace vz::server {

using Tree = UniqueTree;

// The longest channel path of a published file: what a client takes from a
// listing (a directory prefix and a name).
constexpr std::size_t kMaxPublishedPath = 259;

// What publish reports.
struct PublishResult {
  std::uint64_t version = 0;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t newContents = 0;  // contents that were not stored before
  std::vector<std::string> skipped;  // paths left out (links, other kinds)
};

// Puts bytes as a content of the store at a channel path of the version
// being published (replacing what the directory had there).
using AddFile = std::function<bool(const std::string &path, const std::string &bytes,
                                   std::string *error)>;
// Runs once the directory is in the version's tree, before the version is
// written: a signer adds its files here. tree stays valid as files are
// added, and shows them.
using BeforeWrite = std::function<bool(const IndexNode *tree, const AddFile &addFile,
                                       std::string *error)>;

// Every property of a version, in key order.
using Properties = std::map<std::string, std::string>;

// The property keys that publish writes.
constexpr const char *kPropertyRoot = "root";          // hex of the root checksum
constexpr const char *kPropertyRootV12 = "root.v12";   // the same for version-12 clients
constexpr const char *kPropertyFiles = "files";
constexpr const char *kPropertyBytes = "bytes";
constexpr const char *kPropertyPublished = "published";  // ms since 1970

class Store {
 public:
  explicit Store(std::string root);

  const std::string &root() const { return root_; }
  // The file that holds a content (whether or not it exists).
  std::string contentPath(const Checksum &checksum) const;

  // true when the channel path is one publish takes: components separated by
  // '/', none empty, "." or "..", at most kMaxChannelPath bytes, no NUL.
  static bool validChannel(const std::string &channel);

  // Makes the directory source the next version of channel and makes it
  // current. properties are stored with the version (publish's own keys
  // win). false with *error set when nothing was published.
  bool publish(const std::string &channel, const std::string &source,
               const Properties &properties, PublishResult *result,
               std::string *error, const BeforeWrite &beforeWrite = nullptr);

  // Removes every version of channel but the newest keep ones (at least
  // the current one stays), then every content that no version of any
  // channel names. The versions removed in *removed, the contents in
  // *contentsRemoved.
  bool prune(const std::string &channel, unsigned keep,
             std::vector<std::uint64_t> *removed,
             std::uint64_t *contentsRemoved, std::string *error);

  // Copies a version of another store into this one, under the same number
  // (a mirror): index and properties are the other store's files; fetch
  // writes the content of a checksum to a file path (false when it cannot).
  // Every fetched content is checked against its checksum before it is
  // stored; contents already here are not fetched. The version becomes
  // current once it and its contents are on disk. A version already here
  // is taken as it is (versions never change). false with *error.
  using FetchContent = std::function<bool(const Checksum &checksum, const std::string &path,
                                          std::string *error)>;
  bool importVersion(const std::string &channel, std::uint64_t version,
                     const std::string &index, const std::string &properties,
                     const FetchContent &fetch, std::uint64_t *fetched, std::string *error);

  // Channel paths with at least one version, sorted.
  std::vector<std::string> channels() const;
  // The versions of channel, ascending; empty when it has none.
  std::vector<std::uint64_t> versions(const std::string &channel) const;
  // The current version of channel; false when it has none.
  bool current(const std::string &channel, std::uint64_t *version) const;
  // The version's tree with its directory checksums set, or null.
  Tree loadTree(const std::string &channel, std::uint64_t version) const;
  bool loadProperties(const std::string &channel, std::uint64_t version,
                      Properties *properties) const;

  // The files of the store layout, for the transmitter's change checks.
  std::string channelDir(const std::string &channel) const;
  std::string currentPath(const std::string &channel) const;
  std::string versionDir(const std::string &channel, std::uint64_t version) const;

 private:
  std::string root_;
};

// The tree as a client of protocol version 12 holds it: version 12 carries
// no mode, so every file has mode 3 (0x23 when excluded). A new tree with
// its directory checksums computed again.
Tree versionTwelveView(const IndexNode *tree);

// The channel path of a directory name under channels/, and back.
std::string encodeChannelName(const std::string &channel);
bool decodeChannelName(const std::string &name, std::string *channel);

// The checksum from the 32 hex digits that hexText makes (false for
// anything else).
bool checksumFromHex(const std::string &hex, Checksum *checksum);

}  // namespace vz::server

#endif
