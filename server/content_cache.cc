/*
 * Serves deltas and deflated contents from files named by checksum, making a missing one on
 * demand. A lookup is a plain stat of the final name; on a miss the bytes go to a staged file that
 * is renamed into place. There is no lock: two makers of the same entry each write their own
 * staged file, and the later rename replaces the earlier one whole. Deltas create the folders they
 * need, while deflated contents rely on makeCacheDirs having run first.
 */
#include "server/content_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "server/delta_encoder.h"
#include "util/checksum.h"

namespace vz::server {

namespace {

// An existing name counts as success, so the call can be repeated or race with another process
// making the same folder.
bool makeDir(const std::string &path) { return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

// Every level of path, from the top.
bool makeDirs(const std::string &path) {
  // Starts past a leading slash, which would otherwise give an empty first path. "/a/b" makes
  // "/a", then "/a/b" when no further slash is found.
  std::size_t at = 1;
  while (true) {
    at = path.find('/', at);
    if (!makeDir(path.substr(0, at))) return false;
    if (at == std::string::npos) return true;
    at++;
  }
}

// Writes the file at path through a staged file of cacheDir/tmp/ (named
// after stagedName) and a rename, so a reader finds it whole or not at all.
bool writeCacheFile(const std::string &cacheDir, const char *stagedName, const std::string &path,
                    const std::function<bool(int fd)> &write) {
  // mkstemp writes the real name over the X's, so this string is what rename and unlink must use
  // later. Staging inside cacheDir lets the rename stay on one filesystem, as it must.
  std::string staged = cacheDir + "/tmp/" + stagedName + ".XXXXXX";
  int fd = mkstemp(staged.data());
  if (fd < 0) return false;
  fchmod(fd, 0644);  // other transmitters on the same cache read it too
  bool ok = write(fd);
  // close comes first in the expression so that the descriptor is released even after a failed
  // write; its own error also counts, as a late write error may show only there.
  ok = close(fd) == 0 && ok;
  if (!ok || rename(staged.c_str(), path.c_str()) != 0) {
    unlink(staged.c_str());
    return false;
  }
  return true;
}

// Raw deflate of a file into another.
bool deflateFile(const std::string &from, int out) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  z_stream z{};
  // Negative window bits ask zlib for a bare stream with no header or checksum, using a 32 KiB
  // window.
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    close(in);
    return false;
  }
  std::vector<unsigned char> input(256 * 1024), output(256 * 1024);
  bool ok = true, done = false;
  while (ok && !done) {
    ssize_t n = read(in, input.data(), input.size());
    if (n < 0) {
      ok = false;
      break;
    }
    z.next_in = input.data();
    z.avail_in = static_cast<uInt>(n);
    // End of file switches to finishing, so an empty file still gets a valid end block.
    int flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = output.data();
      z.avail_out = static_cast<uInt>(output.size());
      int r = deflate(&z, flush);
      // Z_BUF_ERROR is let through: it only means no progress was possible, as when the last call
      // filled the output exactly and nothing was left.
      if (r == Z_STREAM_ERROR) ok = false;
      std::size_t have = output.size() - z.avail_out;
      if (have > 0 && write(out, output.data(), have) != static_cast<ssize_t>(have)) ok = false;
      if (r == Z_STREAM_END) done = true;
    } while (ok && z.avail_out == 0);
  }
  deflateEnd(&z);
  close(in);
  return ok;
}

// Only names present in both trees as the same kind are paired, so added, removed or retyped
// entries give nothing. minSize applies to the new size: with 1000, a file going from 5000 to 900
// bytes is left out, one going from 10 to 1000 is taken.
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

bool makeCacheDirs(const std::string &cacheDir) {
  return makeDirs(cacheDir + "/delta") && makeDirs(cacheDir + "/deflate") &&
         makeDirs(cacheDir + "/tmp");
}

std::string cachedDelta(const Store &store, const std::string &cacheDir, const Checksum &old,
                        const Checksum &now, bool *made) {
  // Cleared first so that a hit or a failure reports false.
  if (made != nullptr) *made = false;
  std::string path = cacheDir + "/delta/" + hexText(old) + "-" + hexText(now);
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return path;
  if (!makeDir(cacheDir) || !makeDir(cacheDir + "/delta") || !makeDir(cacheDir + "/tmp")) return "";
  bool written = writeCacheFile(cacheDir, "delta", path, [&](int fd) {
    std::string error;
    DeltaStats stats;
    return writeDelta(store.contentPath(old), store.contentPath(now), fd, &stats, &error);
  });
  if (!written) return "";
  if (made != nullptr) *made = true;
  return path;
}

std::string cachedDeflate(const Store &store, const std::string &cacheDir,
                          const Checksum &checksum) {
  std::string path = cacheDir + "/deflate/" + hexText(checksum);
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return path;
  bool written = writeCacheFile(cacheDir, "deflate", path, [&](int fd) {
    return deflateFile(store.contentPath(checksum), fd);
  });
  return written ? path : "";
}

int makeDeltasBetween(const Store &store, const std::string &channel, std::uint64_t from,
                      std::uint64_t to, std::int64_t minSize) {
  Tree before = store.loadTree(channel, from), after = store.loadTree(channel, to);
  if (!before || !after) return -1;
  std::vector<std::pair<Checksum, Checksum>> pairs;
  walkChanged(before.get(), after.get(), minSize, &pairs);
  int count = 0;
  for (const auto &[old, now] : pairs) {
    bool made = false;
    // Counts new files only; hits and failures add nothing. A pair found at two paths is counted
    // once, as the second call finds the file.
    if (!cachedDelta(store, defaultCacheDir(store), old, now, &made).empty() && made) count++;
  }
  return count;
}

}  // namespace vz::server
