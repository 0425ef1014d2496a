// The content store: publish (copy and digest, then the version, then the
// current pointer), prune, and the readers the transmitter uses.
#include "server/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <utility>

#include "io/digest_stream.h"
#include "io/io_handle.h"
#include "platform/files.h"
#include "store/file_utils.h"
#include "store/file_digest.h"
#include "store/index_file.h"
#include "util/checksum.h"

namespace vz::server {

namespace {

constexpr std::size_t kCopyBlock = 256 * 1024;

std::string systemError(const std::string &what, const std::string &path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// Names of a directory's entries (not "." and ".."), in byte order.
bool sortedNames(const std::string &dir, std::vector<std::string> *names) {
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return false;
  while (dirent *e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names->push_back(e->d_name);
  }
  closedir(d);
  std::sort(names->begin(), names->end());
  return true;
}

bool makeDir(const std::string &path) {
  return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

bool writeText(const std::string &path, const std::string &text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = fsync(fd) == 0 && ok;
  return close(fd) == 0 && ok;
}

bool readText(const std::string &path, std::string *text) {
  std::optional<std::string> bytes = readWholeFile(path.c_str());
  if (!bytes) return false;
  *text = std::move(*bytes);
  return true;
}

bool parseNumber(const std::string &text, std::uint64_t *value) {
  if (text.empty() || text.size() > 18) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  *value = v;
  return true;
}

// An exclusive hold on ROOT/lock for the life of the object.
class WriterLock {
 public:
  explicit WriterLock(const std::string &root) {
    fd_ = open((root + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~WriterLock() {
    if (fd_ >= 0) close(fd_);  // releases the lock
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The store's folders, then the writers' lock on them; null (with error
// set) when either fails.
std::unique_ptr<WriterLock> lockForWriting(const std::string &root, std::string *error) {
  for (const char *sub : {"", "/contents", "/channels", "/tmp"}) {
    if (!makeDir(root + sub)) {
      *error = systemError("cannot make", root + sub);
      return nullptr;
    }
  }
  auto lock = std::make_unique<WriterLock>(root);
  if (!lock->held()) {
    *error = systemError("cannot lock", root + "/lock");
    return nullptr;
  }
  return lock;
}

// Points current (of the channel in channelDir) at version, in one rename.
bool makeCurrent(const std::string &root, const std::string &current,
                 const std::string &channelDir, std::uint64_t version, std::string *error) {
  std::string pointer = root + "/tmp/current." + std::to_string(getpid());
  if (!writeText(pointer, std::to_string(version) + "\n") ||
      rename(pointer.c_str(), current.c_str()) != 0) {
    *error = systemError("cannot make current", current);
    unlink(pointer.c_str());
    return false;
  }
  platform::commitWrittenFiles({}, {channelDir});
  return true;
}

// The walk of a publish: copies every regular file into the store and
// builds the version's tree.
class Publisher {
 public:
  Publisher(const Store &store, PublishResult *result)
      : store_(store), result_(result) {}

  bool walk(const std::string &dir, const std::string &channelPath,
            IndexNode **tree, std::string *error) {
    std::vector<std::string> names;
    if (!sortedNames(dir, &names)) {
      *error = systemError("cannot list", dir);
      return false;
    }
    for (const std::string &name : names) {
      std::string path = dir + "/" + name;
      std::string inChannel = channelPath.empty() ? name : channelPath + "/" + name;
      struct stat st;
      if (lstat(path.c_str(), &st) != 0) {
        *error = systemError("cannot read", path);
        return false;
      }
      if (inChannel.size() > kMaxPublishedPath) {
        *error = "channel path too long (" + std::to_string(kMaxPublishedPath) +
                 " bytes at most): " + inChannel;
        return false;
      }
      if (S_ISDIR(st.st_mode)) {
        *tree = treeInsert(*tree, inChannel.c_str(), treeNewDirectory(nullptr, 0));
        if (!walk(path, inChannel, tree, error)) return false;
      } else if (S_ISREG(st.st_mode)) {
        Checksum checksum;
        if (!storeContent(path, &checksum, error)) return false;
        std::uint32_t mode = 0;
        if (getFileMode(path.c_str(), &mode) != 0) mode = kModePresent | kModeWritable;
        *tree = treeInsert(*tree, inChannel.c_str(),
                           treeNewFile(checksum, mode, st.st_size, 0));
        result_->files++;
        result_->bytes += static_cast<std::uint64_t>(st.st_size);
      } else {
        // A link could reach outside the directory, and devices or pipes
        // are no content: only what is really in the directory is published.
        result_->skipped.push_back(inChannel);
      }
    }
    return true;
  }

  const std::vector<std::string> &written() const { return written_; }

  // Stores bytes as a content (through a file under tmp/).
  bool storeBytes(const std::string &bytes, Checksum *checksum, std::string *error) {
    std::string staged = store_.root() + "/tmp/added.XXXXXX";
    int fd = mkstemp(staged.data());
    if (fd < 0) {
      *error = systemError("cannot create", staged);
      return false;
    }
    bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ok = close(fd) == 0 && ok;
    ok = ok && storeContent(staged, checksum, error);
    unlink(staged.c_str());
    return ok;
  }

 private:
  // Copies the file into tmp/ while digesting it, then moves it to its
  // place unless that content is stored already.
  bool storeContent(const std::string &path, Checksum *checksum, std::string *error) {
    int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
      *error = systemError("cannot open", path);
      return false;
    }
    std::string staged = store_.root() + "/tmp/content.XXXXXX";
    int out = mkstemp(staged.data());
    if (out < 0) {
      *error = systemError("cannot create", staged);
      close(in);
      return false;
    }
    DigestStream *digest = digestNew(ioOpenFile(out));
    std::vector<unsigned char> block(kCopyBlock);
    bool ok = digest != nullptr;
    std::uint64_t total = 0;
    while (ok) {
      ssize_t n = read(in, block.data(), block.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *error = systemError("cannot read", path);
        ok = false;
      } else if (n == 0) {
        break;
      } else if (total + static_cast<std::uint64_t>(n) > 0x7FFFFFFFu) {
        *error = "file too large (2 GiB at most): " + path;
        ok = false;
      } else if (digestWrite(digest, block.data(), static_cast<int>(n)) != n) {
        *error = systemError("cannot write", staged);
        ok = false;
      } else {
        total += static_cast<std::uint64_t>(n);
      }
    }
    close(in);
    if (ok) *checksum = digestFinish(digest);
    if (digestClose(digest) != 0 && ok) {
      *error = systemError("cannot write", staged);
      ok = false;
    }
    if (!ok) {
      unlink(staged.c_str());
      return false;
    }
    std::string target = store_.contentPath(*checksum);
    struct stat st;
    if (stat(target.c_str(), &st) == 0) {
      unlink(staged.c_str());  // written once: the stored copy stays
      return true;
    }
    std::string hex = hexText(*checksum);
    if (!makeDir(store_.root() + "/contents/" + hex.substr(0, 2)) ||
        chmod(staged.c_str(), 0444) != 0 || rename(staged.c_str(), target.c_str()) != 0) {
      *error = systemError("cannot store", target);
      unlink(staged.c_str());
      return false;
    }
    written_.push_back(target);
    result_->newContents++;
    return true;
  }

  const Store &store_;
  PublishResult *result_;
  std::vector<std::string> written_;
};

bool writeIndex(const std::string &path, const IndexNode *tree) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0444);
  if (fd < 0) return false;
  IoHandle *out = ioOpenFile(fd);
  bool ok = out != nullptr && indexWrite(tree, out) == 0 && fsync(fd) == 0;
  ioClose(out);
  return ok;
}

Tree readIndex(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  IoHandle *in = ioOpenFile(fd);
  Tree tree(in != nullptr ? indexRead(in) : nullptr);
  ioClose(in);
  if (tree) treeRefreshChecksums(tree.get());
  return tree;
}

std::string propertiesText(const Properties &properties) {
  std::string text;
  for (const auto &[key, value] : properties) text += key + "=" + value + "\n";
  return text;
}

void parseProperties(const std::string &text, Properties *properties) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    std::size_t eq = line.find('=');
    if (eq != std::string::npos) (*properties)[line.substr(0, eq)] = line.substr(eq + 1);
    start = end + 1;
  }
}

void collectContents(const IndexNode *node, std::set<std::string> *hexes) {
  if (!treeIsDirectory(node)) {
    hexes->insert(hexText(node->checksum));
    return;
  }
  for (int i = 0; i < node->childCount; i++) collectContents(node->children[i], hexes);
}

void resetForTwelve(IndexNode *node) {
  if (!treeIsDirectory(node)) {
    node->mode = (node->mode & kNodeExcluded) ? 0x23 : 3;
    return;
  }
  node->checksum = Checksum{0, 0};
  for (int i = 0; i < node->childCount; i++) resetForTwelve(node->children[i]);
}

}  // namespace

Store::Store(std::string root) : root_(std::move(root)) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

std::string Store::contentPath(const Checksum &checksum) const {
  std::string hex = hexText(checksum);
  return root_ + "/contents/" + hex.substr(0, 2) + "/" + hex;
}

bool Store::validChannel(const std::string &channel) {
  if (channel.empty() || channel.size() > static_cast<std::size_t>(kMaxChannelPath) ||
      channel.find('\0') != std::string::npos)
    return false;
  std::size_t start = 0;
  while (true) {
    std::size_t end = channel.find('/', start);
    std::string part = channel.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

std::string Store::channelDir(const std::string &channel) const {
  return root_ + "/channels/" + encodeChannelName(channel);
}
std::string Store::currentPath(const std::string &channel) const {
  return channelDir(channel) + "/current";
}
std::string Store::versionDir(const std::string &channel, std::uint64_t version) const {
  return channelDir(channel) + "/versions/" + std::to_string(version);
}

bool Store::publish(const std::string &channel, const std::string &source,
                    const Properties &properties, PublishResult *result,
                    std::string *error, const BeforeWrite &beforeWrite) {
  if (!validChannel(channel)) {
    *error = "not a channel path: \"" + channel + "\"";
    return false;
  }
  struct stat st;
  if (stat(source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = "not a directory: " + source;
    return false;
  }
  std::unique_ptr<WriterLock> lock = lockForWriting(root_, error);
  if (!lock) return false;
  *result = PublishResult();
  Publisher publisher(*this, result);
  Tree built(treeNewDirectory(nullptr, 0));
  IndexNode *tree = built.release();
  bool walked = publisher.walk(source, "", &tree, error);
  built.reset(tree);
  if (!walked) return false;
  if (beforeWrite) {
    AddFile addFile = [&](const std::string &path, const std::string &bytes, std::string *why) {
      Checksum checksum;
      if (!publisher.storeBytes(bytes, &checksum, why)) return false;
      treeInsert(built, path.c_str(),
                 treeNewFile(checksum, kModePresent | kModeWritable,
                             static_cast<std::int64_t>(bytes.size()), 0));
      return true;
    };
    if (!beforeWrite(built.get(), addFile, error)) return false;
  }

  std::string dir = channelDir(channel);
  if (!makeDir(dir) || !makeDir(dir + "/versions")) {
    *error = systemError("cannot make", dir + "/versions");
    return false;
  }
  std::vector<std::uint64_t> existing = versions(channel);
  result->version = existing.empty() ? 1 : existing.back() + 1;

  std::string staged = root_ + "/tmp/version.XXXXXX";
  if (mkdtemp(staged.data()) == nullptr) {
    *error = systemError("cannot make", staged);
    return false;
  }
  std::string index = staged + "/index.vlm";
  // The checksums a client computes come from a tree read from an index
  // file, so they are taken from the file just written.
  Tree stored;
  if (writeIndex(index, built.get())) stored = readIndex(index);
  if (!stored) {
    *error = systemError("cannot write", index);
    removeTree(staged.c_str());
    return false;
  }
  Properties all = properties;
  all[kPropertyRoot] = hexText(stored->checksum);
  all[kPropertyRootV12] = hexText(versionTwelveView(stored.get())->checksum);
  all[kPropertyFiles] = std::to_string(result->files);
  all[kPropertyBytes] = std::to_string(result->bytes);
  all[kPropertyPublished] = std::to_string(nowMillis());
  all["version"] = std::to_string(result->version);
  if (!writeText(staged + "/properties.txt", propertiesText(all))) {
    *error = systemError("cannot write", staged + "/properties.txt");
    removeTree(staged.c_str());
    return false;
  }
  // Every content the version names is on disk before the version is.
  if (!platform::commitWrittenFiles(publisher.written(), {root_ + "/contents"})) {
    *error = systemError("cannot sync", root_ + "/contents");
    removeTree(staged.c_str());
    return false;
  }
  std::string target = versionDir(channel, result->version);
  if (chmod(staged.c_str(), 0755) != 0 || rename(staged.c_str(), target.c_str()) != 0) {
    *error = systemError("cannot publish", target);
    removeTree(staged.c_str());
    return false;
  }
  return makeCurrent(root_, currentPath(channel), dir, result->version, error);
}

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
        if (error->empty()) *error = "content " + hex + " did not arrive whole";
        unlink(part.c_str());
        removeTree(staged.c_str());
        return false;
      }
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

std::vector<std::string> Store::channels() const {
  std::vector<std::string> names, out;
  sortedNames(root_ + "/channels", &names);
  for (const std::string &name : names) {
    std::string channel;
    std::uint64_t v;
    if (decodeChannelName(name, &channel) && current(channel, &v)) out.push_back(channel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::uint64_t> Store::versions(const std::string &channel) const {
  std::vector<std::string> names;
  std::vector<std::uint64_t> out;
  sortedNames(channelDir(channel) + "/versions", &names);
  for (const std::string &name : names) {
    std::uint64_t v;
    if (parseNumber(name, &v)) out.push_back(v);
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool Store::current(const std::string &channel, std::uint64_t *version) const {
  std::string text;
  if (!readText(currentPath(channel), &text)) return false;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return parseNumber(text, version);
}

Tree Store::loadTree(const std::string &channel, std::uint64_t version) const {
  return readIndex(versionDir(channel, version) + "/index.vlm");
}

bool Store::loadProperties(const std::string &channel, std::uint64_t version,
                           Properties *properties) const {
  std::string text;
  if (!readText(versionDir(channel, version) + "/properties.txt", &text)) return false;
  parseProperties(text, properties);
  return true;
}

Tree versionTwelveView(const IndexNode *tree) {
  Tree copy(treeCopy(tree, 0));
  resetForTwelve(copy.get());
  treeRefreshChecksums(copy.get());
  return copy;
}

std::string encodeChannelName(const std::string &channel) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : channel) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

namespace {
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

bool decodeChannelName(const std::string &name, std::string *channel) {
  channel->clear();
  for (std::size_t i = 0; i < name.size(); i++) {
    if (name[i] != '%') {
      channel->push_back(name[i]);
      continue;
    }
    if (i + 2 >= name.size()) return false;
    int high = hexValue(name[i + 1]), low = hexValue(name[i + 2]);
    if (high < 0 || low < 0) return false;
    channel->push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return Store::validChannel(*channel);
}

bool checksumFromHex(const std::string &hex, Checksum *checksum) {
  if (hex.size() != 2 * kMd5DigestSize) return false;
  unsigned char digest[kMd5DigestSize];
  for (std::size_t i = 0; i < kMd5DigestSize; i++) {
    int high = hexValue(hex[2 * i]), low = hexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    digest[i] = static_cast<unsigned char>(high * 16 + low);
  }
  *checksum = checksumOfDigest(digest);
  return true;
}

}  // namespace vz::server
