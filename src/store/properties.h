// Property tables: text tables of key and value, stored as "properties.txt".
#ifndef VEZURU_STORE_PROPERTIES_H
#define VEZURU_STORE_PROPERTIES_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "util/hash_table.h"

namespace vz {

// Empties table (once the file is open) and fills it from path. 0; -1 when
// the file cannot be opened (table untouched) or a read fails (entries read
// so far kept).
int readPropertiesFile(HashTable *table, const char *path);
// Adds the entries of a properties text to table (nothing is cleared).
// Any bytes are accepted.
void parseProperties(HashTable *table, const unsigned char *bytes,
                     std::size_t length);
// The text that writePropertiesFile stores for table.
std::string formatProperties(HashTable *table);
// Writes every entry, escaped, in ascending key order to a temporary file
// beside path (temporaryPathFor) and renames it over path once it is on
// disk. 0; -1 when it cannot be created or written whole (path unchanged).
int writePropertiesFile(HashTable *table, const char *path);

void propSet(HashTable *table, const char *key, const char *value);
const char *propGet(HashTable *table, const char *key, const char *fallback);
std::int64_t propGetInt64(HashTable *table, const char *key,
                          std::int64_t fallback);
// The current time as a time stamp property: seconds since 1970 followed by
// exactly three digits of milliseconds ("1766419200123").
std::string timeStampText();

// Drops key's entry; its value, or nothing when there was none.
std::optional<std::string> propRemove(HashTable *table, const char *key);

}  // namespace vz

#endif
