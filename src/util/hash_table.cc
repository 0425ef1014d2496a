/*
 * Keeps entries in singly linked chains, one per bucket, and stores each key's hash in its node so
 * that growing never calls the hash function again. The functions that read or change entries take
 * the table's lock themselves, while the helpers in the unnamed namespace expect the caller to
 * hold it. The lock is not recursive and is held while the hash and equals callbacks run, so a
 * callback must not use the same table. New entries go to the head of their chain, which together
 * with the growth steps decides the iteration order.
 */
#include "util/hash_table.h"

#include <cstdlib>
#include <cstring>

namespace vz {

namespace {

std::uint32_t hashOf(const HashTable *table, const void *key) {
  if (table->hash != nullptr) return table->hash(key);
  // Keeps only the low 32 bits of a wider pointer.
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(key));
}

int bucketOf(std::uint32_t hash, int bucketCount) {
  // Clearing the top bit keeps the number within a signed int's range; the remainder is then 0 to
  // bucketCount - 1.
  return static_cast<int>((hash & 0x7FFFFFFFu) %
                          static_cast<std::uint32_t>(bucketCount));
}

int thresholdFor(int bucketCount, float loadFactor) {
  // The fraction is cut off: 21 buckets at 0.75 give 15.
  return static_cast<int>(static_cast<float>(bucketCount) * loadFactor);
}

void releaseNode(HashNode *node) {
  // Owned keys and values must come from malloc, since they are released with std::free; the node
  // itself comes from new.
  if (node->ownsKey) std::free(node->key);
  if (node->ownsValue) std::free(node->value);
  delete node;
}

HashNode *findNode(HashTable *table, const void *key, std::uint32_t hash) {
  for (HashNode *node = table->buckets[bucketOf(hash, table->bucketCount)];
       node != nullptr; node = node->next) {
    // Comparing the stored hash first spares most calls of equals on keys that merely share a
    // bucket.
    if (node->hash == hash && table->equals(node->key, key)) return node;
  }
  return nullptr;
}

// Doubles the buckets plus one. Nodes keep their stored hash; visiting the
// old buckets from the last and pushing at the heads fixes the new order.
void grow(HashTable *table) {
  // From 10 buckets the sizes run 21, 43, 87.
  int newCount = table->bucketCount * 2 + 1;
  auto **newBuckets = new HashNode *[newCount]();
  for (int b = table->bucketCount - 1; b >= 0; b--) {
    HashNode *node = table->buckets[b];
    while (node != nullptr) {
      // Saved before the node is relinked, as its next pointer is overwritten below.
      HashNode *next = node->next;
      int target = bucketOf(node->hash, newCount);
      node->next = newBuckets[target];
      newBuckets[target] = node;
      node = next;
    }
  }
  delete[] table->buckets;
  table->buckets = newBuckets;
  table->bucketCount = newCount;
  table->threshold = thresholdFor(newCount, table->loadFactor);
}

char *copyText(const char *text) {
  std::size_t size = std::strlen(text) + 1;
  auto *copy = static_cast<char *>(std::malloc(size));
  std::memcpy(copy, text, size);
  return copy;
}

}  // namespace

int stringEquals(const void *key1, const void *key2) {
  return std::strcmp(static_cast<const char *>(key1),
                     static_cast<const char *>(key2)) == 0;
}

std::uint32_t stringHash(const void *key) {
  // Reading signed characters makes bytes above 127 count as negative on every platform, so the
  // hash, and with it the iteration order, doesn't depend on the signedness of char.
  const auto *text = static_cast<const signed char *>(key);
  int length = static_cast<int>(std::strlen(static_cast<const char *>(key)));
  std::uint32_t h = 0;
  if (length < 16) {
    for (int i = 0; i < length; i++) {
      // "ab" gives 97 * 37 + 98 = 3687, which is bucket 7 of 10.
      h = h * 37u + static_cast<std::uint32_t>(static_cast<int>(text[i]));
    }
    return h;
  }
  // Long texts: about eight characters spread over the text.
  int step = length / 8;
  // index + rest equals length throughout, so index stays inside the text. Length 16 has step 2
  // and reads 8 characters; length 23 also has step 2 and reads 12.
  for (int index = 0, rest = length; rest > 0; index += step, rest -= step) {
    h = h * 39u + static_cast<std::uint32_t>(static_cast<int>(text[index]));
  }
  return h;
}

HashTable *hashCreate(int bucketCount, float loadFactor, HashEquals equals,
                      HashFunction hash) {
  if (equals == nullptr || bucketCount < 1) return nullptr;
  auto *table = new HashTable;
  table->buckets = new HashNode *[bucketCount]();
  table->count = 0;
  table->bucketCount = bucketCount;
  table->threshold = thresholdFor(bucketCount, loadFactor);
  table->loadFactor = loadFactor;
  table->equals = equals;
  table->hash = hash;
  return table;
}

HashTable *hashCreateText() {
  return hashCreate(10, 1.0f, stringEquals, stringHash);
}

void hashDestroy(HashTable *table) {
  if (table == nullptr) return;
  // Frees the nodes first and gives the lock back before the table that holds it is deleted; no
  // other thread may still use the table.
  hashClear(table);
  delete[] table->buckets;
  delete table;
}

void hashPut(HashTable *table, void *key, int ownsKey, void *value,
             int ownsValue) {
  std::lock_guard<std::mutex> guard(table->lock);
  if (value == nullptr) return;
  std::uint32_t hash = hashOf(table, key);
  // Searches first, so replacing an entry never grows the table. With 10 buckets at load factor
  // 1.0, the eleventh new key finds count at the threshold and grows to 21.
  for (;;) {
    if (HashNode *node = findNode(table, key, hash)) {
      if (node->ownsValue) std::free(node->value);
      // The same key pointer may be passed again; freeing it here would leave the node with a dead
      // key.
      if (node->ownsKey && node->key != key) std::free(node->key);
      node->key = key;
      node->value = value;
      node->ownsKey = ownsKey;
      node->ownsValue = ownsValue;
      return;
    }
    if (table->count < table->threshold) break;
    grow(table);
  }
  // Worked out only now, because growing changes the bucket count.
  int bucket = bucketOf(hash, table->bucketCount);
  table->buckets[bucket] =
      new HashNode{hash, key, value, ownsKey, ownsValue, table->buckets[bucket]};
  table->count++;
}

void hashPutText(HashTable *table, const char *key, const char *value) {
  // Tested before copying: hashPut ignores a null value, and the key's copy would then belong to
  // nobody.
  if (value == nullptr) return;
  hashPut(table, copyText(key), 1, copyText(value), 1);
}

void *hashGet(HashTable *table, const void *key) {
  std::lock_guard<std::mutex> guard(table->lock);
  HashNode *node = findNode(table, key, hashOf(table, key));
  // Null can only mean that the key is absent, since null values are never stored. The value stays
  // in the table, so an owned one lasts only until it is replaced or cleared.
  return node != nullptr ? node->value : nullptr;
}

const char *hashGetText(HashTable *table, const char *key) {
  return static_cast<const char *>(hashGet(table, key));
}

void *hashRemove(HashTable *table, const void *key) {
  std::lock_guard<std::mutex> guard(table->lock);
  std::uint32_t hash = hashOf(table, key);
  // link addresses the pointer that leads to the node, so the head of a chain and a later node are
  // unlinked alike.
  HashNode **link = &table->buckets[bucketOf(hash, table->bucketCount)];
  for (; *link != nullptr; link = &(*link)->next) {
    HashNode *node = *link;
    if (node->hash != hash || !table->equals(node->key, key)) continue;
    *link = node->next;
    table->count--;
    void *value = node->value;
    // releaseNode doesn't fit here, as it would also free an owned value that is being handed to
    // the caller.
    if (node->ownsKey) std::free(node->key);
    delete node;
    return value;
  }
  return nullptr;
}

void hashClear(HashTable *table) {
  std::lock_guard<std::mutex> guard(table->lock);
  // Only the entries go; a grown bucket array keeps its size and threshold.
  for (int b = 0; b < table->bucketCount; b++) {
    HashNode *node = table->buckets[b];
    while (node != nullptr) {
      HashNode *next = node->next;
      releaseNode(node);
      node = next;
    }
    table->buckets[b] = nullptr;
  }
  table->count = 0;
}

int hashCount(HashTable *table) {
  std::lock_guard<std::mutex> guard(table->lock);
  return table->count;
}

void hashIterBegin(HashCursor *cursor, HashTable *table) {
  cursor->table = table;
  cursor->bucket = 0;
  cursor->node = nullptr;
}

void *hashIterNext(HashCursor *cursor) {
  HashTable *table = cursor->table;
  // Held for this step alone, so it does not protect the iteration as a whole.
  std::lock_guard<std::mutex> guard(table->lock);
  // cursor->bucket is the bucket of cursor->node, or the next one to look at
  // when there is no node yet.
  HashNode *node = nullptr;
  if (cursor->node != nullptr) {
    node = cursor->node->next;
    if (node == nullptr) cursor->bucket++;
  }
  while (node == nullptr && cursor->bucket < table->bucketCount) {
    node = table->buckets[cursor->bucket];
    if (node == nullptr) cursor->bucket++;
  }
  // At the end node is null and bucket equals bucketCount, so further calls return null again.
  cursor->node = node;
  return node != nullptr ? node->key : nullptr;
}

}  // namespace vz
