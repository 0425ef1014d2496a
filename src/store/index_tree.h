// The index tree: every file of a channel with its content checksum, size
// and mode, every directory with its children in byte order of their names
// and a checksum computed from them. The transmitter computes the same
// directory checksums over its copy of the channel, so the rule in
// treeRefreshChecksums is a wire contract.
//
// Ownership: a directory owns its children, their names and their subtrees;
// a node belongs to exactly one tree. Trees are not thread-safe.
#ifndef VEZURU_STORE_INDEX_TREE_H
#define VEZURU_STORE_INDEX_TREE_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "util/checksum.h"
#include "util/checksum_table.h"

namespace vz {

// Mode bits, with the letters of the printed index.
constexpr unsigned kNodeReadable = 0x01;    // r
constexpr unsigned kNodeWritable = 0x02;    // w
constexpr unsigned kNodeExecutable = 0x04;  // x
constexpr unsigned kNodeHidden = 0x08;      // h
constexpr unsigned kNodeArchive = 0x10;     // a
constexpr unsigned kNodeExcluded = 0x20;    // e: left out of requests and checksums
constexpr unsigned kNodeDefaultMode = 0x07;

// The longest channel path a tree holds (a 512-byte buffer elsewhere).
constexpr int kMaxChannelPath = 511;
// The deepest a node can stand below a root with paths of that length.
constexpr int kMaxTreeDepth = (kMaxChannelPath + 1) / 2;
// The largest child count and capacity (signed 16 bits).
constexpr int kMaxChildren = 32767;

constexpr std::int64_t kNoSize = -1;
constexpr std::int32_t kNoUrnHash = -1;

// A channel holds a node per file, all of them in memory at the run's
// peak: the fields are ordered to pack, and a node made with its name (see
// treeNamed) keeps it in the node's own block, from nameRoom on.
struct IndexNode {
  char *name;                // owned; null for a root (std::malloc, or in the block)
  IndexNode **children;      // owned; null when capacity is 0 and for files
  IndexNode *parent;         // not owned; null for a root
  Checksum checksum;         // set only when both halves are non-zero
  std::int64_t size;         // -1 for a directory or when unknown
  std::int32_t urnHash;      // stringHash of the urn text, or -1
  std::int16_t childCount;   // -1 for a file
  std::int16_t capacity;     // slots of children
  std::uint16_t mode;
  char nameRoom[6];          // where a name in the block begins
};

// Nodes found by their own checksum (a run's per-file tables).
struct NodeChecksum {
  const Checksum &operator()(const IndexNode *node) const { return node->checksum; }
};
using NodesByChecksum = ChecksumTable<const IndexNode *, NodeChecksum>;

// A directory without children and without checksum. name is copied and
// may be null; a capacity above 0 makes a children array of that size.
IndexNode *treeNewDirectory(const char *name, int capacity);
// A file without name. urnHash 0 means: compute it from the checksum.
IndexNode *treeNewFile(const Checksum &checksum, unsigned mode,
                       std::int64_t size, std::int32_t urnHash);
// A deep copy. The copy itself gets room for max(its child count,
// minCapacity) children, directories below it room for exactly their own
// count. Copies have urnHash -1 and parents linked within the copy.
IndexNode *treeCopy(const IndexNode *node, int minCapacity);
// Frees the node, its subtree and every name. Null is ignored.
void treeFree(IndexNode *node);
// node moved into a new block that holds name too; its old name is freed
// and its children's parent links follow it. Use the result instead of
// node, which is gone.
IndexNode *treeNamed(IndexNode *node, std::string_view name);

// Owns a whole tree through its root.
struct TreeDeleter {
  void operator()(IndexNode *node) const { treeFree(node); }
};
using UniqueTree = std::unique_ptr<IndexNode, TreeDeleter>;

int treeIsDirectory(const IndexNode *node);
int treeIsExcluded(const IndexNode *node);

// The node at the channel path below directory, or null. Empty components
// and a leading '/' are skipped; "." and ".." work when no child has that
// name. An empty path gives directory itself.
IndexNode *treeFind(IndexNode *directory, const char *path);
// The same, taking the first child whose name equals the component without
// regard to ASCII case.
IndexNode *treeFindNoCase(IndexNode *directory, const char *path);

// Puts node (owned from now on by the tree) at path, making the missing
// directories and replacing what was there. Returns the directory to use
// from now on: a directory whose checksum is set is replaced by a new record
// with the same children and checksum. Directory checksums on the way are
// not changed. A path with no component or longer than kMaxChannelPath
// characters is refused: node is freed and the tree is unchanged. The node
// takes its name in its own block (treeNamed): *placed, when given, is
// where it is now, or null when it was refused.
IndexNode *treeInsert(IndexNode *directory, const char *path, IndexNode *node,
                      IndexNode **placed = nullptr);
// The same into the tree that root owns, which then owns the root to use.
inline void treeInsert(UniqueTree &root, const char *path, IndexNode *node,
                       IndexNode **placed = nullptr) {
  root.reset(treeInsert(root.release(), path, node, placed));
}
// Frees the node at path, if any; returns directory.
IndexNode *treeRemove(IndexNode *directory, const char *path);

// A file outside any tree whose name is a whole channel path, so that
// treePath gives that path; checksum, mode, size and urnHash are file's.
IndexNode *treeLoneFile(const IndexNode *file, const char *path);
// Takes file out of its tree, leaving an exact copy in its place for the
// tree to own, and makes it a lone file of its channel path (above).
// REQUIRES: file is a file with a parent.
void treeDetachFile(IndexNode *file);

// The node's channel path, and the path it would have under another name.
std::string treePath(const IndexNode *node);
std::string treePathAs(const IndexNode *node, const char *name);

// Computes every directory checksum below node that is not set yet; a set
// checksum is kept whatever changed below it.
void treeRefreshChecksums(IndexNode *node);

// The weights of the directory checksum.
constexpr int kChecksumPrimeCount = 198;
extern const std::int32_t kChecksumPrimes[kChecksumPrimeCount];

}  // namespace vz

#endif
