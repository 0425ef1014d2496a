// Win32 dynamic loading.
#include "platform/module.h"

#include <windows.h>

#include "platform/function_cast.h"

namespace vz::platform {

struct Library {
  HMODULE module;
};

std::string thisModulePath() {
  // The module that holds this function: vezuru.dll when linked into it, the
  // program itself when the core is linked statically (as in the tests).
  HMODULE self = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&thisModulePath), &self)) {
    return std::string();
  }
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(self, path, sizeof path);
  if (length == 0 || length >= sizeof path) return std::string();
  return std::string(path, length);
}

std::string sharedLibraryFileName(const char *base) {
  return std::string(base) + ".dll";
}

Library *libraryOpen(const char *path) {
  HMODULE module = LoadLibraryA(path);
  if (module == nullptr) return nullptr;
  return new Library{module};
}

void libraryClose(Library *library) {
  if (library == nullptr) return;
  FreeLibrary(library->module);
  delete library;
}

void *librarySymbol(Library *library, const char *name) {
  return functionToPointer(GetProcAddress(library->module, name));
}

}  // namespace vz::platform
