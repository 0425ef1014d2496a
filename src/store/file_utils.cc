// The store's file and directory operations over the platform seam.
#include "store/file_utils.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "util/text.h"

namespace vz {

namespace {

constexpr const char kCaseRenameName[] = "~vlm~";

bool isSeparator(char c) { return c == '/' || c == platform::pathSeparator(); }

// Where the last component of path starts.
std::size_t lastComponentStart(const std::string &path) {
  // "a/b" gives 2 and "b" gives 0; after a trailing separator the result is the path's size, an
  // empty component.
  for (std::size_t i = path.size(); i > 0; --i) {
    if (isSeparator(path[i - 1])) return i;
  }
  return 0;
}

// Asks the file system whether the change about to be made may go ahead
// (a test's fault wrapper may refuse it); true when it may not.
bool changeFails() {
  return platform::fileSystem().beginChange() != platform::FileError::kNone;
}

std::string replaced(std::string_view text, char from, char to) {
  std::string copy(text);
  for (char &c : copy) {
    if (c == from) c = to;
  }
  return copy;
}

}  // namespace

int openRead(const char *path) {
  return platform::openDescriptor(path, platform::OpenMode::kRead);
}

int openWrite(const char *path) {
  // A link is refused, because opening would follow it and change the file it points to.
  if (changeFails() || platform::isLink(path)) return -1;
  return platform::openDescriptor(path, platform::OpenMode::kWrite);
}

int openUpdate(const char *path) {
  if (changeFails() || platform::isLink(path)) return -1;
  return platform::openDescriptor(path, platform::OpenMode::kUpdate);
}

int closeFile(int fd) { return platform::closeDescriptor(fd); }

std::int64_t tell(int fd) {
  return platform::seekDescriptor(fd, 0, platform::SeekFrom::kCurrent);
}

std::int64_t seekTo(int fd, std::int64_t offset) {
  return platform::seekDescriptor(fd, offset, platform::SeekFrom::kStart);
}

std::int64_t fileLength(int fd) { return platform::descriptorLength(fd); }

std::int64_t fileSize(const char *path) {
  int fd = openRead(path);
  if (fd < 0) return -1;
  std::int64_t length = fileLength(fd);
  closeFile(fd);
  return length;
}

int deleteFile(const char *path) {
  if (changeFails()) return -1;
  return platform::removeFile(path) ? 0 : -1;
}

int renameFile(const char *oldPath, const char *newPath) {
  if (changeFails()) return -1;
  // Paths that differ only in letter case may name the same file on a case-insensitive file
  // system, where a direct rename may not change the stored name. They go through a name aside
  // instead: "dir/Readme" becomes "dir/~vlm~", then "dir/README".
  if (!textEqualsNoCase(oldPath, newPath)) {
    return platform::renamePath(oldPath, newPath) ? 0 : -1;
  }
  std::string from(oldPath);
  std::string aside = from.substr(0, lastComponentStart(from)) + kCaseRenameName;
  if (!platform::renamePath(oldPath, aside.c_str())) return -1;
  if (platform::renamePath(aside.c_str(), newPath)) return 0;
  // Never leave the file under the temporary name.
  platform::renamePath(aside.c_str(), oldPath);
  return -1;
}

int pathExists(const char *path) {
  return platform::entryKind(path) != platform::EntryKind::kMissing ? 1 : 0;
}

int isDirectory(const char *path) { return platform::isDirectory(path) ? 1 : 0; }

int isLink(const char *path) { return platform::isLink(path) ? 1 : 0; }

int isReadable(const char *path) {
  return platform::hasReadPermission(path) ? 1 : 0;
}

int isWritable(const char *path) {
  return platform::hasWritePermission(path) ? 1 : 0;
}

namespace {

int setReadOnly(const char *path, bool readOnly) {
  platform::FileAttributes attributes;
  // The present attributes are read first so that the write below changes readOnly alone and keeps
  // archive and hidden.
  if (!platform::getAttributes(path, &attributes)) return -1;
  attributes.readOnly = readOnly;
  return platform::setAttributes(path, attributes) ? 0 : -1;
}

}  // namespace

int makeWritable(const char *path) {
  if (changeFails()) return -1;
  return platform::makeWritable(path) ? 0 : -1;
}

int makeReadOnly(const char *path) {
  if (changeFails() || platform::isLink(path)) return -1;
  return setReadOnly(path, true);
}

// Finds the outermost link on the way from root down to path, path itself included and root left
// out. With root "/a" and path "/a/b/c" it tests "/a/b", then "/a/b/c". Nullopt means that no
// level is a link or that path does not lie below root; "/ab" is not below "/a".
std::optional<std::string> linkBelow(std::string_view root, std::string_view path) {
  if (path.size() <= root.size() || path.substr(0, root.size()) != root ||
      !isSeparator(path[root.size()])) {
    return std::nullopt;
  }
  for (std::size_t i = root.size() + 1; i <= path.size(); ++i) {
    if (i < path.size() && !isSeparator(path[i])) continue;
    std::string level(path.substr(0, i));
    if (platform::isLink(level.c_str())) return level;
  }
  return std::nullopt;
}

int nameMatchesCase(const char *path) {
  std::string stored;
  if (!platform::storedName(path, &stored)) return 0;
  std::string asked(path);
  return asked.compare(lastComponentStart(asked), std::string::npos, stored) ==
                 0
             ? 1
             : 0;
}

std::optional<std::string> actualName(const char *path) {
  std::string stored;
  if (!platform::storedName(path, &stored)) return std::nullopt;
  return stored;
}

// Gives the whole content or nothing: an empty file yields an empty string, a failure nullopt. The
// length is taken once, so bytes appended while reading are left out.
std::optional<std::string> readWholeFile(const char *path) {
  int fd = openRead(path);
  if (fd < 0) return std::nullopt;
  std::int64_t size = fileLength(fd);
  // The bytes must fit a 32-bit address space.
  if (size < 0 || size > 0x7FFFFFFF) {
    closeFile(fd);
    return std::nullopt;
  }
  // A 32-bit text holds less than 2 GiB (std::string's max_size), and the
  // memory may not be there: such a file cannot be read, as any other.
  std::optional<std::string> bytes;
  // A throw from emplace leaves bytes without a value, which the test below turns into nullopt
  // after closing fd.
  try {
    bytes.emplace(static_cast<std::size_t>(size), '\0');
  } catch (const std::length_error &) {
  } catch (const std::bad_alloc &) {
  }
  if (!bytes) {
    closeFile(fd);
    return std::nullopt;
  }
  std::size_t got = 0;
  while (got < bytes->size()) {
    std::size_t chunk = std::min<std::size_t>(bytes->size() - got, 0x100000);
    int count = platform::readDescriptor(fd, bytes->data() + got, static_cast<int>(chunk));
    // Zero means the file ended before its measured length; the partial content is dropped rather
    // than returned.
    if (count <= 0) {
      bytes.reset();
      break;
    }
    got += static_cast<std::size_t>(count);
  }
  closeFile(fd);
  return bytes;
}

int getFileMode(const char *path, std::uint32_t *mode) {
  platform::FileAttributes attributes;
  if (!platform::getAttributes(path, &attributes)) return -1;
  // setFileMode does not look at kModePresent, so a mode read here can be passed back as it is.
  std::uint32_t bits = kModePresent;
  if (!attributes.readOnly) bits |= kModeWritable;
  if (attributes.archive) bits |= kModeArchive;
  if (attributes.hidden) bits |= kModeHidden;
  *mode = bits;
  return 0;
}

int setFileMode(const char *path, std::uint32_t mode) {
  if (changeFails() || platform::isLink(path)) return -1;
  platform::FileAttributes attributes;
  // The attribute is the inverse of the mode bit: mode 0 makes the file read-only, with archive
  // and hidden cleared.
  attributes.readOnly = (mode & kModeWritable) == 0;
  attributes.archive = (mode & kModeArchive) != 0;
  attributes.hidden = (mode & kModeHidden) != 0;
  return platform::setAttributes(path, attributes) ? 0 : -1;
}

std::string toBackslashes(std::string_view text) {
  return replaced(text, '/', '\\');
}

std::string toPlatformPath(std::string_view text) {
  return replaced(text, '/', platform::pathSeparator());
}

int makeDirectory(const char *path) {
  if (changeFails()) return -1;
  platform::EntryKind kind = platform::entryKind(path);
  // Even a link to a directory fails, while an existing directory is success, so the call can be
  // repeated.
  if (kind == platform::EntryKind::kLink) return -1;
  if (kind == platform::EntryKind::kDirectory) return 0;
  return platform::makeDirectory(path) ? 0 : -1;
}

// Creates the missing levels of relative under base, which must already exist. Runs of separators
// count as one: base "/r" with "a//b/" gives "/r/a", then "/r/a/b". An empty relative succeeds
// without creating anything. Levels made before a failure stay.
int makeDirectories(const char *base, const char *relative) {
  if (changeFails()) return -1;
  if (!platform::isDirectory(base)) return -1;
  std::string directory(base);
  const char *rest = relative;
  while (*rest != '\0') {
    while (isSeparator(*rest)) ++rest;
    if (*rest == '\0') break;
    const char *end = rest;
    while (*end != '\0' && !isSeparator(*end)) ++end;
    directory += platform::pathSeparator();
    directory.append(rest, end);
    platform::EntryKind kind = platform::entryKind(directory.c_str());
    // Tested at each level, so that the walk does not go on through a link found below base.
    if (kind == platform::EntryKind::kLink) return -1;
    if (kind != platform::EntryKind::kDirectory &&
        !platform::makeDirectory(directory.c_str())) {
      return -1;
    }
    rest = end;
  }
  return 0;
}

std::optional<std::vector<std::string>> listDirectory(const char *path) {
  std::vector<std::string> names;
  if (!platform::isDirectory(path) || !platform::listNames(path, &names)) {
    return std::nullopt;
  }
  return names;
}

namespace {

// Deletes depth first, without asking changeFails, which removeTree does once for the whole tree.
int removeTreeNow(const char *path) {
  // A link goes, never what it points to.
  if (platform::isLink(path)) {
    // Platforms differ on whether a link to a directory is removed as a file or as a directory, so
    // both are tried.
    if (platform::removeFile(path) || platform::removeDirectory(path)) return 0;
    return -1;
  }
  if (!platform::isDirectory(path)) {
    // Some platforms refuse to delete a read-only file. The result is ignored, as removeFile
    // decides the outcome.
    setReadOnly(path, false);
    return platform::removeFile(path) ? 0 : -1;
  }
  std::string prefix = std::string(path) + platform::pathSeparator();
  // Failures inside are not collected, and a directory that cannot be listed counts as empty:
  // whatever remains keeps the directory from being removed, which the last test reports.
  for (const std::string &name : listDirectory(path).value_or(std::vector<std::string>{})) {
    removeTreeNow((prefix + name).c_str());
  }
  platform::removeDirectory(path);
  return platform::isDirectory(path) ? -1 : 0;
}

}  // namespace

int removeTree(const char *path) {
  if (changeFails()) return -1;
  return removeTreeNow(path);
}

std::string temporaryPathFor(const char *path) {
  std::string temporary(path);
  std::size_t name = lastComponentStart(temporary);
  // A dot starts an extension only inside the last component and past its first character:
  // "d/a.txt" gives "d/a.tmp", "d.x/a" gives "d.x/a.tmp" and ".cfg" gives ".cfg.tmp".
  std::size_t dot = temporary.rfind('.');
  if (dot != std::string::npos && dot > name) temporary.resize(dot);
  return temporary + ".tmp";
}

int replaceFile(const char *from, const char *to) {
  if (changeFails()) return -1;
  return platform::replacePath(from, to) ? 0 : -1;
}

}  // namespace vz
