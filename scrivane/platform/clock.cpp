/*
 * Reads the monotonic clock: nanoseconds with a success flag, or coarse milliseconds that fall
 * back to 0 when unreadable.
 */
#include "scrivane/platform/clock.h"

#include <time.h>

namespace scrivane {

namespace platform {

bool MonotonicNanoseconds(int64_t* out) {
    struct timespec ts;
    if (out == nullptr || clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return false;
    *out = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    return true;
}

int64_t TickMilliseconds() {
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) return 0;
    // 3 s plus 2,500,000 ns gives 3002; leftover nanoseconds are dropped.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace platform

}  // namespace scrivane
