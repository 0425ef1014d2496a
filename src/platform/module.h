// Dynamic libraries: where this library lives, and loading others at run time.
#ifndef VEZURU_PLATFORM_MODULE_H
#define VEZURU_PLATFORM_MODULE_H

#include <string>

namespace vz::platform {

struct Library;

// The full file name of the module (DLL, shared object or program) that
// holds this code; empty when it cannot be had.
std::string thisModulePath();

// The platform's file name of a shared library called base:
// "zuzodoz" -> "zuzodoz.dll" on Windows, "libzuzodoz.so" on POSIX.
std::string sharedLibraryFileName(const char *base);

// Loads the library at path; null on failure. libraryClose releases it.
Library *libraryOpen(const char *path);
void libraryClose(Library *library);

// The address of the exported symbol name, or null.
void *librarySymbol(Library *library, const char *name);

// --- Binding a library at run time -----------------------------------------
// Every run-time binding goes through bindLibrary: it asks for a table of
// symbols in order, each required or optional, and a failure names the
// first required symbol that is missing.

struct SymbolRequest {
  const char *name;
  bool optional;  // may be missing: its address is then null
};

// Loads the library at path and looks up requests[0..count) in order into
// addresses[0..count). Null when the library does not load or a required
// symbol is missing (then the library is closed again and the lookup stops
// at that symbol); *missing (when given) is then that symbol's name, or
// empty when the library itself did not load. On success *missing is empty
// and the caller closes the library with libraryClose.
Library *bindLibrary(const char *path, const SymbolRequest *requests, int count,
                     void **addresses, std::string *missing);

}  // namespace vz::platform

#endif
