#include "scrivane/platform/event.h"

#include <chrono>

namespace scrivane {

namespace platform {

void AutoResetEvent::set() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        signalled_ = true;
    }
    changed_.notify_one();
}

void AutoResetEvent::reset() {
    std::lock_guard<std::mutex> guard(mutex_);
    signalled_ = false;
}

bool AutoResetEvent::wait(int milliseconds) {
    std::unique_lock<std::mutex> guard(mutex_);
    if (milliseconds < 0) {
        changed_.wait(guard, [this] { return signalled_; });
    } else if (!changed_.wait_for(guard, std::chrono::milliseconds(milliseconds),
                                  [this] { return signalled_; })) {
        return false;
    }
    signalled_ = false;
    return true;
}

}  // namespace platform

}  // namespace scrivane
