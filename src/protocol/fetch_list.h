// The plan of a file transfer: the fetch list of the contents that the
// update listing wants from the transmitter, in listing order and found by
// checksum, and localByChecksum, the current index's files by checksum.
//
// Both refer to nodes of trees they do not own: an entry's checksum, size
// and path are those of its file node. A run holds one of each for a
// listing and its transfer, at the run's peak of memory, so they hold no
// copies and no block per item. Nothing here locks.
#ifndef VEZURU_PROTOCOL_FETCH_LIST_H
#define VEZURU_PROTOCOL_FETCH_LIST_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "store/index_tree.h"
#include "util/checksum.h"
#include "util/checksum_table.h"

namespace vz {

// localByChecksum of a tree (null for none): every file node with a
// checksum, the first in a depth-first walk in child order winning.
NodesByChecksum localByChecksumBuild(const IndexNode *tree);

// One content to fetch.
struct FetchEntry {
  const IndexNode *file;     // its checksum, size and channel path; not owned
  const IndexNode *oldNode;  // the current index's node at the path, or null; not owned
  std::int32_t offset;       // bytes already held, a multiple of 64

  const Checksum &checksum() const;
  std::int32_t size() const;
  std::string path() const;
};

// The fetch list: one entry per checksum, in the order they were added,
// found by checksum (the contents scheduled to come).
//
// Taking the contents stored in one transfer pass: take unlinks the entry
// of a checksum at once, and endSweep removes what was taken, the other
// entries keeping their order; linear in the list however many leave it.
class FetchList {
 public:
  FetchList() : index_(EntryChecksum{&entries_}, kTaken) {}
  FetchList(const FetchList &) = delete;
  FetchList &operator=(const FetchList &) = delete;

  // Appends an entry unless one has file's checksum: false then.
  // REQUIRES: file has a checksum and outlives the list.
  bool add(const IndexNode *file, const IndexNode *oldNode, std::int32_t offset);
  // The entry of checksum, or null.
  const FetchEntry *find(const Checksum &checksum) const;
  // The entry of checksum, now out of the index; it stays in the list until
  // endSweep. False when there is none (or it was taken already).
  bool take(const Checksum &checksum);
  // Removes the entries taken since the last sweep.
  void endSweep();
  // Gives the list's memory back once it is done with.
  void release();

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const FetchEntry &operator[](std::size_t i) const { return entries_[i]; }
  std::vector<FetchEntry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<FetchEntry>::const_iterator end() const { return entries_.end(); }

 private:
  // Slots hold an entry's position + 1.
  static constexpr std::uint32_t kTaken = 0xFFFFFFFFu;
  struct EntryChecksum {
    const std::vector<FetchEntry> *entries;
    const Checksum &operator()(std::uint32_t slot) const;
  };

  void reindex();

  std::vector<FetchEntry> entries_;
  ChecksumTable<std::uint32_t, EntryChecksum> index_;
  bool taken_ = false;
};

}  // namespace vz

#endif
