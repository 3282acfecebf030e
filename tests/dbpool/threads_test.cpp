// Many threads checking connections out of a small group: exclusivity and
// bounded waits. scripts/tsan.sh runs these under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "scrivane/dbpool/handle.h"
#include "scrivane/dbpool/pool.h"
#include "tests/support/testdb.h"

using namespace scrivane;

namespace {

using Clock = std::chrono::steady_clock;

TEST(DbPoolThreads, NoConnectionIsEverHeldByTwoHandles) {
    testdb::Setup();
    constexpr int Threads = 8;
    constexpr int Rounds = 150;
    constexpr int32_t WaitMs = 2000;
    DbPool pool(3, 1, "scrivane");
    ASSERT_EQ(pool.addConnections("sqlite sqlite sqlite", nullptr, nullptr, 0), 0);

    std::atomic<int> holders[3] = {{0}, {0}, {0}};
    std::atomic<int> overlaps{0}, failures{0}, timeouts{0}, unbounded{0}, executed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < Rounds; ++round) {
                auto start = Clock::now();
                DbHandle h(&pool, 0, WaitMs);
                auto waited = Clock::now() - start;
                // Connecting a fresh connection is part of the first checkouts.
                if (waited > std::chrono::milliseconds(WaitMs + 3000)) ++unbounded;
                int32_t index = h.index();
                if (index < 0) {
                    if (waited < std::chrono::milliseconds(WaitMs - 100)) ++unbounded;
                    ++timeouts;
                    continue;
                }
                if (holders[index].fetch_add(1) != 0) ++overlaps;
                std::string value;
                if (h.execute("SELECT 40 + 2")) {
                    SQLRETURN rc;
                    char text[16] = {0};
                    SQLLEN indicator = 0;
                    if (h.fetch(&rc)) SQLGetData(h.statementHandle(), 1, SQL_C_CHAR, text, sizeof text, &indicator);
                    value = text;
                }
                if (value == "42") ++executed; else ++failures;
                holders[index].fetch_sub(1);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(unbounded.load(), 0);
    EXPECT_EQ(failures.load(), 0);
    // Releases wake waiters, so with a 2 s wait nobody should go without.
    EXPECT_EQ(timeouts.load(), 0);
    EXPECT_EQ(executed.load(), Threads * Rounds);
}

TEST(DbPoolThreads, RegistrationWakesAWaitingCheckout) {
    DbPool pool(2, 1);
    ASSERT_EQ(pool.addConnections("no_such_dsn", nullptr, nullptr, 0), 0);
    DbHandle holder(&pool, 0, 0);
    ASSERT_EQ(holder.index(), 0);
    int32_t got = DbNoConnection;
    std::thread waiter([&] { got = pool.acquire(DbCheckoutOnly, 0, 10000, nullptr, 0); if (got >= 0) pool.unlockSlot(got); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(pool.addConnections("no_such_dsn", nullptr, nullptr, 0), 0);
    waiter.join();
    EXPECT_EQ(got, 1);
}

// Releases in a burst while as many threads wait: every waiter is served by
// the release that freed its connection, none sleeps to its deadline while a
// connection is free. (A waiter that slept to the deadline would take the
// full WaitMs; served ones take milliseconds.)
TEST(DbPoolThreads, EveryReleaseInABurstServesAWaiter) {
    testdb::Setup();
    constexpr int32_t WaitMs = 20000;
    for (int connections : {2, 8}) {
        DbPool pool(connections, 1, "scrivane");
        for (int i = 0; i < connections; ++i) ASSERT_EQ(pool.addConnections("sqlite", nullptr, nullptr, 0), 0);
        for (int trial = 0; trial < 10; ++trial) {
            SCOPED_TRACE(std::to_string(connections) + " connections, trial " + std::to_string(trial));
            std::vector<int32_t> held;
            for (int i = 0; i < connections; ++i) {
                held.push_back(pool.acquire(DbCheckoutOnly, 0, 0, nullptr, 0));
                ASSERT_GE(held.back(), 0);
            }
            std::atomic<int> served{0}, late{0};
            std::vector<std::thread> waiters;
            std::atomic<Clock::rep> releasedAt{0};
            for (int i = 0; i < connections; ++i) {
                waiters.emplace_back([&] {
                    int32_t got = pool.acquire(DbCheckoutOnly, 0, WaitMs, nullptr, 0);
                    auto waited = Clock::now().time_since_epoch().count() - releasedAt.load();
                    if (got < 0) {
                        ++served;  // counted so that the holders let go; the check below fails
                        ++late;
                        return;
                    }
                    ++served;
                    if (waited > std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(5)).count()) ++late;
                    // Held until every waiter is served, so no waiter's own
                    // release can wake another that a lost signal left asleep.
                    while (served.load() < connections) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    pool.unlockSlot(got);
                });
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            releasedAt = Clock::now().time_since_epoch().count();
            for (int32_t index : held) pool.unlockSlot(index);
            for (std::thread& w : waiters) w.join();
            EXPECT_EQ(served.load(), connections);
            EXPECT_EQ(late.load(), 0);
        }
    }
}

}  // namespace
