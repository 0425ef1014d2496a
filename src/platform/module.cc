// The one loader of run-time bindings, over either backend's dynamic
// loading.
#include "platform/module.h"

namespace vz::platform {

Library *bindLibrary(const char *path, const SymbolRequest *requests, int count,
                     void **addresses, std::string *missing) {
  if (missing != nullptr) missing->clear();
  Library *library = libraryOpen(path);
  if (library == nullptr) return nullptr;
  for (int i = 0; i < count; ++i) {
    addresses[i] = librarySymbol(library, requests[i].name);
    if (addresses[i] == nullptr && !requests[i].optional) {
      if (missing != nullptr) *missing = requests[i].name;
      libraryClose(library);
      return nullptr;
    }
  }
  return library;
}

}  // namespace vz::platform
