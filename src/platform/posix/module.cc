// POSIX dynamic loading.
#include "platform/module.h"

#include <dlfcn.h>

namespace vz::platform {

struct Library {
  void *handle;
};

std::string thisModulePath() {
  // The object that holds this function: libvezuru.so when linked into it,
  // the program itself when the core is linked statically (as in the tests).
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&thisModulePath), &info) == 0 ||
      info.dli_fname == nullptr) {
    return std::string();
  }
  return std::string(info.dli_fname);
}

std::string sharedLibraryFileName(const char *base) {
  return "lib" + std::string(base) + ".so";
}

Library *libraryOpen(const char *path) {
  void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  return new Library{handle};
}

void libraryClose(Library *library) {
  if (library == nullptr) return;
  dlclose(library->handle);
  delete library;
}

void *librarySymbol(Library *library, const char *name) {
  return dlsym(library->handle, name);
}

}  // namespace vz::platform
