#pragma once
// An auto-reset event: set() lets exactly one waiter through (or the next one to
// wait, if nobody waits now); a successful wait consumes the signal.
#include <condition_variable>
#include <mutex>

namespace scrivane {

namespace platform {

class AutoResetEvent {
public:
    static constexpr int Infinite = -1;

    AutoResetEvent() = default;
    AutoResetEvent(const AutoResetEvent&) = delete;
    AutoResetEvent& operator=(const AutoResetEvent&) = delete;

    void set();
    void reset();
    // Waits at most `milliseconds` (Infinite: no limit) on a steady clock.
    // True when the signal was consumed, false on time-out.
    bool wait(int milliseconds);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool signalled_ = false;  // guarded by mutex_
};

}  // namespace platform

}  // namespace scrivane
