// The "properties.txt" format. Reading and writing come with the file layer;
// until then no existing file can be read and none is written.
#include "interface/properties.h"

namespace vz {

int readPropertiesFile(HashTable *, const char *) { return -1; }

int writePropertiesFile(HashTable *, const char *) { return -1; }

}  // namespace vz
