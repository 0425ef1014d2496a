/*
 * Reads and changes single entries of a text hash table, with a caller's fallback standing in for
 * an absent key.
 */
#include "store/properties.h"

#include <cstdlib>

namespace vz {

void propSet(HashTable *table, const char *key, const char *value) {
  hashPutText(table, key, value);
}

const char *propGet(HashTable *table, const char *key, const char *fallback) {
  const char *value = hashGetText(table, key);
  return value != nullptr ? value : fallback;
}

std::int64_t propGetInt64(HashTable *table, const char *key,
                          std::int64_t fallback) {
  const char *value = hashGetText(table, key);
  if (value == nullptr) return fallback;
  char *end = nullptr;
  long long number = std::strtoll(value, &end, 10);
  // Without a leading number end stays at value: "abc" gives the fallback, "12x" gives 12.
  return end == value ? fallback : static_cast<std::int64_t>(number);
}

std::optional<std::string> propRemove(HashTable *table, const char *key) {
  // The table gives up the removed text, so it is freed here once copied.
  char *removed = static_cast<char *>(hashRemove(table, key));
  if (removed == nullptr) return std::nullopt;
  std::string value(removed);
  std::free(removed);
  return value;
}

}  // namespace vz
