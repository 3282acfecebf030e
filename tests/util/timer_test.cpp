#include "scrivane/util/timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

using namespace scrivane;

namespace {

// Elapsed milliseconds between two readings of the wrapping 32-bit counter.
uint32_t Elapsed(uint32_t from, uint32_t to) { return to - from; }

TEST(MillisecondCounter, NeverGoesBackwards) {
    uint32_t previous = MillisecondCounter();
    for (int i = 0; i < 100000; ++i) {
        const uint32_t now = MillisecondCounter();
        // Going backwards would show as a difference in the upper half of the range.
        ASSERT_LT(Elapsed(previous, now), 0x80000000u) << previous << " then " << now;
        previous = now;
    }
}

TEST(MillisecondCounter, CountsMillisecondsOfASleep) {
    const uint32_t before = MillisecondCounter();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const uint32_t after = MillisecondCounter();
    EXPECT_GE(Elapsed(before, after), 30u);
    EXPECT_LT(Elapsed(before, after), 0x80000000u);
}

}  // namespace
