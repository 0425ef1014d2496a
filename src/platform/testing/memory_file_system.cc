/*
 * Keeps a tree of files and directories in memory and serves as the process's file system from
 * construction to destruction. Path calls resolve their path through locate() to a parent, a name
 * and a node; descriptor calls look up an entry of open_, which holds a node and its own position.
 * Nodes are shared by pointer, so a file taken out of the tree lives on while a descriptor has it
 * open. One non-recursive mutex, lock_, guards all of this: the public calls take it, and
 * locate(), noteChange() and descriptor() expect it to be held.
 */
#include "platform/testing/memory_file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace vz::platform {

namespace {

// The components of path, "." dropped and ".." taking one back.
std::vector<std::string> componentsOf(const char *path) {
  std::vector<std::string> components;
  std::string current;
  // The loop also handles the terminator as a separator, so the last component is stored like the
  // others. "a//b/./../c" gives a and c: the empty part and "." are skipped, and ".." takes b
  // back.
  for (const char *c = path;; ++c) {
    if (*c != '\0' && *c != '/' && *c != '\\') {
      current += *c;
      continue;
    }
    if (current == "..") {
      // At the root ".." has nothing to take back, so "/../x" is just x.
      if (!components.empty()) components.pop_back();
    } else if (!current.empty() && current != ".") {
      components.push_back(current);
    }
    current.clear();
    if (*c == '\0') break;
  }
  return components;
}

}  // namespace

MemoryFileSystem::MemoryFileSystem() : root_(std::make_shared<Node>()) {
  // The root has to be a directory before the object goes into place and can be called.
  root_->directory = true;
  replaced_ = replaceFileSystem(this);
}

MemoryFileSystem::~MemoryFileSystem() { replaceFileSystem(replaced_); }

// Callers tell four cases apart: node and parent set, the path exists; parent only, it is missing
// but could be created; node only, it is the root; neither, a component on the way is missing or
// is a file.
MemoryFileSystem::Place MemoryFileSystem::locate(const char *path) {
  Place place;
  std::vector<std::string> components = componentsOf(path);
  if (components.empty()) {
    place.node = root_;
    return place;
  }
  Node *directory = root_.get();
  // Walks all but the last component: for "/a/b/c" it goes through a and b and leaves c to the
  // lookup below.
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    auto next = directory->children.find(components[i]);
    if (next == directory->children.end() || !next->second->directory) return place;
    directory = next->second.get();
  }
  place.parent = directory;
  place.name = components.back();
  auto found = directory->children.find(place.name);
  if (found != directory->children.end()) place.node = found->second;
  return place;
}

// An empty function turns the reports off.
void MemoryFileSystem::watchChanges(std::function<void(const std::string &path)> watcher) {
  std::lock_guard<std::mutex> hold(lock_);
  watcher_ = std::move(watcher);
}

// Called before the change is checked, so the watcher also hears of changes that then fail. It
// runs with lock_ held and must not call back into this file system, which would deadlock. It gets
// the path in one form: "\a\.\b" arrives as "/a/b".
void MemoryFileSystem::noteChange(const char *path) {
  if (!watcher_) return;
  std::string canonical;
  for (const std::string &component : componentsOf(path)) canonical += "/" + component;
  watcher_(canonical.empty() ? "/" : canonical);
}

bool MemoryFileSystem::makeDirectories(const char *path) {
  std::lock_guard<std::mutex> hold(lock_);
  Node *directory = root_.get();
  for (const std::string &component : componentsOf(path)) {
    // A missing name gets a null entry here, which is filled right away so that no null child
    // stays in the tree.
    NodePointer &child = directory->children[component];
    if (child == nullptr) {
      child = std::make_shared<Node>();
      child->directory = true;
    }
    // A file in the way can only be met before anything was created, since new directories are
    // empty; a false result therefore leaves the tree unchanged.
    if (!child->directory) return false;
    directory = child.get();
  }
  return true;
}

void MemoryFileSystem::clear() {
  std::lock_guard<std::mutex> hold(lock_);
  // The root itself stays, and open descriptors keep their nodes.
  root_->children.clear();
}

bool MemoryFileSystem::isDirectory(const char *path) {
  std::lock_guard<std::mutex> hold(lock_);
  NodePointer node = find(path);
  return node != nullptr && node->directory;
}

bool MemoryFileSystem::exists(const char *path) {
  std::lock_guard<std::mutex> hold(lock_);
  return find(path) != nullptr;
}

bool MemoryFileSystem::isLink(const char *) { return false; }

FileError MemoryFileSystem::getAttributes(const char *path, FileAttributes *attributes) {
  std::lock_guard<std::mutex> hold(lock_);
  NodePointer node = find(path);
  if (node == nullptr) return FileError::kNotFound;
  *attributes = FileAttributes{};
  // Read-only is the only attribute taken from the node; the others keep their defaults.
  attributes->readOnly = node->readOnly;
  return FileError::kNone;
}

// Whatever exists can be read. exists() takes lock_ itself, so it must not be held here.
bool MemoryFileSystem::hasReadPermission(const char *path) { return exists(path); }

bool MemoryFileSystem::hasWritePermission(const char *path) {
  std::lock_guard<std::mutex> hold(lock_);
  NodePointer node = find(path);
  return node != nullptr && !node->readOnly;
}

FileError MemoryFileSystem::listNames(const char *path, std::vector<std::string> *names) {
  std::lock_guard<std::mutex> hold(lock_);
  NodePointer node = find(path);
  if (node == nullptr) return FileError::kNotFound;
  if (!node->directory) return FileError::kNotDirectory;
  // Cleared only after the checks, so a failure leaves the caller's list alone.
  names->clear();
  for (const auto &child : node->children) names->push_back(child.first);
  return FileError::kNone;
}

FileError MemoryFileSystem::storedName(const char *path, std::string *name) {
  std::lock_guard<std::mutex> hold(lock_);
  Place place = locate(path);
  if (place.node == nullptr) return FileError::kNotFound;
  *name = place.name;
  return FileError::kNone;
}

FileError MemoryFileSystem::makeDirectory(const char *path) {
  std::lock_guard<std::mutex> hold(lock_);
  noteChange(path);
  Place place = locate(path);
  // Tested before the parent because the root has a node but no parent: it must answer kExists,
  // not kNotFound.
  if (place.node != nullptr) return FileError::kExists;
  if (place.parent == nullptr) return FileError::kNotFound;
  auto directory = std::make_shared<Node>();
  directory->directory = true;
  place.parent->children[place.name] = directory;
  return FileError::kNone;
}

FileError MemoryFileSystem::removeFile(const char *path) {
  std::lock_guard<std::mutex> hold(lock_);
  noteChange(path);
  Place place = locate(path);
  if (place.node == nullptr) return FileError::kNotFound;
  if (place.node->directory) return FileError::kDenied;
  // The parent cannot be null here: only the root lacks one, and as a directory it was refused
  // above.
  place.parent->children.erase(place.name);
  return FileError::kNone;
}

FileError MemoryFileSystem::removeDirectory(const char *path) {
  std::lock_guard<std::mutex> hold(lock_);
  noteChange(path);
  Place place = locate(path);
  if (place.node == nullptr) return FileError::kNotFound;
  if (!place.node->directory) return FileError::kNotDirectory;
  if (place.parent == nullptr) return FileError::kDenied;  // the root
  if (!place.node->children.empty()) return FileError::kNotEmpty;
  place.parent->children.erase(place.name);
  return FileError::kNone;
}

// Shared by renamePath() and replacePath(), which differ only in whether an existing target file
// may be replaced. All checks come before the first edit, so a failed move changes nothing in the
// tree.
FileError MemoryFileSystem::move(const char *oldPath, const char *newPath, bool replace) {
  std::lock_guard<std::mutex> hold(lock_);
  noteChange(oldPath);
  noteChange(newPath);
  Place from = locate(oldPath);
  if (from.node == nullptr) return FileError::kNotFound;
  if (from.parent == nullptr) return FileError::kDenied;
  Place to = locate(newPath);
  // Without a parent the target is either the root (denied) or lies below something that is not a
  // directory (not found).
  if (to.parent == nullptr) return to.node != nullptr ? FileError::kDenied : FileError::kNotFound;
  // Moving something onto itself succeeds and does nothing. This must come before the next test,
  // which would report that the target exists.
  if (to.node == from.node) return FileError::kNone;
  // Only a file can replace a file. A directory as the target gives kDenied; a directory moved
  // onto a file gives kExists even with replace.
  if (to.node != nullptr &&
      (!replace || to.node->directory || from.node->directory)) {
    return to.node->directory ? FileError::kDenied : FileError::kExists;
  }
  // A directory cannot move below itself.
  if (from.node->directory) {
    // Compared as components, so different spellings of a path count as equal. Moving "/a" to
    // "/a/b/c" is denied because [a] begins [a, b, c]; otherwise the subtree would be cut off from
    // the root and contain itself. The size test also keeps std::equal within the target's
    // components.
    std::vector<std::string> fromComponents = componentsOf(oldPath);
    std::vector<std::string> toComponents = componentsOf(newPath);
    if (toComponents.size() > fromComponents.size() &&
        std::equal(fromComponents.begin(), fromComponents.end(), toComponents.begin())) {
      return FileError::kDenied;
    }
  }
  NodePointer moving = from.node;
  from.parent->children.erase(from.name);
  // If a file stood here, the tree lets go of it; descriptors open on it still see its old bytes.
  to.parent->children[to.name] = moving;
  return FileError::kNone;
}

FileError MemoryFileSystem::renamePath(const char *oldPath, const char *newPath) {
  return move(oldPath, newPath, false);
}

FileError MemoryFileSystem::replacePath(const char *oldPath, const char *newPath) {
  return move(oldPath, newPath, true);
}

FileError MemoryFileSystem::setAttributes(const char *path, const FileAttributes &attributes) {
  std::lock_guard<std::mutex> hold(lock_);
  noteChange(path);
  NodePointer node = find(path);
  if (node == nullptr) return FileError::kNotFound;
  // Looked at when a file is opened, not on each write, so a descriptor already open for writing
  // goes on working.
  node->readOnly = attributes.readOnly;
  return FileError::kNone;
}

int MemoryFileSystem::open(const char *path, OpenMode mode) {
  std::lock_guard<std::mutex> hold(lock_);
  Place place = locate(path);
  NodePointer node = place.node;
  bool writing = mode != OpenMode::kRead;
  // Reported ahead of the checks below, so an open for writing that is refused is reported too.
  if (writing) noteChange(path);
  if (node == nullptr) {
    // Reading needs an existing file; the other modes create it, provided its directory exists.
    if (!writing || place.parent == nullptr) {
      errno = ENOENT;
      return -1;
    }
    node = std::make_shared<Node>();
    place.parent->children[place.name] = node;
  } else if (node->directory) {
    errno = EISDIR;
    return -1;
  } else if (writing && node->readOnly) {
    errno = EACCES;
    return -1;
  }
  // Only kWrite empties the file, and only after the checks, so a refused open loses no data.
  // Other descriptors on the same node see it empty too.
  if (mode == OpenMode::kWrite) node->bytes.clear();
  Descriptor opened;
  opened.node = node;
  opened.readable = mode != OpenMode::kWrite;
  opened.writable = writing;
  // Numbers go up and close() does not hand them back, so a stale descriptor gives EBADF and does
  // not reach another file.
  int fd = nextDescriptor_++;
  open_[fd] = opened;
  return fd;
}

// Sets errno itself, so callers only return -1. The pointer leads into open_ and is good only
// while lock_ is held and the entry stays.
MemoryFileSystem::Descriptor *MemoryFileSystem::descriptor(int fd) {
  auto found = open_.find(fd);
  if (found != open_.end()) return &found->second;
  errno = EBADF;
  return nullptr;
}

int MemoryFileSystem::read(int fd, void *buffer, int n) {
  std::lock_guard<std::mutex> hold(lock_);
  Descriptor *d = descriptor(fd);
  if (d == nullptr) return -1;
  if (!d->readable) {
    errno = EBADF;
    return -1;
  }
  const std::string &bytes = d->node->bytes;
  std::int64_t size = static_cast<std::int64_t>(bytes.size());
  // A seek may have gone past the end; that reads as end of file, and the subtraction below stays
  // positive.
  if (n <= 0 || d->position >= size) return 0;
  // With 10 bytes, position 8 and n of 5, the count is 2. It never exceeds n, so it fits the int
  // returned.
  std::int64_t count = size - d->position < n ? size - d->position : n;
  std::memcpy(buffer, bytes.data() + d->position, static_cast<std::size_t>(count));
  d->position += count;
  return static_cast<int>(count);
}

int MemoryFileSystem::write(int fd, const void *buffer, int n) {
  std::lock_guard<std::mutex> hold(lock_);
  Descriptor *d = descriptor(fd);
  if (d == nullptr) return -1;
  if (!d->writable) {
    errno = EBADF;
    return -1;
  }
  if (n <= 0) return 0;
  std::string &bytes = d->node->bytes;
  auto end = static_cast<std::size_t>(d->position) + static_cast<std::size_t>(n);
  // Grows the file but never shortens it. After a seek past the end, resize fills the gap with
  // zeros: size 3, position 5 and n of 2 give end 7, with bytes 3 and 4 zero.
  if (bytes.size() < end) bytes.resize(end);
  std::memcpy(&bytes[static_cast<std::size_t>(d->position)], buffer,
              static_cast<std::size_t>(n));
  d->position += n;
  return n;
}

std::int64_t MemoryFileSystem::seek(int fd, std::int64_t offset, SeekFrom from) {
  std::lock_guard<std::mutex> hold(lock_);
  Descriptor *d = descriptor(fd);
  if (d == nullptr) return -1;
  // Anything but kStart counts from the current position. Going past the end is allowed; a
  // negative result fails and leaves the position as it was.
  std::int64_t position = from == SeekFrom::kStart ? offset : d->position + offset;
  if (position < 0) {
    errno = EINVAL;
    return -1;
  }
  d->position = position;
  return position;
}

int MemoryFileSystem::commit(int fd) {
  std::lock_guard<std::mutex> hold(lock_);
  // Writes are in the node at once, so there is nothing to flush and only the descriptor is
  // checked.
  return descriptor(fd) != nullptr ? 0 : -1;
}

std::int64_t MemoryFileSystem::length(int fd) {
  std::lock_guard<std::mutex> hold(lock_);
  Descriptor *d = descriptor(fd);
  return d != nullptr ? static_cast<std::int64_t>(d->node->bytes.size()) : -1;
}

int MemoryFileSystem::atEnd(int fd) {
  std::lock_guard<std::mutex> hold(lock_);
  Descriptor *d = descriptor(fd);
  if (d == nullptr) return -1;
  // Compared with the present size, so the answer can change when another descriptor writes to or
  // empties the file.
  return d->position >= static_cast<std::int64_t>(d->node->bytes.size()) ? 1 : 0;
}

int MemoryFileSystem::close(int fd) {
  std::lock_guard<std::mutex> hold(lock_);
  if (descriptor(fd) == nullptr) return -1;
  // Drops this descriptor's hold on the node; a file already removed from the tree is freed with
  // its last one.
  open_.erase(fd);
  return 0;
}

}  // namespace vz::platform
