#include "scrivane/core/usage_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace scrivane;

namespace {

using Clock = std::chrono::steady_clock;

// Polls until `condition` holds; false after five seconds.
template <typename Condition>
bool Eventually(Condition condition) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

TEST(UsageGate, ExclusiveEntersAtOnceWhenEmpty) {
    UsageGate gate;
    gate.enterExclusive();
    EXPECT_EQ(gate.users.load(), 1);
    EXPECT_EQ(gate.exclusiveWaiting.load(), 1);
    gate.leaveExclusive();
    EXPECT_EQ(gate.users.load(), 0);
    EXPECT_EQ(gate.exclusiveWaiting.load(), 0);
    // The entrance is free again: another thread can take it at once.
    bool taken = false;
    std::thread([&] {
        taken = gate.entrance.tryLock();
        if (taken) gate.entrance.unlock();
    }).join();
    EXPECT_TRUE(taken);
    gate.destroy();
}

TEST(UsageGate, SharedLeaveSignalsOnlyWhileExclusiveWaits) {
    UsageGate gate;
    gate.enterShared();
    gate.enterShared();
    EXPECT_EQ(gate.users.load(), 2);
    gate.leaveShared();
    gate.leaveShared();
    EXPECT_EQ(gate.users.load(), 0);
    EXPECT_FALSE(gate.wakeEvent.wait(0));
    gate.destroy();
}

// Three shared users inside: the exclusive user gets in only after the third
// has left, and a shared user arriving meanwhile waits until leaveExclusive.
TEST(UsageGate, ExclusiveWaitsForUsersInsideAndKeepsNewOnesOut) {
    UsageGate gate;
    for (int i = 0; i < 3; ++i) gate.enterShared();

    std::atomic<bool> exclusiveIn{false};
    std::atomic<bool> releaseExclusive{false};
    Clock::time_point enteredAt;
    std::thread exclusive([&] {
        gate.enterExclusive();
        enteredAt = Clock::now();
        exclusiveIn = true;
        while (!releaseExclusive) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        gate.leaveExclusive();
    });
    ASSERT_TRUE(Eventually([&] { return gate.exclusiveWaiting.load() == 1; }));

    std::atomic<bool> lateSharedIn{false};
    std::thread lateShared([&] {
        gate.enterShared();
        lateSharedIn = true;
        gate.leaveShared();
    });

    gate.leaveShared();
    gate.leaveShared();
    Pause();
    EXPECT_FALSE(exclusiveIn);  // one shared user is still inside
    EXPECT_FALSE(lateSharedIn);

    const auto lastLeave = Clock::now();
    gate.leaveShared();
    ASSERT_TRUE(Eventually([&] { return exclusiveIn.load(); }));
    // Woken by the leaving user's signal, not by the 2000 ms re-check.
    EXPECT_LT(enteredAt - lastLeave, std::chrono::milliseconds(UsageGate::ExclusiveRecheckMs - 500));
    EXPECT_EQ(gate.users.load(), 1);

    Pause();
    EXPECT_FALSE(lateSharedIn);  // shut out for the whole exclusive period
    releaseExclusive = true;
    exclusive.join();
    lateShared.join();
    EXPECT_TRUE(lateSharedIn);
    EXPECT_EQ(gate.users.load(), 0);
    gate.destroy();
}

// Many shared readers and a few exclusive writers: no reader ever overlaps a
// writer, and writers never overlap each other.
TEST(UsageGate, SharedAndExclusiveNeverOverlap) {
    UsageGate gate;
    std::atomic<int> sharedInside{0};
    std::atomic<int> exclusiveInside{0};
    std::atomic<int> violations{0};
    std::atomic<int> writes{0};
    int guarded = 0;  // written only by exclusive users, read by shared ones

    std::vector<std::thread> threads;
    for (int r = 0; r < 4; ++r)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                gate.enterShared();
                sharedInside.fetch_add(1);
                if (exclusiveInside.load() != 0) violations.fetch_add(1);
                volatile int seen = guarded;
                (void)seen;
                sharedInside.fetch_sub(1);
                gate.leaveShared();
            }
        });
    for (int w = 0; w < 2; ++w)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                gate.enterExclusive();
                if (exclusiveInside.fetch_add(1) != 0 || sharedInside.load() != 0) violations.fetch_add(1);
                ++guarded;
                writes.fetch_add(1);
                exclusiveInside.fetch_sub(1);
                gate.leaveExclusive();
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(violations.load(), 0);
    EXPECT_EQ(guarded, 4000);
    EXPECT_EQ(writes.load(), 4000);
    EXPECT_EQ(gate.users.load(), 0);
    gate.destroy();
}

TEST(UsageGate, InitResetsAnIdleGate) {
    UsageGate gate;
    gate.enterShared();
    gate.leaveShared();
    gate.wakeEvent.set();  // a stale signal from an earlier period
    gate.init();
    EXPECT_EQ(gate.users.load(), 0);
    EXPECT_EQ(gate.exclusiveWaiting.load(), 0);
    EXPECT_FALSE(gate.wakeEvent.wait(0));
    gate.destroy();
}

}  // namespace
