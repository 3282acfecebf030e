// Checkout with its bounded wait, product detection, and connect failures.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "scrivane/dbpool/handle.h"
#include "scrivane/dbpool/pool.h"

using namespace scrivane;

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds since `start`, truncated, on the steady clock, so a change to the wall clock
// cannot skew the waiting bounds the tests check.
int64_t ElapsedMs(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Rows are tried in order and the first match decides. "Microsoft SQL Server" gives MsSql while
// "SQL Server" gives Sybase, and "Oracle MySQL" gives Oracle rather than MySql. A name that
// matches nothing, an empty name and a null pointer all fall back to MsSql, never to Unknown.
TEST(DbmsKindFromName, FirstMatchingRowWins) {
    struct Case {
        const char* name;
        DbmsKind kind;
    };
    const Case cases[] = {
        {"Microsoft SQL Server", DbmsKind::MsSql},
        {"SQL Server", DbmsKind::Sybase},
        {"sql server", DbmsKind::Sybase},
        {"ASE", DbmsKind::Sybase},
        {"Sybase SQL Anywhere", DbmsKind::Sybase},
        {"ACCESS", DbmsKind::Access},
        {"Access", DbmsKind::MsSql},  // the test is case-sensitive
        {"Oracle", DbmsKind::Oracle},
        {"Oracle MySQL", DbmsKind::Oracle},
        {"MySQL", DbmsKind::MySql},
        {"PostgreSQL", DbmsKind::Postgres},
        {"MariaDB", DbmsKind::MySql},
        {"SQLite", DbmsKind::Sqlite},
        {"sqlite", DbmsKind::MsSql},  // case-sensitive like the other rows
        {"Adaptive Server Enterprise", DbmsKind::MsSql},
        {"", DbmsKind::MsSql},
        {nullptr, DbmsKind::MsSql},
    };
    for (const Case& c : cases) {
        // A null name is printed as "(null)" so that a failure message still identifies the case.
        EXPECT_EQ(DbmsKindFromName(c.name), c.kind) << (c.name ? c.name : "(null)");
    }
}

// With a data source the driver manager cannot find, the checkout still hands out slot 0 and
// records the connect error on it, instead of returning DbNoConnection. IM002 is the standard ODBC
// state for a data source that is not found.
TEST(DbPoolAcquire, UnknownDataSourceLeavesTheConnectErrorOnTheCheckedOutConnection) {
    DbPool pool(1, 1, "scrivane");
    ASSERT_EQ(pool.addConnections("no_such_dsn", "user", "Pa55word", 0), 0);
    DbHandle handle(&pool, 0, 100);
    EXPECT_EQ(handle.index(), 0);
    EXPECT_TRUE(handle.hasFailed());
    EXPECT_FALSE(handle.succeeded());
    EXPECT_STREQ(handle.sqlState(), "IM002");
    EXPECT_NE(std::string(handle.errorText()).find("not found"), std::string::npos) << handle.errorText();
    // The stored error text must never echo the password given to addConnections.
    EXPECT_EQ(std::string(handle.errorText()).find("Pa55word"), std::string::npos);
    // Never connected: the product stays unknown and nothing is executed.
    EXPECT_EQ(handle.dbmsKind(), DbmsKind::Unknown);
    // execute refuses on a connection that was never opened and leaves the stored connect error in
    // place, so IM002 is still reported.
    EXPECT_FALSE(handle.execute("SELECT 1"));
    EXPECT_STREQ(handle.sqlState(), "IM002");
    // The slot keeps the broken mark -1, the same value the other tests expect after a lost link.
    EXPECT_EQ(pool.connectionAt(0)->broken, -1);
}

TEST(DbPoolAcquire, MalformedDataSourceNamesFailWithAClearError) {
    // The cases are an over-long name and names that carry ';', '{' or '}' and so could end the
    // DSN value early. Each is paired with a 4000-character user and a password holding
    // separators. Every one must fail with a driver-manager IM state and a real message.
    const std::string names[] = {std::string(5000, 'd'), "a;DSN=sqlite", "{sqlite}", "x}};DSN={sqlite"};
    for (const std::string& name : names) {
        // The trace is cut to 40 characters so the 5000-character name stays out of the failure
        // output.
        SCOPED_TRACE(name.substr(0, 40));
        DbPool pool(1, 1, "scrivane");
        ASSERT_EQ(pool.addConnections(name.c_str(), std::string(4000, 'u').c_str(), "p;w{d}", 0), 0);
        DbHandle handle(&pool, 0, 100);
        EXPECT_EQ(handle.index(), 0);
        EXPECT_TRUE(handle.hasFailed());
        EXPECT_EQ(std::string(handle.sqlState()).substr(0, 2), "IM") << handle.sqlState();
        // The text must come from the failed connect, not be the literal N/A.
        EXPECT_STRNE(handle.errorText(), "N/A");
        EXPECT_FALSE(handle.execute("SELECT 1"));
    }
}

// `holder` keeps slot 0 for the whole test. The other thread's acquire finds nothing free, waits
// once for up to 400 ms and returns DbNoConnection. The 350 ms lower bound leaves slack for timer
// granularity, and the upper bound shows it does not start a second wait.
TEST(DbPoolAcquire, WaitsOnceAndGivesUpWhenNothingIsReleased) {
    DbPool pool(1, 1);
    ASSERT_EQ(pool.addConnections("no_such_dsn", nullptr, nullptr, 0), 0);
    DbHandle holder(&pool, 0, 0);
    ASSERT_EQ(holder.index(), 0);
    int32_t result = 0;
    int64_t waited = 0;
    std::thread other([&] {
        auto start = Clock::now();
        result = pool.acquire(DbCheckoutOnly, 0, 400, nullptr, 0);
        waited = ElapsedMs(start);
    });
    other.join();
    EXPECT_EQ(result, DbNoConnection);
    EXPECT_GE(waited, 350);
    EXPECT_LT(waited, 3000);
}

// The holder gives slot 0 back after about 200 ms. The waiter has a 10 s budget and must get slot
// 0 soon after the release, so `waited` falls between 150 and 5000 ms, far below the budget.
TEST(DbPoolAcquire, ReturnsTheConnectionReleasedDuringTheWait) {
    DbPool pool(1, 1);
    ASSERT_EQ(pool.addConnections("no_such_dsn", nullptr, nullptr, 0), 0);
    auto holder = std::make_unique<DbHandle>(&pool, 0, 0);
    ASSERT_EQ(holder->index(), 0);
    int32_t result = DbNoConnection;
    int64_t waited = 0;
    std::thread other([&] {
        auto start = Clock::now();
        DbHandle waiting(&pool, 0, 10000);
        result = waiting.index();
        waited = ElapsedMs(start);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    holder.reset();  // releases the connection and wakes the waiter
    other.join();
    EXPECT_EQ(result, 0);
    EXPECT_GE(waited, 150);
    EXPECT_LT(waited, 5000);
}

// A handle can lack a connection in three ways here: a pool with nothing registered, a null pool,
// and a checkout that also passes a statement text. Each accessor must give its failure value:
// IM400 with the pool's own message, -1 for the counts and transaction calls, and null ODBC
// handles. reset, the diagnostics recorders, discard and release must all be harmless, and the
// index stays DbNoConnection afterwards.
TEST(DbHandle, AnswersSafelyWithoutAConnection) {
    DbPool pool(1, 1);  // nothing registered: no connection can be had
    DbHandle handles[] = {DbHandle(&pool, 0, 0), DbHandle(nullptr, 0, 0), DbHandle(&pool, 5, 0, "SELECT 1")};
    for (DbHandle& h : handles) {
        EXPECT_EQ(h.index(), DbNoConnection);
        EXPECT_FALSE(h.execute("SELECT 1"));
        EXPECT_FALSE(h.executeBatch("SELECT 1"));
        EXPECT_FALSE(h.succeeded());
        EXPECT_TRUE(h.hasFailed());
        EXPECT_FALSE(h.ensureConnection());
        EXPECT_STREQ(h.sqlState(), "IM400");
        EXPECT_EQ(h.nativeError(), 0);
        EXPECT_STREQ(h.errorText(), "[DB Pool] Could not allocate database connection.");
        EXPECT_EQ(h.dbmsKind(), DbmsKind::Unknown);
        SQLRETURN rc = SQL_SUCCESS;
        EXPECT_FALSE(h.fetch(&rc));
        EXPECT_FALSE(h.moreResults(&rc));
        EXPECT_EQ(h.columnCount(), -1);
        EXPECT_EQ(h.rowCount(), -1);
        EXPECT_EQ(h.beginTransaction(), -1);
        EXPECT_FALSE(h.inTransaction());
        EXPECT_EQ(h.commit(), -1);
        EXPECT_EQ(h.rollback(), -1);
        EXPECT_FALSE(h.commitsDdlImmediately());
        EXPECT_TRUE(h.statementHandle() == SQL_NULL_HSTMT);
        EXPECT_TRUE(h.connectionHandle() == SQL_NULL_HDBC);
        EXPECT_TRUE(h.environmentHandle() == SQL_NULL_HENV);
        h.reset();
        h.recordStatementDiagnostics();
        h.recordConnectionDiagnostics();
        h.discard();
        h.release();
        EXPECT_EQ(h.index(), DbNoConnection);
    }
}

}  // namespace
