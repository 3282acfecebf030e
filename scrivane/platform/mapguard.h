#pragma once
// Guards reads of file mappings against a file that shrinks under them.
//
// A mapped file that is truncated while it is mapped makes every later read
// of the lost pages raise SIGBUS, which would kill the process wherever the
// read happens (inside a database driver too). While a range is guarded, a
// SIGBUS on an address inside it replaces that page with a page of zero bytes
// and marks the range as faulted; the read then goes on and sees zeros. The
// owner of the range checks MappingFaulted() after each piece of work that
// read it and treats a faulted range as a file that changed.
//
// The handler only maps a page and stores flags: no locks, no allocation, no
// I/O. A SIGBUS outside every guarded range goes to the action that was in
// place before the first guard, as if the handler had never been there.
#include <cstddef>

namespace scrivane {

namespace platform {

// Guards [begin, begin + length). A slot number >= 0, or -1 when all slots
// are taken or the handler cannot be installed (the range is then
// unguarded).
int GuardMapping(const void* begin, size_t length);

// Ends the guard of `slot` (before the range is unmapped). A slot < 0 is
// ignored.
void UnguardMapping(int slot);

// True when a page of the slot's range was replaced since it was guarded.
bool MappingFaulted(int slot);

}  // namespace platform

}  // namespace scrivane
