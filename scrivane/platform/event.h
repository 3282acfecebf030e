#pragma once
// An auto-reset event: set() lets exactly one waiter through (or the next one to
// wait, if nobody waits now); a successful wait consumes the signal.
//
// No set() is lost while threads wait: each one releases one of them, however
// close together the calls come. Signals given while nobody waits are stored,
// up to the event's limit (1 by default, as a plain auto-reset event; a pool
// group stores one per connection, so that every release that happened between
// a waiter's last look and its wait still lets one waiter through).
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
    // Drops every stored signal; threads already released keep their release.
    void reset();
    // Waits at most `milliseconds` (Infinite: no limit) on a steady clock.
    // True when a signal was consumed, false on time-out.
    bool wait(int milliseconds);
    // How many signals may be stored while nobody waits; values below 1 count as 1.
    void setStoredLimit(int limit);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // All guarded by mutex_. Invariant: 0 <= signals_ <= max(limit_, waiting_).
    int signals_ = 0;  // signals not yet consumed
    int waiting_ = 0;  // threads inside wait()
    int limit_ = 1;
};

}  // namespace platform

}  // namespace scrivane
