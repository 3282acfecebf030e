#include "scrivane/util/timer.h"

#include "scrivane/platform/clock.h"

#include <atomic>

namespace scrivane {

namespace {

// 0: not yet probed; 1: high-resolution clock; -1: tick count for good.
std::atomic<int> timerMode{0};

uint32_t TickCount() { return static_cast<uint32_t>(platform::TickMilliseconds()); }

}  // namespace

uint32_t MillisecondCounter() {
    if (timerMode.load(std::memory_order_relaxed) < 0) return TickCount();
    int64_t nanoseconds = 0;
    if (!platform::MonotonicNanoseconds(&nanoseconds)) {
        timerMode.store(-1, std::memory_order_relaxed);
        return TickCount();
    }
    int unprobed = 0;  // only the first probe sets mode 1; a fallback is never undone
    timerMode.compare_exchange_strong(unprobed, 1, std::memory_order_relaxed);
    return static_cast<uint32_t>(nanoseconds / 1000000);
}

}  // namespace scrivane
