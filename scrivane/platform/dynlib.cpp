/*
 * Wraps dlopen, dlsym and dlclose, turning null or empty arguments into a null result or a no-op.
 */
#include "scrivane/platform/dynlib.h"

#include <dlfcn.h>

namespace scrivane {

namespace platform {

void* OpenLibrary(const char* path) {
    if (path == nullptr || *path == '\0') return nullptr;  // "" would mean the main program
    // RTLD_NOW makes unresolved symbols fail the open itself, not a later call.
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void* FindLibrarySymbol(void* library, const char* name) {
    if (library == nullptr || name == nullptr) return nullptr;
    return dlsym(library, name);
}

void CloseLibrary(void* library) {
    if (library != nullptr) dlclose(library);
}

}  // namespace platform

}  // namespace scrivane
