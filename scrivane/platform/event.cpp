#include "scrivane/platform/event.h"

#include <algorithm>
#include <chrono>

namespace scrivane {

namespace platform {

void AutoResetEvent::set() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // With threads waiting every set() is one more release; without, the
        // signal is kept as long as the limit allows.
        if (signals_ < std::max(limit_, waiting_)) ++signals_;
    }
    changed_.notify_one();
}

void AutoResetEvent::reset() {
    std::lock_guard<std::mutex> guard(mutex_);
    signals_ = std::min(signals_, waiting_);
    if (waiting_ == 0) signals_ = 0;
}

void AutoResetEvent::setStoredLimit(int limit) {
    std::lock_guard<std::mutex> guard(mutex_);
    limit_ = std::max(limit, 1);
}

bool AutoResetEvent::wait(int milliseconds) {
    std::unique_lock<std::mutex> guard(mutex_);
    ++waiting_;
    bool signalled;
    if (milliseconds < 0) {
        changed_.wait(guard, [this] { return signals_ > 0; });
        signalled = true;
    } else {
        signalled = changed_.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] { return signals_ > 0; });
    }
    --waiting_;
    if (!signalled) return false;
    --signals_;
    // A signal counted for a waiter that another thread consumed first stays
    // for the next one; more than that is trimmed back to the stored limit.
    signals_ = std::min(signals_, std::max(limit_, waiting_));
    return true;
}

}  // namespace platform

}  // namespace scrivane
