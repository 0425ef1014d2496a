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

}  // namespace vz::platform

#endif
