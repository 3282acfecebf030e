#pragma once
// Interlocked counter: every change is one atomic read-modify-write.
#include <atomic>
#include <cstdint>

namespace scrivane {

namespace platform {

class AtomicCounter {
public:
    explicit AtomicCounter(int32_t initial = 0) : value_(initial) {}
    // Both return the value after the change.
    int32_t increment() { return value_.fetch_add(1) + 1; }
    int32_t decrement() { return value_.fetch_sub(1) - 1; }
    int32_t load() const { return value_.load(); }
    void store(int32_t value) { value_.store(value); }

private:
    std::atomic<int32_t> value_;
};

}  // namespace platform

}  // namespace scrivane
