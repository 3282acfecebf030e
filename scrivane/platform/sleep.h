/*
 * Blocks the calling thread for the given milliseconds; zero or negative returns at once.
 */
#pragma once
#include <chrono>
#include <thread>

namespace scrivane {

namespace platform {

inline void SleepMs(int milliseconds) {
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace platform

}  // namespace scrivane
