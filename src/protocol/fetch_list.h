// The plan of a file transfer: the FetchEntry records that the update
// listing makes for every content it wants from the transmitter, and the
// checksum-keyed tables that the listing and the transfer share
// (localByChecksum: checksum -> file node of the current index; scheduled:
// checksum -> the FetchEntry already planned, which fetchList owns).
//
// Nothing here locks beyond what HashTable and PtrVector do themselves; the
// collections belong to one update run.
#ifndef VEZURU_PROTOCOL_FETCH_LIST_H
#define VEZURU_PROTOCOL_FETCH_LIST_H

#include <cstdint>
#include <unordered_map>

#include "util/checksum.h"
#include "util/hash_table.h"
#include "util/ptr_vector.h"

namespace vz {

struct IndexNode;

struct FetchEntry {
  char *path;               // channel path; owned, in the entry's own block
  Checksum checksum;
  std::int32_t size;
  const IndexNode *oldNode;  // the current index's node at path, or null; not owned
  std::int32_t offset;      // bytes already held, a multiple of 64
};

// One std::malloc block holding the entry and its copy of path, so that
// std::free releases both (vectors and tables free their items that way).
// Null when memory runs out.
FetchEntry *fetchEntryNew(const char *path, const Checksum &checksum,
                          std::int32_t size, const IndexNode *oldNode,
                          std::int32_t offset);
// A copy of entry in a block of its own.
FetchEntry *fetchEntryCopy(const FetchEntry *entry);

// Entries compare by path: probe is a FetchEntry.
int fetchEntryPathEquals(const void *probe, const void *item);

// The fetch list: a vector of FetchEntry blocks that it owns, matched by
// path.
PtrVector *fetchListCreate();

// Takes the contents stored in one transfer pass out of a fetch list: take
// unlinks the list's first entry for a checksum at once, and the slots it
// leaves are swept out together when the sweep ends, the other entries
// keeping their order. Linear in the list however many entries leave it.
// REQUIRES: nothing else changes the list while the sweep lasts.
class FetchListSweep {
 public:
  explicit FetchListSweep(PtrVector *fetchList);
  ~FetchListSweep();
  FetchListSweep(const FetchListSweep &) = delete;
  FetchListSweep &operator=(const FetchListSweep &) = delete;

  // The first entry for checksum, now the caller's; null when the list has
  // none (or it was taken already).
  void *take(const Checksum &checksum);

 private:
  struct KeyHash {
    std::size_t operator()(const Checksum &c) const { return c.first ^ (c.second * 31); }
  };
  struct KeyEquals {
    bool operator()(const Checksum &a, const Checksum &b) const {
      return a.first == b.first && a.second == b.second;
    }
  };
  PtrVector *fetchList_;
  std::unordered_map<Checksum, int, KeyHash, KeyEquals> firstIndex_;  // made at the first take
  bool indexed_ = false;
  bool taken_ = false;
};

// Key functions of checksum tables: keys point to Checksum values; equal
// when their four 32-bit words are equal; the hash is the XOR of the words.
int checksumKeyEquals(const void *key1, const void *key2);
std::uint32_t checksumKeyHash(const void *key);

// A checksum table: 10 buckets, load factor 1.0, the key functions above.
// Free with hashDestroy.
HashTable *checksumTableCreate();
// Stores value under an owned copy of checksum unless the table already has
// that checksum (the first entry wins). 1 stored, 0 kept the earlier one
// (value stays the caller's). ownsValue: the table frees value with
// std::free.
int checksumTableAdd(HashTable *table, const Checksum &checksum, void *value,
                     int ownsValue);
void *checksumTableGet(HashTable *table, const Checksum &checksum);
// Unlinks the checksum's entry and returns its value, now the caller's.
void *checksumTableRemove(HashTable *table, const Checksum &checksum);

// localByChecksum of a tree: every file node with a checksum, the first in
// a depth-first walk in child order winning. Values are not owned.
HashTable *localByChecksumBuild(const IndexNode *tree);

}  // namespace vz

#endif
