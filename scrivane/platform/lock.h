#pragma once
// A recursive lock with try-lock: the same thread may take it again and must
// release it as often as it took it.
#include <mutex>

namespace scrivane {

namespace platform {

class RecursiveLock {
public:
    RecursiveLock() = default;
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    // True when the lock was taken; never blocks.
    bool tryLock() { return mutex_.try_lock(); }

    // BasicLockable spelling, so std::lock_guard works.
    bool try_lock() { return tryLock(); }

private:
    std::recursive_mutex mutex_;
};

}  // namespace platform

}  // namespace scrivane
