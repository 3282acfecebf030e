/*
 * Tests the auto-reset event for timeouts, one wait per signal, waking across threads, releasing
 * one waiter per set, and how many signals it keeps while nobody waits. It also tests that the
 * recursive lock lets its owner re-enter but shuts out other threads. The 64-bit time tests pin
 * the local zone through a fixture, so local breakdowns and conversions give fixed numbers.
 */
#include "tests/zonescope.h"
#include "scrivane/platform/event.h"
#include "scrivane/platform/lock.h"
#include "scrivane/platform/time64.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace scrivane;

namespace {

TEST(AutoResetEvent, WaitTimesOutWithoutSignal) {
    platform::AutoResetEvent event;
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.wait(50));
    // The bound is 45 rather than 50 ms so that a wait ending slightly early on a coarse timer
    // still passes.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(45));
}

TEST(AutoResetEvent, SignalIsConsumedByOneWait) {
    platform::AutoResetEvent event;
    event.set();
    // A zero timeout only polls: it takes a stored signal or returns false at once.
    EXPECT_TRUE(event.wait(0));
    EXPECT_FALSE(event.wait(0));
}

TEST(AutoResetEvent, SetFromAnotherThreadWakesWaiter) {
    platform::AutoResetEvent event;
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        event.set();
    });
    // The 5000 ms deadline is far past the 20 ms delay, so true here means the set woke the
    // waiter.
    EXPECT_TRUE(event.wait(5000));
    setter.join();
}

// Sets that come close together while several threads wait release as many
// of them: none is left to sleep to its deadline.
TEST(AutoResetEvent, EverySetReleasesOneWaitingThread) {
    constexpr int Waiters = 8;
    for (int trial = 0; trial < 20; ++trial) {
        platform::AutoResetEvent event;
        std::atomic<int> released{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < Waiters; ++i) {
            waiters.emplace_back([&] {
                if (event.wait(20000)) ++released;
            });
        }
        // The pause gives the waiters time to block first, so the sets meet waiting threads
        // instead of collapsing into one stored signal.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (int i = 0; i < Waiters; ++i) event.set();
        for (std::thread& t : waiters) t.join();
        EXPECT_EQ(released.load(), Waiters) << "trial " << trial;
    }
}

TEST(AutoResetEvent, StoresSignalsUpToItsLimitWhileNobodyWaits) {
    platform::AutoResetEvent plain;
    plain.set();
    plain.set();
    EXPECT_TRUE(plain.wait(0));
    EXPECT_FALSE(plain.wait(0));  // a plain event keeps one signal

    platform::AutoResetEvent counting;
    // With a limit of 3, five sets keep only three signals and the other two are dropped.
    counting.setStoredLimit(3);
    for (int i = 0; i < 5; ++i) counting.set();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(counting.wait(0)) << i;
    EXPECT_FALSE(counting.wait(0));
    counting.set();
    // Reset throws away the signal just stored, so the next poll finds none.
    counting.reset();
    EXPECT_FALSE(counting.wait(0));
}

TEST(RecursiveLock, SameThreadReentersOtherThreadCannotTry) {
    platform::RecursiveLock lock;
    lock.lock();
    EXPECT_TRUE(lock.tryLock());
    bool otherGotIt = true;
    std::thread([&] { otherGotIt = lock.tryLock(); }).join();
    EXPECT_FALSE(otherGotIt);
    lock.unlock();
    // Two unlocks are needed, one for the lock and one for the successful tryLock, before another
    // thread can take it.
    lock.unlock();
    std::thread([&] {
        otherGotIt = lock.tryLock();
        if (otherGotIt) lock.unlock();
    }).join();
    EXPECT_TRUE(otherGotIt);
}

class Time64Test : public ::testing::Test {
protected:
    // The zone is set for each test's lifetime, so local times below are Berlin times.
    scrivanetest::ZoneScope zone_{"Europe/Berlin"};
};

TEST_F(Time64Test, BreakdownsRejectTimesOutsideTheDomain) {
    std::tm fields{};
    EXPECT_FALSE(platform::LocalTime64(-1, &fields));
    EXPECT_FALSE(platform::UtcTime64(-1, &fields));
    EXPECT_FALSE(platform::UtcTime64(platform::TimeDomainMax + 1, &fields));
    ASSERT_TRUE(platform::UtcTime64(platform::TimeDomainMax, &fields));
    EXPECT_EQ(fields.tm_year + 1900, 3000);
    EXPECT_EQ(fields.tm_mon, 11);
    EXPECT_EQ(fields.tm_mday, 31);
    // Time 0 is midnight UTC on 1970-01-01, which is 01:00 in Berlin.
    ASSERT_TRUE(platform::LocalTime64(0, &fields));
    EXPECT_EQ(fields.tm_hour, 1);  // Berlin is UTC+1 in winter
}

TEST_F(Time64Test, MakeLocalRejects1900AndRoundTripsInside) {
    std::tm fields{};
    fields.tm_year = 0;
    fields.tm_mday = 1;
    fields.tm_isdst = -1;
    // A year field of 0 means 1900, before the domain, and the rejection shows as -1.
    EXPECT_EQ(platform::MakeLocalTime64(&fields), -1);

    std::tm summer{};
    summer.tm_year = 2024 - 1900;
    // Months count from zero, so 6 is July, and an isdst of -1 lets the zone rules choose summer
    // time.
    summer.tm_mon = 6;
    summer.tm_mday = 1;
    summer.tm_hour = 12;
    summer.tm_isdst = -1;
    const platform::Time64 t = platform::MakeLocalTime64(&summer);
    EXPECT_EQ(t, 1719828000);  // 2024-07-01 10:00:00 UTC, Berlin is UTC+2
    std::tm back{};
    ASSERT_TRUE(platform::LocalTime64(t, &back));
    EXPECT_EQ(back.tm_hour, 12);
}

}  // namespace
