#pragma once
// The system's secure random source (the kernel's CSPRNG through getrandom).
#include <cstddef>

namespace scrivane {

namespace platform {

// True when the secure random source can be used in this process.
bool SecureRandomAvailable();

// Fills `count` bytes at `buffer` from the secure random source, retrying
// short reads and interrupted calls. False (buffer contents then unspecified)
// when the source fails or `buffer` is null with a nonzero count.
bool SecureRandomFill(void* buffer, size_t count);

}  // namespace platform

}  // namespace scrivane
