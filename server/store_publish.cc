// Publishing a directory: every regular file is copied into the contents
// while it is digested, the version is built under tmp/ and renamed into
// versions/ whole, and then the current pointer moves.
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "io/digest_stream.h"
#include "io/io_handle.h"
#include "platform/files.h"
#include "server/store_internal.h"
#include "store/file_utils.h"
#include "store/index_file.h"
#include "util/checksum.h"

namespace vz::server {

namespace {

// Turns a directory into the next version of a channel. publish holds the writers' lock while a
// Publisher walks the source, puts each new content in place and grows one tree, which the
// caller's hook may still extend. The tree is then written as an index under tmp/ and read back
// for its checksums, the properties are written beside it, the new contents are committed, and the
// folder is renamed into versions/. The current pointer moves last, so a failure on the way leaves
// it where it was.
constexpr std::size_t kCopyBlock = 256 * 1024;

// The walk of a publish: copies every regular file into the store and
// builds the version's tree.
class Publisher {
 public:
  Publisher(const Store &store, PublishResult *result)
      : store_(store), result_(result) {}

  // Goes depth first with one tree for all levels: tree points at the caller's root, and each
  // insert stores the root that treeInsert returns. After a failure the tree holds what was added
  // so far and still belongs to the caller.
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
      // lstat does not follow links, so a link shows as a link and lands in skipped, not as the
      // file or directory it points to.
      if (lstat(path.c_str(), &st) != 0) {
        *error = systemError("cannot read", path);
        return false;
      }
      if (inChannel.size() > kMaxPublishedPath) {
        *error = "channel path too long (" + std::to_string(kMaxPublishedPath) +
                 " bytes at most): " + inChannel;
        return false;
      }
      // The directory goes in before its entries, so an empty one is published too.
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
    // storeContent makes its own copy of the staged file, so bytes from memory get the same
    // digesting and reuse as a file of the source, and staged is removed either way.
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
    // Staged under tmp/ because the content's final name is known only once the last byte is
    // digested.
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
    // The bytes digested so far, checked before each write: 2147483647 in all still pass, one more
    // is refused.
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
    // The checksum is taken before the stream is closed, but a failing close still rejects the
    // copy, so nothing is moved until both are done.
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
    // Same checksum, same name: equal files in the source, or one kept from an earlier version,
    // share one stored copy, and newContents does not grow.
    if (stat(target.c_str(), &st) == 0) {
      unlink(staged.c_str());  // written once: the stored copy stays
      return true;
    }
    // Contents are spread over folders named by their first two hex digits: one starting with ab12
    // goes under contents/ab, made on first use.
    std::string hex = hexText(*checksum);
    if (!makeDir(store_.root() + "/contents/" + hex.substr(0, 2)) ||
        chmod(staged.c_str(), 0444) != 0 || rename(staged.c_str(), target.c_str()) != 0) {
      *error = systemError("cannot store", target);
      unlink(staged.c_str());
      return false;
    }
    // Lists just the contents that are new in this run; publish has them committed before the
    // version appears.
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

std::string propertiesText(const Properties &properties) {
  std::string text;
  for (const auto &[key, value] : properties) text += key + "=" + value + "\n";
  return text;
}

}  // namespace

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
  // The walk works on a bare pointer to the root; built takes it back before walked is tested, so
  // a failed walk frees the tree too.
  IndexNode *tree = built.release();
  bool walked = publisher.walk(source, "", &tree, error);
  built.reset(tree);
  if (!walked) return false;
  if (beforeWrite) {
    // Files added through the hook can raise newContents but not the files and bytes of the
    // result, which walk alone counts.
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
  // Under the lock no other writer can take the same number. With versions 1, 2 and 5 there, the
  // next is 6: gaps are not filled.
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
  // These assignments come after the copy, so they replace a property of the same name that the
  // caller passed.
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
  // mkdtemp makes the folder for its owner alone, so it is opened to other readers before the
  // rename shows it under versions/.
  if (chmod(staged.c_str(), 0755) != 0 || rename(staged.c_str(), target.c_str()) != 0) {
    *error = systemError("cannot publish", target);
    removeTree(staged.c_str());
    return false;
  }
  // If this fails, the new version stays in versions/ although publish returns false.
  return makeCurrent(root_, currentPath(channel), dir, result->version, error);
}

}  // namespace vz::server
