// A chained hash table with its own lock, keyed by pointers with the
// caller's equals and hash functions. Its iteration order (bucket by bucket,
// each chain from its head) is observable: request parameters travel in it.
#ifndef VEZURU_UTIL_HASH_TABLE_H
#define VEZURU_UTIL_HASH_TABLE_H

#include <cstdint>
#include <memory>
#include <mutex>

namespace vz {

using HashEquals = int (*)(const void *key1, const void *key2);
using HashFunction = std::uint32_t (*)(const void *key);

struct HashNode {
  std::uint32_t hash;
  void *key;
  void *value;
  int ownsKey;    // the table frees key with std::free
  int ownsValue;  // the table frees value with std::free
  HashNode *next;
};

struct HashTable {
  HashNode **buckets;
  int count;
  int bucketCount;
  int threshold;  // the largest count reached without growing
  float loadFactor;
  HashEquals equals;
  HashFunction hash;  // null: the key pointer itself is the hash
  std::mutex lock;
};

struct HashCursor {
  HashTable *table;
  int bucket;
  HashNode *node;
};

// 1 when the two NUL-terminated texts are equal byte for byte.
int stringEquals(const void *key1, const void *key2);
// The library's text hash; characters count as signed 8-bit numbers.
std::uint32_t stringHash(const void *key);

// Null when equals is null.
HashTable *hashCreate(int bucketCount, float loadFactor, HashEquals equals,
                      HashFunction hash);
// The standard text table: 10 buckets, load factor 1.0, stringEquals and
// stringHash.
HashTable *hashCreateText();
void hashDestroy(HashTable *table);

// Stores value under key, replacing an equal key's entry in place. A null
// value changes nothing (key stays the caller's).
void hashPut(HashTable *table, void *key, int ownsKey, void *value,
             int ownsValue);
// Stores copies of key and value, owned by the table.
void hashPutText(HashTable *table, const char *key, const char *value);
void *hashGet(HashTable *table, const void *key);
const char *hashGetText(HashTable *table, const char *key);
// Unlinks key's entry; the value is returned and is now the caller's, even
// when the table owned it.
void *hashRemove(HashTable *table, const void *key);
void hashClear(HashTable *table);
int hashCount(HashTable *table);

// REQUIRES: the table does not change between the steps of an iteration.
void hashIterBegin(HashCursor *cursor, HashTable *table);
void *hashIterNext(HashCursor *cursor);

// Releases a table on scope exit.
struct HashTableDeleter {
  void operator()(HashTable *table) const { hashDestroy(table); }
};
using UniqueHashTable = std::unique_ptr<HashTable, HashTableDeleter>;

}  // namespace vz

#endif
