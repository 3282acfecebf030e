#pragma once
// A process-wide monotonic millisecond counter.
#include <cstdint>

namespace scrivane {

// Milliseconds of the monotonic high-resolution clock, truncated to 32 bits
// (so it wraps about every 49.7 days). If that clock ever fails to read, the
// counter switches for good to the coarse tick count, whose origin differs;
// it never switches back. Safe to call from any thread.
uint32_t MillisecondCounter();

}  // namespace scrivane
