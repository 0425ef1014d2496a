// A channel's properties files are outside bytes: any of them must read
// without harm, and what is read must survive being written and read back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "store/properties.h"
#include "util/hash_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  vz::HashTable *table = vz::hashCreateText();
  vz::parseProperties(table, data, size);

  std::string text = vz::formatProperties(table);
  vz::HashTable *again = vz::hashCreateText();
  vz::parseProperties(again, reinterpret_cast<const unsigned char *>(text.data()),
                      text.size());
  if (vz::hashCount(again) != vz::hashCount(table)) __builtin_trap();
  vz::HashCursor cursor;
  vz::hashIterBegin(&cursor, table);
  while (void *key = vz::hashIterNext(&cursor)) {
    const char *value = vz::hashGetText(table, static_cast<const char *>(key));
    const char *reread = vz::hashGetText(again, static_cast<const char *>(key));
    if (value[0] == '\0') __builtin_trap();  // empty values are never stored
    if (reread == nullptr || std::string(value) != reread) __builtin_trap();
  }
  vz::hashDestroy(again);
  vz::hashDestroy(table);
  return 0;
}
