/*
 * Builds, searches, edits and checksums channel trees held in memory. Paths are cut into
 * components one at a time, and each is looked up among a directory's children, whose byte order
 * insertion preserves so that bisection works. A node is one raw block that can carry its own
 * name, so naming a node, or inserting below a checksummed directory, moves records to new blocks
 * and leaves old pointers stale. Directory checksums come from a separate pass that works from the
 * leaves up; inserting and removing do not update them.
 */
#include "store/index_tree.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "util/hash_table.h"
#include "util/text.h"

namespace vz {

// childWeight picks entries by child position, so the order here counts as much as the values:
// swapping two entries changes directory checksums.
const std::int32_t kChecksumPrimes[kChecksumPrimeCount] = {
    8803, 7159, 7121, 7127, 7129, 8093, 8389, 8647, 8819, 7699, 7829,
    7723, 7687, 8123, 8291, 7237, 8677, 7213, 8537, 7573, 7789, 7307,
    8563, 7349, 8243, 7907, 7951, 8287, 8179, 8741, 7411, 7499, 7433,
    7151, 7457, 8599, 8429, 8443, 8753, 7489, 7933, 7297, 8353, 8329,
    7529, 8431, 7901, 7243, 8837, 7559, 7517, 8147, 7577, 7877, 7589,
    8597, 7193, 8011, 7351, 7459, 7643, 7477, 8513, 7247, 7681, 7649,
    7369, 7207, 8221, 7211, 8171, 7867, 8377, 8543, 8527, 8317, 7321,
    7793, 7741, 8521, 7759, 8101, 7103, 7823, 8311, 7607, 7883, 7757,
    7541, 8681, 7487, 8783, 7451, 8237, 8447, 8039, 7963, 7109, 7537,
    7187, 8293, 8009, 8629, 8363, 8663, 8849, 8087, 8689, 7481, 8059,
    8839, 8737, 8609, 7549, 8467, 7603, 8501, 7691, 7177, 8053, 8831,
    8269, 8017, 8779, 8273, 7283, 7937, 8231, 8369, 8707, 8461, 8731,
    8297, 7873, 7523, 7841, 7309, 8233, 8713, 7927, 7817, 7507, 8419,
    7703, 8887, 7673, 8219, 8627, 8573, 7229, 7639, 8623, 8641, 8747,
    7669, 7591, 8581, 8669, 8111, 8387, 8167, 8807, 7993, 7717, 8867,
    8263, 8539, 8191, 7219, 8161, 7561, 8423, 7393, 8693, 7583, 7417,
    7621, 8719, 7333, 7949, 8069, 7753, 8209, 8761, 7727, 7331, 8117,
    7919, 7253, 8821, 7547, 7853, 8699, 7879, 8861, 8863, 8089, 8081,
};

namespace {

// Both halves of an empty directory's checksum. Being non-zero, they make it count as set, unlike
// {0, 0}.
constexpr std::uint64_t kEmptyDirectoryHalf = 0x00000000DEADBEEFull;
constexpr int kNewDirectoryCapacity = 4;

// Where a name kept in the node's block begins: in the padding at the end
// of the node, so that a short name costs nothing.
constexpr std::size_t kNameRoom = offsetof(IndexNode, nameRoom);

// A node with the defaults, in a block with room for a name of nameSize
// bytes (its NUL included).
IndexNode *allocateNode(std::size_t nameSize) {
  // nameRoom has 6 bytes, so a name of up to 5 characters with its NUL leaves the block at the
  // size of the struct; longer names can extend it past the struct's end.
  std::size_t size = kNameRoom + nameSize > sizeof(IndexNode) ? kNameRoom + nameSize
                                                              : sizeof(IndexNode);
  // Raw storage of a variable size: every field but nameRoom must be assigned below, and the block
  // must go back through ::operator delete, as releaseNode does.
  auto *node = static_cast<IndexNode *>(::operator new(size));
  node->name = nullptr;
  // A count of -1 makes the node a file; treeNewDirectory turns it into a directory by setting 0.
  node->childCount = -1;
  node->capacity = 0;
  node->children = nullptr;
  node->parent = nullptr;
  node->checksum = Checksum{0, 0};
  node->size = kNoSize;
  node->urnHash = kNoUrnHash;
  node->mode = kNodeDefaultMode;
  return node;
}

IndexNode *newNode() { return allocateNode(0); }

// A node holding a copy of name in its block; no name for a null one.
IndexNode *newNamedNode(const char *name) {
  if (name == nullptr) return newNode();
  std::size_t length = std::strlen(name);
  IndexNode *node = allocateNode(length + 1);
  char *room = reinterpret_cast<char *>(node) + kNameRoom;
  std::memcpy(room, name, length + 1);
  node->name = room;
  return node;
}

// The address alone tells who owns the name, so no flag is needed. After a node's bytes are
// copied, name must be pointed at the new block, or it would still refer to the old one.
bool nameInBlock(const IndexNode *node) {
  return node->name == reinterpret_cast<const char *>(node) + kNameRoom;
}

void freeName(IndexNode *node) {
  // A name outside the block is a std::malloc allocation. A null name also takes this branch,
  // where std::free does nothing.
  if (!nameInBlock(node)) std::free(node->name);
  node->name = nullptr;
}

// Frees the node's block and its name, not its children.
void releaseNode(IndexNode *node) {
  // The children array is not freed here either: a caller must have deleted it or handed it to
  // another node first.
  freeName(node);
  ::operator delete(node);
}

// One component of a channel path and what follows it.
struct Component {
  std::string_view name;
  std::string_view rest;  // starts after the component's '/', if any
  bool found;             // false when only slashes were left
};

// The views point into the caller's path and nothing is copied. "/a//b" gives "a" with rest "//b",
// then "b" with an empty rest.
Component nextComponent(std::string_view path) {
  std::size_t start = path.find_first_not_of('/');
  if (start == std::string_view::npos) return Component{{}, {}, false};
  path.remove_prefix(start);
  std::size_t end = path.find('/');
  if (end == std::string_view::npos) return Component{path, {}, true};
  return Component{path.substr(0, end), path.substr(end), true};
}

// True for an empty path too. Callers use it on the rest to recognise the last component, so
// "a/b/" ends at "b" just as "a/b" does.
bool onlySlashes(std::string_view path) {
  return path.find_first_not_of('/') == std::string_view::npos;
}

// Byte-wise order of a name against a component, as strcmp would give.
int compareName(const char *name, std::string_view component) {
  std::size_t length = std::strlen(name);
  std::size_t common = length < component.size() ? length : component.size();
  // The component has no NUL of its own, so strcmp cannot be used. When the common part is equal
  // the shorter one sorts first: "ab" comes before "abc".
  int order = common == 0 ? 0 : std::memcmp(name, component.data(), common);
  if (order != 0) return order;
  if (length == component.size()) return 0;
  return length < component.size() ? -1 : 1;
}

// Bisection over the sorted children: the slot of component when *found,
// else the slot where it would go.
int searchChildren(const IndexNode *directory, std::string_view component,
                   bool *found) {
  // The answer lies in low..high throughout. With children "a", "c", "e" and component "d", middle
  // 1 moves low to 2, middle 2 moves high to 2, and slot 2 is where "d" would go.
  int low = 0;
  int high = directory->childCount;
  while (low < high) {
    int middle = low + (high - low) / 2;
    const char *name = directory->children[middle]->name;
    int order = compareName(name != nullptr ? name : "", component);
    if (order == 0) {
      *found = true;
      return middle;
    }
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  *found = false;
  return low;
}

IndexNode *findChild(IndexNode *directory, std::string_view component,
                     bool ignoreCase) {
  if (!treeIsDirectory(directory)) return nullptr;
  if (!ignoreCase) {
    bool found = false;
    int slot = searchChildren(directory, component, &found);
    return found ? directory->children[slot] : nullptr;
  }
  // Byte order is no help when case is ignored ("B" sorts before "a"), so the children are scanned
  // in turn. With both "README" and "readme" present, "README" is taken for either spelling.
  for (int i = 0; i < directory->childCount; i++) {
    const char *name = directory->children[i]->name;
    if (name != nullptr && textEqualsNoCase(name, component)) {
      return directory->children[i];
    }
  }
  return nullptr;
}

IndexNode *find(IndexNode *directory, const char *path, bool ignoreCase) {
  IndexNode *current = directory;
  std::string_view rest(path != nullptr ? path : "");
  for (;;) {
    Component component = nextComponent(rest);
    if (!component.found) return current;
    rest = component.rest;
    IndexNode *child = findChild(current, component.name, ignoreCase);
    if (child != nullptr) {
      // Children are tried before the special names, so a child really called ".." wins over the
      // parent.
      current = child;
    } else if (component.name == "..") {
      // This follows the real parent link, so it can climb above the directory the search began
      // at; only going above a root ends in null. From a file it leads to the file's directory.
      current = current->parent;
      if (current == nullptr) return nullptr;
    } else if (component.name != ".") {
      return nullptr;
    }
  }
}

// REQUIRES: capacity is at least childCount and at most kMaxChildren, since it is stored in 16
// bits. Slots beyond the children start as null.
void resizeChildren(IndexNode *directory, int capacity) {
  auto **children = new IndexNode *[capacity]();
  for (int i = 0; i < directory->childCount; i++) {
    children[i] = directory->children[i];
  }
  delete[] directory->children;
  directory->children = children;
  directory->capacity = static_cast<std::int16_t>(capacity);
}

// A new record for a directory whose checksum is set, with room for two more
// children; the children move over and the old record is freed.
IndexNode *replaceWithRoom(IndexNode *directory) {
  // The name is copied into the new block because the old one may live in the block about to be
  // freed. The caller must store the result wherever the old record was linked.
  IndexNode *copy = newNamedNode(directory->name);
  copy->mode = directory->mode;
  copy->size = directory->size;
  copy->checksum = directory->checksum;
  copy->parent = directory->parent;
  copy->childCount = directory->childCount;
  // A directory with 5 children and capacity 5 gets 7 slots; with capacity 8 it keeps its array as
  // it is.
  int capacity = directory->childCount + 2;
  if (capacity > kMaxChildren) capacity = kMaxChildren;
  if (capacity < directory->capacity) capacity = directory->capacity;
  copy->children = directory->children;
  copy->capacity = directory->capacity;
  if (capacity > copy->capacity) resizeChildren(copy, capacity);
  // The children still point at the old record, which is freed below.
  for (int i = 0; i < copy->childCount; i++) copy->children[i]->parent = copy;
  directory->children = nullptr;
  directory->childCount = 0;
  releaseNode(directory);
  return copy;
}

// Opens a slot at position in a directory, growing a full array to twice
// its child count (at least 4). False when the directory cannot grow.
bool openSlot(IndexNode *directory, int position) {
  if (directory->childCount >= kMaxChildren) return false;
  if (directory->childCount == directory->capacity) {
    // Capacity goes from 0 to 4, from 4 to 8, and from 20000 to 32767 rather than 40000. The check
    // above guarantees that even the capped size leaves a free slot.
    int capacity = directory->childCount * 2;
    if (capacity < kNewDirectoryCapacity) capacity = kNewDirectoryCapacity;
    if (capacity > kMaxChildren) capacity = kMaxChildren;
    resizeChildren(directory, capacity);
  }
  // Moves from the end down, so that no child is overwritten before it has been copied.
  for (int i = directory->childCount; i > position; i--) {
    directory->children[i] = directory->children[i - 1];
  }
  // The slot already counts as a child while it is null, and searchChildren would dereference it:
  // the caller must fill it before the next search. Null is also how treeInsert knows there is
  // nothing to replace.
  directory->children[position] = nullptr;
  directory->childCount++;
  return true;
}

IndexNode *newSubdirectory(std::string_view name, IndexNode *parent) {
  // name is a view without a NUL, so it is given through treeNamed instead of treeNewDirectory.
  // The checksum stays unset, and a later refresh computes it.
  IndexNode *directory = treeNamed(treeNewDirectory(nullptr, kNewDirectoryCapacity), name);
  directory->parent = parent;
  return directory;
}

// 7 for a node with a children array, 3 for one without.
unsigned defaultModeOf(const IndexNode *node) {
  return node->children != nullptr ? 0x07 : 0x03;
}

// Multiplies modulo 2^32 through unsigned values, as signed overflow is undefined. 100000 times
// 100000 gives 1410065408.
std::int32_t wrappingMultiply(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) *
                                   static_cast<std::uint32_t>(b));
}

// The weight of the child at position k (not counting excluded ones).
std::int32_t childWeight(const IndexNode *child, int k) {
  const char *name = child->name != nullptr ? child->name : "";
  auto nameHash = static_cast<std::int32_t>(stringHash(name));
  std::int32_t m = wrappingMultiply(nameHash, kChecksumPrimes[k % kChecksumPrimeCount]);
  // At k = 400 the factors are entry 400 % 198 = 4 and entry 400 / 198 = 2. The test is strict, so
  // k = 198 uses entry 0 alone; the checksum depends on this exact bound.
  if (k > kChecksumPrimeCount) {
    m = wrappingMultiply(m, kChecksumPrimes[(k / kChecksumPrimeCount) % kChecksumPrimeCount]);
  }
  // Only a mode that differs from the default changes the weight: a file with mode 3 gives 0, one
  // with mode 7 gives 3 ^ 7 = 4.
  auto t = static_cast<std::int16_t>(defaultModeOf(child) ^ child->mode);
  if (t != 0) {
    m ^= wrappingMultiply(kChecksumPrimes[(k + 1) % kChecksumPrimeCount], t);
  }
  return m;
}

// Recurses up to the child of the root, whose own name is left out: "b" in "a" below a root gives
// "a/b". A node without a parent gives just its name, which is how a lone file yields its whole
// path. name replaces the last component only.
void appendPath(std::string *out, const IndexNode *node, const char *name) {
  if (node->parent == nullptr) {
    out->append(name != nullptr ? name : ".");
    return;
  }
  if (node->parent->parent != nullptr) {
    appendPath(out, node->parent, node->parent->name);
    out->push_back('/');
  }
  out->append(name != nullptr ? name : ".");
}

}  // namespace

IndexNode *treeNewDirectory(const char *name, int capacity) {
  IndexNode *directory = newNamedNode(name);
  directory->childCount = 0;
  if (capacity > kMaxChildren) capacity = kMaxChildren;
  // Without an array the directory is still valid; openSlot makes one at the first insertion.
  if (capacity > 0) {
    directory->children = new IndexNode *[capacity]();
    directory->capacity = static_cast<std::int16_t>(capacity);
  }
  return directory;
}

IndexNode *treeNewFile(const Checksum &checksum, unsigned mode,
                       std::int64_t size, std::int32_t urnHash) {
  IndexNode *file = newNode();
  file->checksum = checksum;
  file->mode = static_cast<std::uint16_t>(mode);
  file->size = size;
  // Only 0 asks for the computation; kNoUrnHash passed in is stored as it is.
  if (urnHash == 0) {
    char urn[kUrnTextSize];
    urnTextInto(checksum, urn);
    urnHash = static_cast<std::int32_t>(stringHash(urn));
  }
  file->urnHash = urnHash;
  return file;
}

IndexNode *treeCopy(const IndexNode *node, int minCapacity) {
  IndexNode *copy = newNamedNode(node->name);
  copy->checksum = node->checksum;
  copy->size = node->size;
  copy->mode = node->mode;
  copy->childCount = node->childCount;
  if (treeIsDirectory(node)) {
    // The array never gets fewer slots than there are children, so the loop below stays within it.
    int capacity = node->childCount > minCapacity ? node->childCount : minCapacity;
    if (capacity > kMaxChildren) capacity = kMaxChildren;
    if (capacity > 0) {
      copy->children = new IndexNode *[capacity]();
      copy->capacity = static_cast<std::int16_t>(capacity);
    }
    for (int i = 0; i < node->childCount; i++) {
      const IndexNode *child = node->children[i];
      copy->children[i] = treeCopy(child, treeIsDirectory(child) ? child->childCount : 0);
      copy->children[i]->parent = copy;
    }
  }
  return copy;
}

void treeFree(IndexNode *node) {
  if (node == nullptr) return;
  // A file's count of -1 skips the loop. The parent's slot is not cleared, so the caller must
  // overwrite or remove it.
  for (int i = 0; i < node->childCount; i++) treeFree(node->children[i]);
  delete[] node->children;
  releaseNode(node);
}

IndexNode *treeNamed(IndexNode *node, std::string_view name) {
  IndexNode *named = allocateNode(name.size() + 1);
  // Takes over every field before nameRoom, including the children array and the old name pointer,
  // which is replaced below.
  std::memcpy(named, node, kNameRoom);
  char *room = reinterpret_cast<char *>(named) + kNameRoom;
  if (!name.empty()) std::memcpy(room, name.data(), name.size());
  room[name.size()] = '\0';
  named->name = room;
  for (int i = 0; i < named->childCount; i++) named->children[i]->parent = named;
  node->children = nullptr;
  node->childCount = 0;
  // Released last, so name may be a view of the node's old name. A parent's slot still holds the
  // old address, and the caller must update it.
  releaseNode(node);
  return named;
}

int treeIsDirectory(const IndexNode *node) { return node->childCount >= 0; }

int treeIsExcluded(const IndexNode *node) {
  return (node->mode & kNodeExcluded) != 0;
}

IndexNode *treeFind(IndexNode *directory, const char *path) {
  return find(directory, path, false);
}

IndexNode *treeFindNoCase(IndexNode *directory, const char *path) {
  return find(directory, path, true);
}

IndexNode *treeInsert(IndexNode *directory, const char *path, IndexNode *node,
                      IndexNode **placed) {
  if (placed != nullptr) *placed = nullptr;
  std::string_view rest(path != nullptr ? path : "");
  // Checked before the walk, so a refusal touches nothing. A root that is a file is refused here
  // as well.
  if (rest.size() > static_cast<std::size_t>(kMaxChannelPath) ||
      onlySlashes(rest) || !treeIsDirectory(directory)) {
    treeFree(node);
    return directory;
  }
  IndexNode *result = directory;
  IndexNode **slot = &result;  // where the current directory is kept
  IndexNode *current = directory;
  for (;;) {
    Component component = nextComponent(rest);
    rest = component.rest;
    bool last = onlySlashes(rest);
    // The record moves but keeps its set checksum, so treeRefreshChecksums will not count the new
    // node until that checksum is cleared. *slot must be updated at once, because it still holds
    // the freed record.
    if (checksumIsSet(current->checksum)) {
      current = replaceWithRoom(current);
      *slot = current;
    }
    bool found = false;
    int position = searchChildren(current, component.name, &found);
    // A full directory refuses the node. Records higher up may have been replaced by now, so the
    // caller needs result even then.
    if (!found && !openSlot(current, position)) {
      treeFree(node);
      return result;
    }
    IndexNode *&child = current->children[position];
    if (last) {
      // Frees a whole subtree when a directory stood here. component.name is read afterwards, so
      // path must not point into the name of the node being replaced.
      treeFree(child);
      node = treeNamed(node, component.name);
      node->parent = current;
      child = node;
      if (placed != nullptr) *placed = node;
      return result;
    }
    // A file in the way of a directory is dropped: inserting "a/b" where "a" is a file frees that
    // file and makes a directory "a".
    if (child == nullptr || !treeIsDirectory(child)) {
      treeFree(child);
      child = newSubdirectory(component.name, current);
    }
    // The address stays valid in the next round, since this directory's array is not resized again
    // once the walk has gone below it.
    slot = &child;
    current = child;
  }
}

IndexNode *treeRemove(IndexNode *directory, const char *path) {
  IndexNode *current = directory;
  std::string_view rest(path != nullptr ? path : "");
  for (;;) {
    Component component = nextComponent(rest);
    if (!component.found || !treeIsDirectory(current)) return directory;
    rest = component.rest;
    bool found = false;
    int position = searchChildren(current, component.name, &found);
    if (!found) return directory;
    if (!onlySlashes(rest)) {
      current = current->children[position];
      continue;
    }
    IndexNode *removed = current->children[position];
    // Closing the gap by shifting keeps the byte order. The array keeps its capacity, and a
    // directory left empty stays in the tree.
    for (int i = position + 1; i < current->childCount; i++) {
      current->children[i - 1] = current->children[i];
    }
    current->childCount--;
    current->children[current->childCount] = nullptr;
    treeFree(removed);
    return directory;
  }
}

IndexNode *treeLoneFile(const IndexNode *file, const char *path) {
  IndexNode *lone = newNamedNode(path);
  lone->checksum = file->checksum;
  lone->size = file->size;
  lone->urnHash = file->urnHash;
  lone->mode = file->mode;
  return lone;
}

void treeDetachFile(IndexNode *file) {
  IndexNode *parent = file->parent;
  IndexNode *standIn = treeLoneFile(file, file->name);
  standIn->parent = parent;
  for (int i = 0; i < parent->childCount; i++) {
    if (parent->children[i] == file) parent->children[i] = standIn;
  }
  // Must come before the name and parent are cleared, as the path is built from both.
  std::string path = treePath(file);
  freeName(file);
  // The block was sized for the short name at most, so the path gets an allocation of its own,
  // which freeName later releases.
  file->name = textCopy(path);
  file->parent = nullptr;
}

std::string treePath(const IndexNode *node) {
  return treePathAs(node, node->name);
}

std::string treePathAs(const IndexNode *node, const char *name) {
  std::string path;
  appendPath(&path, node, name);
  return path;
}

void treeRefreshChecksums(IndexNode *node) {
  // Stops without looking below, so a change deeper down counts only if the checksum of each
  // directory above it is unset.
  if (checksumIsSet(node->checksum)) return;
  if (!treeIsDirectory(node)) {
    // A file's checksum cannot be computed here; one with a single zero half is made plainly
    // unset.
    node->checksum = Checksum{0, 0};
    return;
  }
  if (node->childCount == 0) {
    node->checksum = Checksum{kEmptyDirectoryHalf, kEmptyDirectoryHalf};
    return;
  }
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  int k = 0;
  for (int i = 0; i < node->childCount; i++) {
    IndexNode *child = node->children[i];
    treeRefreshChecksums(child);
    // An excluded child does not advance k, so the children after it weigh the same as if it were
    // absent. When all are excluded the sums stay 0 and the directory remains unset.
    if (treeIsExcluded(child)) continue;
    // The weight is sign-extended before it becomes unsigned: -1 turns into 2^64 - 1, which
    // subtracts the child's half modulo 2^64. Widening it as unsigned 32 bits would give other
    // sums.
    auto weight = static_cast<std::uint64_t>(static_cast<std::int64_t>(childWeight(child, k)));
    a += child->checksum.first * weight;
    b += child->checksum.second * weight;
    k++;
  }
  node->checksum = Checksum{a, b};
}

}  // namespace vz
