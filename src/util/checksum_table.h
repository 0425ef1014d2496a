// ChecksumTable: items found by a checksum that each item knows, for the
// large per-file tables of a run (tens of thousands of entries at the run's
// peak of memory): one array of items, no block per entry. Its order is
// not observable; nothing iterates it. Nothing here locks.
#ifndef VEZURU_UTIL_CHECKSUM_TABLE_H
#define VEZURU_UTIL_CHECKSUM_TABLE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "util/checksum.h"

namespace vz {

// A table of items found by a checksum that each item knows (keyOf), with
// open addressing in a power-of-two array: a slot costs one item. The
// first item of a checksum stays. Value{} is an empty slot; tombstone, a
// value no item has, a slot whose item was removed.
template <typename Value, typename KeyOf>
class ChecksumTable {
 public:
  explicit ChecksumTable(KeyOf keyOf = KeyOf(), Value tombstone = Value())
      : keyOf_(keyOf), tombstone_(tombstone) {}

  // False when an item of value's checksum is there already.
  bool add(Value value) {
    if ((count_ + 1) * 4 > slots_.size() * 3) grow();
    std::size_t slot = slotOf(keyOf_(value));
    if (slot != kNone) return false;
    slots_[free_] = value;
    ++count_;
    return true;
  }

  // The item of checksum, or Value{}.
  Value find(const Checksum &checksum) const {
    std::size_t slot = slotOf(checksum);
    return slot == kNone ? Value() : slots_[slot];
  }

  // Leaves a tombstone where checksum's item was; false when there is none.
  bool remove(const Checksum &checksum) {
    std::size_t slot = slotOf(checksum);
    if (slot == kNone) return false;
    slots_[slot] = tombstone_;
    return true;
  }

  void clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    count_ = 0;
  }

  std::size_t count() const { return count_; }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  static std::size_t hashOf(const Checksum &c) {
    std::uint64_t h = c.first ^ (c.second * 0x9E3779B97F4A7C15ull);
    return static_cast<std::size_t>(h ^ (h >> 29));
  }

  // The slot of checksum's item, or kNone with free_ the first empty slot
  // of its probe.
  std::size_t slotOf(const Checksum &checksum) const {
    free_ = kNone;
    if (slots_.empty()) return kNone;
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hashOf(checksum) & mask;; i = (i + 1) & mask) {
      const Value &value = slots_[i];
      if (value == Value()) {
        free_ = i;
        return kNone;
      }
      if (value != tombstone_ && checksumEquals(keyOf_(value), checksum)) return i;
    }
  }

  void grow() {
    std::vector<Value> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, Value());
    count_ = 0;
    for (const Value &value : old) {
      if (value != Value() && value != tombstone_) add(value);
    }
  }

  KeyOf keyOf_;
  Value tombstone_;
  std::vector<Value> slots_;
  std::size_t count_ = 0;
  mutable std::size_t free_ = kNone;
};

}  // namespace vz

#endif
