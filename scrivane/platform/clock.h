#pragma once
// Monotonic clock readings for timers and bounded waits.
#include <cstdint>

namespace scrivane {

namespace platform {

// Nanoseconds of a monotonic clock (the high-resolution counter; frequency 1e9).
// False when the clock cannot be read.
bool MonotonicNanoseconds(int64_t* out);

// Milliseconds of the coarse monotonic tick count (the fallback of timers).
int64_t TickMilliseconds();

}  // namespace platform

}  // namespace scrivane
