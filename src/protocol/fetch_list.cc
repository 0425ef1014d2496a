#include "protocol/fetch_list.h"

#include <cstdlib>
#include <cstring>

#include "store/index_tree.h"

namespace vz {

FetchEntry *fetchEntryNew(const char *path, const Checksum &checksum,
                          std::int32_t size, const IndexNode *oldNode,
                          std::int32_t offset) {
  std::size_t pathLength = std::strlen(path);
  auto *entry =
      static_cast<FetchEntry *>(std::malloc(sizeof(FetchEntry) + pathLength + 1));
  if (entry == nullptr) return nullptr;
  entry->path = reinterpret_cast<char *>(entry + 1);
  std::memcpy(entry->path, path, pathLength + 1);
  entry->checksum = checksum;
  entry->size = size;
  entry->oldNode = oldNode;
  entry->offset = offset;
  return entry;
}

FetchEntry *fetchEntryCopy(const FetchEntry *entry) {
  return fetchEntryNew(entry->path, entry->checksum, entry->size, entry->oldNode,
                       entry->offset);
}

int fetchEntryPathEquals(const void *probe, const void *item) {
  return std::strcmp(static_cast<const FetchEntry *>(probe)->path,
                     static_cast<const FetchEntry *>(item)->path) == 0;
}

PtrVector *fetchListCreate() { return vecCreate(nullptr, fetchEntryPathEquals); }

namespace {

void checksumWords(const void *key, std::uint32_t words[4]) {
  const auto *checksum = static_cast<const Checksum *>(key);
  words[0] = static_cast<std::uint32_t>(checksum->first >> 32);
  words[1] = static_cast<std::uint32_t>(checksum->first);
  words[2] = static_cast<std::uint32_t>(checksum->second >> 32);
  words[3] = static_cast<std::uint32_t>(checksum->second);
}

void addFiles(HashTable *table, const IndexNode *node) {
  if (!treeIsDirectory(node)) {
    if (checksumIsSet(node->checksum))
      checksumTableAdd(table, node->checksum, const_cast<IndexNode *>(node), 0);
    return;
  }
  for (int i = 0; i < node->childCount; ++i) addFiles(table, node->children[i]);
}

}  // namespace

int checksumKeyEquals(const void *key1, const void *key2) {
  std::uint32_t a[4];
  std::uint32_t b[4];
  checksumWords(key1, a);
  checksumWords(key2, b);
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
}

std::uint32_t checksumKeyHash(const void *key) {
  std::uint32_t words[4];
  checksumWords(key, words);
  return words[0] ^ words[1] ^ words[2] ^ words[3];
}

FetchListSweep::FetchListSweep(PtrVector *fetchList) : fetchList_(fetchList) {}

FetchListSweep::~FetchListSweep() {
  if (taken_) vecRemoveNulls(fetchList_);
}

void *FetchListSweep::take(const Checksum &checksum) {
  if (!indexed_) {
    indexed_ = true;
    int count = vecCount(fetchList_);
    firstIndex_.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; i++) {
      const auto *entry = static_cast<const FetchEntry *>(vecAt(fetchList_, i));
      firstIndex_.emplace(entry->checksum, i);  // the first of a checksum stays
    }
  }
  auto found = firstIndex_.find(checksum);
  if (found == firstIndex_.end()) return nullptr;
  void *entry = fetchList_->items[found->second];
  fetchList_->items[found->second] = nullptr;
  firstIndex_.erase(found);
  taken_ = true;
  return entry;
}

HashTable *checksumTableCreate() {
  return hashCreate(10, 1.0f, checksumKeyEquals, checksumKeyHash);
}

int checksumTableAdd(HashTable *table, const Checksum &checksum, void *value,
                     int ownsValue) {
  if (hashGet(table, &checksum) != nullptr) return 0;
  auto *key = static_cast<Checksum *>(std::malloc(sizeof(Checksum)));
  if (key == nullptr) return 0;
  *key = checksum;
  hashPut(table, key, 1, value, ownsValue);
  return 1;
}

void *checksumTableGet(HashTable *table, const Checksum &checksum) {
  return hashGet(table, &checksum);
}

void *checksumTableRemove(HashTable *table, const Checksum &checksum) {
  return hashRemove(table, &checksum);
}

HashTable *localByChecksumBuild(const IndexNode *tree) {
  HashTable *table = checksumTableCreate();
  if (table != nullptr && tree != nullptr) addFiles(table, tree);
  return table;
}

}  // namespace vz
