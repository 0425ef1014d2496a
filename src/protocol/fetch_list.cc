/*
 * Flattens an index tree into a table of files by checksum, and keeps the ordered list of contents
 * to fetch. The list is a vector with a checksum index beside it; the index holds positions plus
 * one, 0 meaning absent, so moving entries calls for reindex. An entry that take has marked still
 * counts in size and turns up in iteration, with a null file, until endSweep compacts the vector.
 */
#include "protocol/fetch_list.h"

#include "store/index_tree.h"

namespace vz {

namespace {

void addFiles(NodesByChecksum *table, const IndexNode *root) {
  // An explicit stack, so a deep tree costs heap rather than call depth.
  std::vector<const IndexNode *> pending{root};
  while (!pending.empty()) {
    const IndexNode *node = pending.back();
    pending.pop_back();
    if (!treeIsDirectory(node)) {
      if (checksumIsSet(node->checksum)) table->add(node);
      continue;
    }
    // Children go on in reverse so that they come off in child order.
    for (int i = node->childCount - 1; i >= 0; --i) pending.push_back(node->children[i]);
  }
}

}  // namespace

NodesByChecksum localByChecksumBuild(const IndexNode *tree) {
  NodesByChecksum table;
  if (tree != nullptr) addFiles(&table, tree);
  return table;
}

const Checksum &FetchEntry::checksum() const { return file->checksum; }

std::int32_t FetchEntry::size() const { return static_cast<std::int32_t>(file->size); }

std::string FetchEntry::path() const { return treePath(file); }

const Checksum &FetchList::EntryChecksum::operator()(std::uint32_t slot) const {
  return (*entries)[slot - 1].checksum();
}

bool FetchList::add(const IndexNode *file, const IndexNode *oldNode, std::int32_t offset) {
  if (index_.find(file->checksum) != 0) return false;
  entries_.push_back(FetchEntry{file, oldNode, offset});
  index_.add(static_cast<std::uint32_t>(entries_.size()));
  return true;
}

const FetchEntry *FetchList::find(const Checksum &checksum) const {
  std::uint32_t slot = index_.find(checksum);
  return slot != 0 ? &entries_[slot - 1] : nullptr;
}

bool FetchList::take(const Checksum &checksum) {
  std::uint32_t slot = index_.find(checksum);
  if (slot == 0) return false;
  // The index reads checksums through file, so the slot has to leave it before file becomes null.
  index_.remove(checksum);
  entries_[slot - 1].file = nullptr;
  taken_ = true;
  return true;
}

void FetchList::endSweep() {
  if (!taken_) return;
  taken_ = false;
  std::size_t kept = 0;
  // Survivors slide forward in place: with the first and third of four taken, slots 2 and 4 become
  // 1 and 2.
  for (const FetchEntry &entry : entries_) {
    if (entry.file != nullptr) entries_[kept++] = entry;
  }
  entries_.resize(kept);
  reindex();
}

void FetchList::reindex() {
  index_.clear();
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    index_.add(static_cast<std::uint32_t>(i + 1));
  }
}

void FetchList::release() {
  entries_.clear();
  entries_.shrink_to_fit();
  index_.clear();
  taken_ = false;
}

}  // namespace vz
