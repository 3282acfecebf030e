#pragma once
// The dynamic loader: open a shared library, look a name up in it, close it.
// A library handle is opaque; null means "no library".

namespace scrivane {

namespace platform {

// Loads the shared library `path` (a file name is searched the loader's usual
// way) with every symbol bound now and none made global. Returns its handle,
// or null when it cannot be loaded. Every successful open must be matched by
// one CloseLibrary.
void* OpenLibrary(const char* path);

// The address of the exported name in the library, or null when the library
// or the name is null or the library does not export it.
void* FindLibrarySymbol(void* library, const char* name);

// Drops one reference to the library; it is unloaded with its last one.
// A null handle is ignored.
void CloseLibrary(void* library);

}  // namespace platform

}  // namespace scrivane
