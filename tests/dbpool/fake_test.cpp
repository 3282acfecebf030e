// Connection faults and products that cannot run here, through the
// scriptable driver: classification, the single retry, transactions after a
// lost connection, connect failures, the probe, and the kind-specific paths.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "scrivane/dbpool/handle.h"
#include "scrivane/dbpool/pool.h"
#include "tests/dbpool/fakedsn.h"
#include "tests/support/testdb.h"

using namespace scrivane;

namespace {

using Clock = std::chrono::steady_clock;

using Fake = FakeDsnTest;

// A text is sent at most once: a failure during or after sending stands,
// whatever it says about the link. Only a failure that proves the text never
// left the client sends it again, once, on a reopened connection.
TEST_F(Fake, ClassifiesFailuresAndSendsATextAgainOnlyWhenItNeverLeft) {
    struct Case {
        const char* dbms;
        const char* rule;     // outcome of the statement "Q" (MySQL-family sessions also get a SET at connect)
        bool succeeds;        // final outcome of execute
        int8_t broken;
        size_t executions;    // times the driver received "Q"
        size_t connects;
    };
    const Case cases[] = {
        {"Microsoft SQL Server", "exec Q => error 42S02 208 Invalid object name", false, 0, 1, 1},
        {"Microsoft SQL Server", "exec Q => error HYT00 0 Timeout expired", false, 0, 1, 1},
        {"Microsoft SQL Server", "exec Q => error 01000 0 General warning", false, 0, 1, 1},
        // The link failed after the text was sent: the server may have run it.
        {"Microsoft SQL Server", "once exec Q => lost", false, -1, 1, 1},
        {"Microsoft SQL Server", "once exec Q => error 01000 232 pipe closed", false, -1, 1, 1},
        {"MySQL", "once exec Q => error HY000 2013 Lost connection to server during query", false, -1, 1, 1},
        // NOTE: the driver manager maps the ODBC 2 state S0002 to 42S02 in an
        // ODBC 3 environment, so it reaches us as "table not found": usable.
        {"Microsoft SQL Server", "exec Q => error S0002 0 Base table not found", false, 0, 1, 1},
        // Broken, but the text is not run again (part of a batch may have run).
        {"Microsoft SQL Server", "exec Q => error HY000 1 general error", false, -1, 1, 1},
        {"Microsoft SQL Server", "exec Q => error 28000 0 no access", false, -1, 1, 1},
        // Never sent: no connection, or the client could not write the text.
        {"Microsoft SQL Server", "once exec Q => error 08003 0 Connection not open", true, 0, 2, 2},
        {"MySQL", "once exec Q => error 08S01 2006 Server has gone away", true, 0, 2, 2},
        {"MariaDB", "once exec Q => error HY000 5014 Write error: Broken pipe", true, 0, 2, 2},
        // ... and only once.
        {"MySQL", "exec Q => error 08S01 2006 Server has gone away", false, -1, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dbms) + ": " + c.rule);
        std::string dsn = NewDsn(c.dbms, std::string(c.rule) + "\n");
        auto pool = PoolOn(dsn);
        DbHandle h(pool.get(), 0, 100);
        ASSERT_TRUE(h.succeeded());
        EXPECT_EQ(h.execute("Q"), c.succeeds);
        EXPECT_EQ(pool->connectionAt(0)->broken, c.broken);
        EXPECT_EQ(Count(dsn, "SQLExecDirect Q"), c.executions);
        EXPECT_EQ(Count(dsn, "SQLDriverConnect "), c.connects);
        if (std::string(c.rule).find("S0002") != std::string::npos) {
            EXPECT_STREQ(h.sqlState(), "42S02");
        }
    }
}

TEST_F(Fake, SecondFailureAfterASecondSendIsTheOneRecorded) {
    std::string dsn = NewDsn("MySQL",
                             "once exec Q => error 08S01 2006 first failure\n"
                             "exec Q => error 08S01 2013 second failure\n");
    auto pool = PoolOn(dsn);
    DbHandle h(pool.get(), 0, 100);
    EXPECT_FALSE(h.execute("Q"));
    EXPECT_EQ(h.nativeError(), 2013);
    EXPECT_STREQ(h.sqlState(), "08S01");
    EXPECT_NE(std::string(h.errorText()).find("second failure"), std::string::npos);
}

TEST_F(Fake, EnsureConnectionStaysFalseAfterAFailureUntilTheNextSuccess) {
    std::string dsn = NewDsn("Microsoft SQL Server", "exec BAD => error 42S02 208 Invalid object name 'x'\n");
    auto pool = PoolOn(dsn);
    DbHandle h(pool.get(), 0, 100);
    EXPECT_TRUE(h.ensureConnection());
    EXPECT_FALSE(h.execute("BAD"));
    EXPECT_FALSE(h.ensureConnection());  // usable, but the last operation failed
    EXPECT_EQ(Count(dsn, "SQLDriverConnect "), 1u);
    EXPECT_TRUE(h.execute("GOOD"));
    EXPECT_TRUE(h.ensureConnection());
}

TEST_F(Fake, FailedReconnectIsRecordedAndTheTextNotRunAgain) {
    std::string dsn = NewDsn("Microsoft SQL Server");
    auto pool = PoolOn(dsn);
    DbHandle h(pool.get(), 0, 100);
    ASSERT_TRUE(h.succeeded());
    ASSERT_TRUE(testdb::SetRules(dsn, "exec S => lost\nconnect => error 08001 17 Server does not exist\n"));
    EXPECT_FALSE(h.execute("S"));
    EXPECT_STREQ(h.sqlState(), "08S01");
    // The next use reopens the connection; that fails, and S is not sent.
    EXPECT_FALSE(h.execute("S"));
    EXPECT_STREQ(h.sqlState(), "08001");
    EXPECT_EQ(h.nativeError(), 17);
    EXPECT_EQ(Count(dsn, "SQLExecDirect S"), 1u);
    EXPECT_EQ(pool->connectionAt(0)->broken, -1);
}

TEST_F(Fake, LostConnectionInsideATransactionIsNotRetriedAndCannotCommit) {
    std::string dsn = NewDsn("PostgreSQL", "once exec B => error 57P01 35 terminating connection\n");
    auto pool = PoolOn(dsn);
    DbHandle h(pool.get(), 0, 100);
    ASSERT_EQ(h.beginTransaction(), 0);
    EXPECT_TRUE(h.execute("A"));
    EXPECT_FALSE(h.execute("B"));
    EXPECT_EQ(pool->connectionAt(0)->broken, -1);
    // No reconnect inside the transaction; the next statement still goes to
    // the old connection, and even its success does not make it whole.
    EXPECT_TRUE(h.execute("C"));
    EXPECT_EQ(Count(dsn, "SQLDriverConnect "), 1u);
    EXPECT_EQ(Count(dsn, "SQLExecDirect B"), 1u);
    EXPECT_EQ(h.commit(), -1);
    EXPECT_STREQ(h.sqlState(), "08007");
    EXPECT_FALSE(h.inTransaction());
    // What the driver was told: roll back, never commit.
    EXPECT_EQ(Count(dsn, "SQLEndTran COMMIT"), 0u);
    EXPECT_EQ(Count(dsn, "SQLEndTran ROLLBACK"), 1u);
    // Outside the transaction the broken connection is reopened.
    EXPECT_TRUE(h.execute("D"));
    EXPECT_EQ(Count(dsn, "SQLDriverConnect "), 2u);
}

TEST_F(Fake, ConnectionInUseIsClosedBeforeTheNextAttempt) {
    std::string dsn = NewDsn("Microsoft SQL Server", "once connect => error 08002 0 Connection name in use\n");
    auto pool = PoolOn(dsn);
    DbHandle h(pool.get(), 0, 100);
    EXPECT_TRUE(h.hasFailed());
    EXPECT_STREQ(h.sqlState(), "08002");
    EXPECT_EQ(pool->connectionAt(0)->connected.load(), 0);
    EXPECT_TRUE(h.execute("S"));
    EXPECT_EQ(Count(dsn, "SQLDriverConnect "), 2u);
}

TEST_F(Fake, ConnectFailureRecordsTheDriverMessageWithoutThePassword) {
    std::string dsn = NewDsn("Microsoft SQL Server", "login alice s;e}cret\n");
    {
        auto pool = PoolOn(dsn, "alice", "wrong;pw");
        DbHandle h(pool.get(), 0, 100);
        EXPECT_TRUE(h.hasFailed());
        EXPECT_STREQ(h.sqlState(), "28000");
        EXPECT_EQ(std::string(h.errorText()).find("wrong;pw"), std::string::npos);
    }
    // A password holding ';' and '}' reaches the driver whole, braced.
    auto pool = PoolOn(dsn, "alice", "s;e}cret");
    DbHandle h(pool.get(), 0, 100);
    EXPECT_TRUE(h.succeeded()) << h.errorText();
    std::vector<std::string> connects = testdb::CallLogLines(dsn, "SQLDriverConnect ");
    ASSERT_FALSE(connects.empty());
    EXPECT_EQ(connects.back(), "SQLDriverConnect DSN=" + dsn + ";UID=alice;PWD={s;e}}cret};APP=scrivane;");
}

TEST_F(Fake, ProductKindIsDetectedOnceAndKeptAcrossReconnects) {
    std::string dsn = NewDsn("MariaDB");
    auto pool = PoolOn(dsn);
    DbHandle h(pool.get(), 0, 100);
    EXPECT_EQ(h.dbmsKind(), DbmsKind::MySql);
    ASSERT_TRUE(testdb::SetRules(dsn, "dbmsname Oracle\nonce exec S => lost\n"));
    EXPECT_FALSE(h.execute("S"));
    EXPECT_TRUE(h.execute("S"));  // reconnected
    EXPECT_EQ(Count(dsn, "SQLDriverConnect "), 2u);
    EXPECT_EQ(h.dbmsKind(), DbmsKind::MySql);
    EXPECT_EQ(Count(dsn, "SQLGetInfo DBMS_NAME"), 1u);
}

TEST_F(Fake, RowCountAsksTheServerOnSybaseOnly) {
    const std::string rules =
        "exec UPDATE t SET a = 1 => ok count=-1\n"
        "exec SELECT @@ROWCOUNT => result\n"
        "    n:integer\n"
        "    3\n"
        "    7\n";
    std::string sybase = NewDsn("SQL Server", rules);
    auto pool = PoolOn(sybase);
    DbHandle h(pool.get(), 0, 100);
    EXPECT_EQ(h.dbmsKind(), DbmsKind::Sybase);
    ASSERT_TRUE(h.execute("UPDATE t SET a = 1"));
    EXPECT_EQ(h.rowCount(), 7);  // the last row's value
    EXPECT_EQ(Count(sybase, "SQLExecDirect SELECT @@ROWCOUNT"), 1u);

    std::string mssql = NewDsn("Microsoft SQL Server", rules);
    auto other = PoolOn(mssql);
    DbHandle m(other.get(), 0, 100);
    ASSERT_TRUE(m.execute("UPDATE t SET a = 1"));
    EXPECT_EQ(m.rowCount(), -1);
    EXPECT_EQ(Count(mssql, "SQLExecDirect SELECT @@ROWCOUNT"), 0u);
}

TEST_F(Fake, NoDataCountsAsSuccessAndTheTimeoutIsSetOnce) {
    std::string dsn = NewDsn("Microsoft SQL Server", "exec UPDATE* => nodata\n");
    auto pool = PoolOn(dsn);
    DbHandle h(pool.get(), 0, 100);
    h.setQueryTimeout(5);
    EXPECT_TRUE(h.execute("UPDATE t SET a = 1 WHERE 0 = 1"));
    EXPECT_TRUE(h.execute("UPDATE t SET a = 2 WHERE 0 = 1"));
    EXPECT_EQ(Count(dsn, "SQLSetStmtAttr QUERY_TIMEOUT"), 1u);
    h.setQueryTimeout(0);
    EXPECT_TRUE(h.execute("UPDATE t SET a = 3 WHERE 0 = 1"));
    EXPECT_EQ(Count(dsn, "SQLSetStmtAttr QUERY_TIMEOUT 0"), 1u);
}

// Before each execution the statement is closed, and unbound only when
// columns may have been bound on it since: through the column cache, or by a
// caller that took the raw statement handle.
TEST_F(Fake, UnbindsBeforeExecutionOnlyWhatMayBeBound) {
    std::string dsn = NewDsn("PostgreSQL",
                             "exec SELECT* => result\n"
                             "    a|b\n"
                             "    1|2\n"
                             "exec UPDATE* => ok count=1\n");
    auto pool = PoolOn(dsn);
    DbHandle h(pool.get(), 0, 100);
    // The statement calls between one execution and the next.
    auto between = [&](const std::function<void()>& before) {
        EXPECT_TRUE(h.execute("SELECT a, b FROM t")) << h.errorText();
        before();
        testdb::ClearCallLog(dsn);
        EXPECT_TRUE(h.execute("UPDATE t SET a = 1")) << h.errorText();
        std::vector<std::string> calls;
        for (const std::string& line : testdb::CallLogLines(dsn, "SQL")) {
            if (line.rfind("SQLFreeStmt", 0) == 0 || line.rfind("SQLExecDirect", 0) == 0) calls.push_back(line);
        }
        return calls;
    };
    const std::vector<std::string> closeOnly{"SQLFreeStmt CLOSE", "SQLExecDirect UPDATE t SET a = 1"};
    const std::vector<std::string> closeAndUnbind{"SQLFreeStmt CLOSE", "SQLFreeStmt UNBIND",
                                                  "SQLExecDirect UPDATE t SET a = 1"};
    EXPECT_EQ(between([] {}), closeOnly);
    EXPECT_EQ(between([&] { ASSERT_EQ(h.bindText("a"), 0); }), closeAndUnbind);
    EXPECT_EQ(between([] {}), closeOnly);  // that unbind covered the binding
    EXPECT_EQ(between([&] { EXPECT_TRUE(h.statementHandle() != SQL_NULL_HSTMT); }), closeAndUnbind);
    // The same statement taken only to cancel it binds nothing.
    EXPECT_EQ(between([&] { EXPECT_EQ(h.cancelHandle(), h.statementHandle()); }), closeAndUnbind);
    EXPECT_EQ(between([&] { EXPECT_TRUE(h.cancelHandle() != SQL_NULL_HSTMT); }), closeOnly);
}

TEST_F(Fake, ExecuteBatchSeesAFailureReportedByALaterResult) {
    std::string dsn = NewDsn("MariaDB",
                             "exec INSERT* => ok count=1\n"
                             "then => ok count=1\n"
                             "then => error 23000 1062 Duplicate entry '1' for key 'PRIMARY'\n");
    auto pool = PoolOn(dsn);
    DbHandle h(pool.get(), 0, 100);
    EXPECT_TRUE(h.execute("INSERT 1; INSERT 2; INSERT 1"));  // the first result alone looks fine
    EXPECT_FALSE(h.executeBatch("INSERT 1; INSERT 2; INSERT 1"));
    EXPECT_TRUE(h.hasFailed());
    EXPECT_EQ(h.nativeError(), 1062);
    EXPECT_STREQ(h.sqlState(), "23000");
    EXPECT_EQ(pool->connectionAt(0)->broken, 0);  // class 23 leaves it usable
    // Never re-run: the first statements already took effect.
    EXPECT_EQ(Count(dsn, "SQLExecDirect INSERT"), 2u);
}

TEST_F(Fake, TellsWhetherDdlIsCommittedImmediately) {
    std::string ddl = NewDsn("MariaDB", "txncapable 3\n");  // SQL_TC_DDL_COMMIT
    auto pool = PoolOn(ddl);
    DbHandle h(pool.get(), 0, 100);
    EXPECT_TRUE(h.commitsDdlImmediately());
    std::string all = NewDsn("PostgreSQL", "txncapable 2\n");
    auto other = PoolOn(all);
    DbHandle o(other.get(), 0, 100);
    EXPECT_FALSE(o.commitsDdlImmediately());
}

TEST_F(Fake, BeginTransactionReopensOrFails) {
    // Autocommit refused once: rolled back, reopened, and the second try works.
    std::string dsn = NewDsn("Microsoft SQL Server", "once autocommit off => error HY000 0 refused\n");
    auto pool = PoolOn(dsn);
    DbHandle h(pool.get(), 0, 100);
    EXPECT_EQ(h.beginTransaction(), 0);
    EXPECT_TRUE(h.inTransaction());
    EXPECT_EQ(Count(dsn, "SQLDriverConnect "), 2u);
    EXPECT_EQ(h.rollback(), 0);

    // A broken connection that cannot be reopened: no transaction.
    ASSERT_TRUE(testdb::SetRules(dsn, "exec S => lost\nconnect => error 08001 0 gone\n"));
    EXPECT_FALSE(h.execute("S"));
    EXPECT_EQ(h.beginTransaction(), -1);
    EXPECT_FALSE(h.inTransaction());
}

TEST_F(Fake, AutocommitThatCannotBeRestoredMarksTheConnectionBroken) {
    std::string dsn = NewDsn("Microsoft SQL Server");
    auto pool = PoolOn(dsn);
    DbHandle h(pool.get(), 0, 100);
    ASSERT_EQ(h.beginTransaction(), 0);
    ASSERT_TRUE(testdb::SetRules(dsn, "autocommit => error HY000 0 refused\ncommit => error 40001 1205 deadlock\n"));
    EXPECT_EQ(h.commit(), -1);
    EXPECT_EQ(h.nativeError(), 1205);
    EXPECT_EQ(pool->connectionAt(0)->broken, -1);
}

// Switching autocommit on commits whatever is still open, so after a failed
// COMMIT the work must be rolled back first, and if even that fails,
// autocommit stays off and the session is dropped rather than committed.
TEST_F(Fake, FailedCommitIsRolledBackBeforeAutocommitReturns) {
    struct Case {
        const char* rules;
        bool autocommitBack;  // the driver is told AUTOCOMMIT ON after the rollback
        int8_t broken;
    };
    const Case cases[] = {
        {"commit => error HY000 5 database is locked\n", true, 0},
        {"commit => error HY000 5 database is locked\nrollback => error HY000 5 database is locked\n", false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rules);
        std::string dsn = NewDsn("SQLite");
        auto pool = PoolOn(dsn);
        DbHandle h(pool.get(), 0, 100);
        ASSERT_EQ(h.beginTransaction(), 0);
        EXPECT_TRUE(h.execute("INSERT 1"));
        ASSERT_TRUE(testdb::SetRules(dsn, c.rules));
        ASSERT_TRUE(testdb::ClearCallLog(dsn));
        EXPECT_EQ(h.commit(), -1);
        EXPECT_EQ(h.nativeError(), 5);
        EXPECT_FALSE(h.inTransaction());
        EXPECT_EQ(pool->connectionAt(0)->broken, c.broken);
        std::vector<std::string> calls;
        for (const std::string& line : testdb::CallLogLines(dsn)) {
            if (line.rfind("SQLEndTran", 0) == 0 || line.rfind("SQLSetConnectAttr AUTOCOMMIT", 0) == 0)
                calls.push_back(line);
        }
        std::vector<std::string> expected = {"SQLEndTran COMMIT", "SQLEndTran ROLLBACK"};
        if (c.autocommitBack) expected.push_back("SQLSetConnectAttr AUTOCOMMIT ON");
        EXPECT_EQ(calls, expected);
    }
}

TEST_F(Fake, FetchFailureBreaksOnlyOutsideATransaction) {
    const std::string rules =
        "exec SELECT* => result\n"
        "    a:integer\n"
        "    1\n"
        "    !error 24000 0 Invalid cursor state\n";
    std::string dsn = NewDsn("Microsoft SQL Server", rules);
    auto pool = PoolOn(dsn);
    DbHandle h(pool.get(), 0, 100);
    for (bool inTransaction : {true, false}) {
        SCOPED_TRACE(inTransaction ? "inside" : "outside");
        if (inTransaction) {
            ASSERT_EQ(h.beginTransaction(), 0);
        }
        ASSERT_TRUE(h.execute("SELECT a"));
        SQLRETURN rc;
        EXPECT_TRUE(h.fetch(&rc));
        EXPECT_FALSE(h.fetch(&rc));
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_STREQ(h.sqlState(), "24000");
        EXPECT_TRUE(h.succeeded());  // fetch leaves `failed` alone
        EXPECT_EQ(pool->connectionAt(0)->broken, inTransaction ? 0 : -1);
        if (inTransaction) {
            ASSERT_EQ(h.rollback(), 0);
        }
    }
}

TEST_F(Fake, ProbeReportsAndSetsAvailability) {
    std::string ok = NewDsn("Microsoft SQL Server");
    std::string final = NewDsn("Microsoft SQL Server", "connect => error 42000 17809 no more sessions\n");
    std::string noDriver = NewDsn("Microsoft SQL Server");
    DbPool pool(3, 1, "scrivane");
    ASSERT_EQ(pool.addConnections((ok + " " + final + " " + noDriver).c_str(), "u", "secretpw", 0), 0);
    {
        DbHandle h(&pool, 0, 100);  // connects position 0 (ok)
        DbHandle g(&pool, 0, 100);  // fails at position 1, goes on to connect position 2 (noDriver)
        ASSERT_TRUE(g.succeeded()) << g.errorText();
        ASSERT_EQ(g.index(), 2);
    }
    ASSERT_TRUE(testdb::SetRules(noDriver, "connect => error IM003 0 Specified driver could not be loaded secretpw\n"));
    Dictionary* report = Dictionary::create(DictCaseInsensitive);
    ASSERT_NE(report, nullptr);
    testdb::ClearCallLog(final);
    EXPECT_EQ(pool.probeDataSources(3, report), -1);
    EXPECT_STREQ(static_cast<const char*>(report->find(ok.c_str())), "OK");
    std::string finalText = static_cast<const char*>(report->find(final.c_str()));
    EXPECT_NE(finalText.find("no more sessions"), std::string::npos);
    std::string imText = static_cast<const char*>(report->find(noDriver.c_str()));
    EXPECT_NE(imText.find("could not be loaded"), std::string::npos);
    EXPECT_EQ(imText.find("secretpw"), std::string::npos);  // masked
    // 17809: tried once, disabled; IM: disabled without force, so the
    // connected one stays in service; success: enabled.
    EXPECT_EQ(Count(final, "SQLDriverConnect "), 1u);
    EXPECT_EQ(pool.slotAt(0)->enabled.load(), 1);
    EXPECT_EQ(pool.slotAt(1)->enabled.load(), 0);
    EXPECT_EQ(pool.slotAt(2)->enabled.load(), 1);
    Dictionary::destroy(report);
}

TEST_F(Fake, ProbePausesBetweenAttemptsAfterAnOrdinaryFailure) {
    std::string down = DeadDsn();
    DbPool pool(1, 1);
    ASSERT_EQ(pool.addConnections(down.c_str(), nullptr, nullptr, 0), 0);
    auto start = Clock::now();
    EXPECT_EQ(pool.probeDataSources(2), -1);
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_GE(waited, 2900);
    EXPECT_LT(waited, 10000);
    EXPECT_EQ(Count(down, "SQLDriverConnect "), 2u);
    EXPECT_EQ(pool.slotAt(0)->enabled.load(), 0);
    // Once it answers again, a probe turns it back on.
    ASSERT_TRUE(testdb::SetRules(down, ""));
    EXPECT_EQ(pool.probeDataSources(), 0);
    EXPECT_EQ(pool.slotAt(0)->enabled.load(), 1);
}

// The probe's pause after a failed attempt (and its connects) happen without
// the pool lock: registration goes on while a probe waits.
TEST_F(Fake, ProbeDoesNotHoldUpRegistrationOrCheckouts) {
    std::string down = DeadDsn();
    std::string up = NewDsn("Microsoft SQL Server");
    DbPool pool(3, 1);
    ASSERT_EQ(pool.addConnections(down.c_str(), nullptr, nullptr, 0), 0);
    std::thread prober([&] { pool.probeDataSources(2); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the probe is in its 3 s pause now
    auto start = Clock::now();
    EXPECT_EQ(pool.addConnections(up.c_str(), nullptr, nullptr, 0), 0);
    {
        DbHandle h(&pool, 0, 1000);
        EXPECT_TRUE(h.execute("S")) << h.errorText();
    }
    auto took = Clock::now() - start;
    prober.join();
    EXPECT_LT(took, std::chrono::milliseconds(2000));  // the pause alone is 3000 ms
}

// One data source of a group is down: after its failed connect, checkouts
// leave it alone for a growing back-off and are served by the others,
// instead of trying the dead server at every checkout.
TEST_F(Fake, ADeadDataSourceIsBackedOffWhileTheOthersServe) {
    std::string down = DeadDsn();
    std::string up = NewDsn("Microsoft SQL Server");
    DbPool pool(3, 1);
    ASSERT_EQ(pool.addConnections(down.c_str(), nullptr, nullptr, 0), 0);
    ASSERT_EQ(pool.addConnections(up.c_str(), nullptr, nullptr, 0), 0);
    ASSERT_EQ(pool.addConnections(up.c_str(), nullptr, nullptr, 0), 0);
    std::atomic<int> served{0}, failed{0};
    std::vector<std::thread> threads;
    auto start = Clock::now();
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 100; ++round) {
                DbHandle h(&pool, 0, 2000);
                if (h.execute("S")) ++served; else ++failed;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    auto seconds = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count() / 1000.0;
    // Without the back-off the dead source, first in the group, is tried at
    // nearly every checkout. With it: once, then after 0.5 s, 1.5 s, 3.5 s ...
    // (each time by a checkout and at most once more by its holder).
    EXPECT_LE(Count(down, "SQLDriverConnect "), 4 + 4 * static_cast<size_t>(seconds)) << seconds << " s";
    EXPECT_GE(served.load(), 790);
    EXPECT_EQ(served.load() + failed.load(), 800);
}

// Checkouts one after another spread over every data source of the group;
// a cluster node that refuses as not ready is left alone for its back-off.
TEST_F(Fake, CheckoutsSpreadOverTheGroupAndSkipANodeThatIsNotReady) {
    std::string nodes[3] = {NewDsn("MariaDB"), NewDsn("MariaDB"), NewDsn("MariaDB")};
    DbPool pool(3, 1);
    for (const std::string& node : nodes) ASSERT_EQ(pool.addConnections(node.c_str(), nullptr, nullptr, 0), 0);
    for (int round = 0; round < 30; ++round) {
        DbHandle h(&pool, 0, 1000);
        EXPECT_TRUE(h.execute("Q")) << h.errorText();
    }
    for (const std::string& node : nodes) EXPECT_EQ(Count(node, "SQLExecDirect Q"), 10u) << node;

    ASSERT_TRUE(testdb::SetRules(nodes[0], "exec Q => error 08S01 1047 WSREP has not yet prepared node for application use\n"));
    int served = 0;
    for (int round = 0; round < 30; ++round) {
        DbHandle h(&pool, 0, 1000);
        if (h.execute("Q")) ++served;
    }
    // Refused once, then skipped for the back-off (far longer than this loop).
    EXPECT_EQ(Count(nodes[0], "SQLExecDirect Q"), 11u);
    EXPECT_EQ(served, 29);
}

// A checkout that waits while the only healthy connection is busy takes a
// connection whose back-off has just ended (its server is back): the end of a
// back-off wakes it, as a release would, instead of leaving it asleep beside
// a usable slot.
TEST_F(Fake, AWaiterTakesAConnectionWhenItsBackOffEnds) {
    std::string down = DeadDsn();
    std::string up = NewDsn("Microsoft SQL Server");
    DbPool pool(2, 1);
    ASSERT_EQ(pool.addConnections(down.c_str(), nullptr, nullptr, 0), 0);
    ASSERT_EQ(pool.addConnections(up.c_str(), nullptr, nullptr, 0), 0);
    auto first = std::make_unique<DbHandle>(&pool, 0, 1000);
    auto second = std::make_unique<DbHandle>(&pool, 0, 1000);
    // One of them got the dead source (its connect failed: back-off), the
    // other the live one, which stays held.
    if (first->hasFailed()) std::swap(first, second);
    ASSERT_FALSE(first->hasFailed()) << first->errorText();
    ASSERT_TRUE(second->hasFailed());
    const int32_t deadIndex = second->index();
    second.reset();
    ASSERT_TRUE(testdb::SetRules(down, ""));
    const auto start = Clock::now();
    int32_t got = DbNoConnection;
    std::thread waiter([&] {
        DbHandle h(&pool, 0, 5000);
        got = h.index();
    });
    waiter.join();
    const auto waited = Clock::now() - start;
    // The back-off is 1 s (the second failure); the live connection is held
    // for the whole test.
    EXPECT_EQ(got, deadIndex);
    EXPECT_LT(waited, std::chrono::milliseconds(2500));
    first.reset();
}

// A checkout whose connect fails goes on to a connection to another data
// source of the group, passing over the failed one's siblings on the same
// source, and waits for it if it is busy, instead of handing the caller a
// connection that cannot work. With nothing healthy elsewhere, the connect
// failure is the answer at once.
TEST_F(Fake, ACheckoutWhoseConnectFailsGoesOnToAnotherDataSource) {
    std::string down = DeadDsn();
    std::string up = NewDsn("Microsoft SQL Server");
    DbPool pool(3, 1);
    ASSERT_EQ(pool.addConnections((down + " " + down + " " + up).c_str(), nullptr, nullptr, 0), 0);
    {
        DbHandle h(&pool, 0, 1000);  // tries position 0 first
        EXPECT_EQ(h.index(), 2);
        EXPECT_TRUE(h.execute("S")) << h.errorText();
    }
    EXPECT_EQ(Count(down, "SQLDriverConnect "), 1u);  // position 1 was passed over

    // The live connection busy for 1.2 s; the dead ones' back-offs end at
    // about 0.5 s: the waiter tries one, then waits on for the live one.
    std::atomic<int32_t> heldIndex{DbNoConnection - 1};
    std::thread holder([&] {
        DbHandle held(&pool, 0, 1000);  // a slot goes back only from the thread that took it
        heldIndex = held.index();
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    });
    while (heldIndex.load() == DbNoConnection - 1) std::this_thread::yield();
    EXPECT_EQ(heldIndex.load(), 2);
    {
        DbHandle h(&pool, 0, 5000);
        EXPECT_EQ(h.index(), 2);
        EXPECT_TRUE(h.execute("S")) << h.errorText();
    }
    holder.join();
    EXPECT_GE(Count(down, "SQLDriverConnect "), 2u);

    DbPool deadOnly(2, 1);
    ASSERT_EQ(deadOnly.addConnections((down + " " + down).c_str(), nullptr, nullptr, 0), 0);
    const auto start = Clock::now();
    DbHandle h(&deadOnly, 0, 5000);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500));
    ASSERT_GE(h.index(), 0);
    EXPECT_TRUE(h.hasFailed());
    EXPECT_NE(std::string(h.errorText()).find("server unreachable"), std::string::npos) << h.errorText();
}

}  // namespace
