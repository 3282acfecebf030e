#pragma once
// Secure random bytes through a provider handle.
//
// The handle is a small heap token: acquiring checks that the system's
// secure random source works in this process, and every handle acquired must
// be released once. Handles may be used from several threads at once.
#include <cstddef>

namespace scrivane {

struct RandomProviderState;
using RandomProvider = RandomProviderState*;

// Stores a new handle through `provider` and returns 0. Returns -1 (storing
// null when `provider` is given) when the secure random source is unusable,
// memory runs out, or `provider` is null.
int AcquireRandomProvider(RandomProvider* provider);

// Fills `count` bytes at `buffer` with secure random bytes: 0, or -1 for a
// null handle, a null buffer with a nonzero count, or a failing source (the
// buffer's contents are then unspecified). The handle must not have been released.
int RandomBytes(RandomProvider provider, void* buffer, size_t count);

// Releases a handle from AcquireRandomProvider. True when a handle was
// released, false for a null handle.
bool ReleaseRandomProvider(RandomProvider provider);

}  // namespace scrivane
