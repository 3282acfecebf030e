// DbHandle on the SQLite DSN: execution, fetching, error record, transactions.
#include "scrivane/dbpool/handle.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/testdb.h"

using namespace scrivane;

namespace {

// Fixture for every test below: testdb::Setup, then a new DbPool with the SQLite DSN registered.
// Tests take DbHandles from position 0 with a wait of 1000.
class SqliteHandle : public ::testing::Test {
protected:
    void SetUp() override {
        testdb::Setup();
        pool = std::make_unique<DbPool>(2, 1, "scrivane");
        // A failing ASSERT in SetUp makes gtest skip the test body, so no test runs on a pool
        // without its connection.
        ASSERT_EQ(pool->addConnections(testdb::SqliteDsn, nullptr, nullptr, 0), 0);
    }

    // Value of a one-row, one-column query read with our own handle.
    static std::string Scalar(DbHandle& h, const char* sql) {
        // Runs the query on the caller's handle and reads only column 1 of the first row through
        // SQLGetData as text. Any failure comes back as a string, so tests can compare the result
        // directly.
        if (!h.execute(sql)) return std::string("error: ") + h.errorText();
        SQLRETURN rc;
        if (!h.fetch(&rc)) return "no row";
        // The buffer is zero-filled, so it holds a valid C string even when nothing is written.
        // Longer values come back cut to 255 characters.
        char value[256] = {0};
        SQLLEN indicator = 0;
        SQLGetData(h.statementHandle(), 1, SQL_C_CHAR, value, sizeof value, &indicator);
        return indicator == SQL_NULL_DATA ? "NULL" : value;
    }

    // Read back with the sqlite3 client, outside our code and ODBC.
    static std::string ReadBack(const std::string& sql) {
        // The sqlite3 client ends each output row with a newline, which is why the tests compare
        // against strings such as "0\n".
        testdb::ClientResult r = testdb::QuerySqlite(sql);
        EXPECT_TRUE(r.ok()) << r.err;
        return r.out;
    }

    std::unique_ptr<DbPool> pool;
};

// Checks that rowCount follows each statement: 3 after the three-row insert and 0 after an update
// that matches nothing.
TEST_F(SqliteHandle, ExecutesFetchesAndCounts) {
    DbHandle h(pool.get(), 0, 1000);
    ASSERT_EQ(h.index(), 0);
    EXPECT_TRUE(h.succeeded());
    EXPECT_EQ(h.dbmsKind(), DbmsKind::Sqlite);
    ASSERT_TRUE(h.execute("CREATE TABLE fetched(a INTEGER, b TEXT)"));
    ASSERT_TRUE(h.execute("INSERT INTO fetched VALUES (1, 'one'), (2, 'two'), (3, NULL)"));
    EXPECT_EQ(h.rowCount(), 3);
    // An update that matches nothing is a success, not a failure.
    EXPECT_TRUE(h.execute("UPDATE fetched SET a = 0 WHERE a = 99"));
    EXPECT_EQ(h.rowCount(), 0);

    ASSERT_TRUE(h.execute("SELECT a, b FROM fetched ORDER BY a"));
    EXPECT_EQ(h.columnCount(), 2);
    // rc starts at SQL_ERROR, so the check below proves that fetch itself stored SQL_NO_DATA when
    // the rows ran out.
    SQLRETURN rc = SQL_ERROR;
    int rows = 0;
    while (h.fetch(&rc)) ++rows;
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(rc, SQL_NO_DATA);
    EXPECT_FALSE(h.moreResults(&rc));
    // A new execution closes the open cursor first.
    EXPECT_EQ(Scalar(h, "SELECT count(*) FROM fetched"), "3");
    EXPECT_EQ(Scalar(h, "SELECT 'x' || 'y'"), "xy");
}

// The error text and its five-character SQLSTATE outlive a later successful execute. Only reset()
// returns errorText to "N/A".
TEST_F(SqliteHandle, FailureKeepsItsRecordUntilResetButClearsFailedOnSuccess) {
    DbHandle h(pool.get(), 0, 1000);
    EXPECT_FALSE(h.execute("SELECT * FROM no_such_table"));
    EXPECT_TRUE(h.hasFailed());
    std::string message = h.errorText();
    EXPECT_NE(message.find("no such table"), std::string::npos) << message;
    std::string state = h.sqlState();
    EXPECT_EQ(state.size(), 5u);

    EXPECT_TRUE(h.execute("SELECT 1"));
    EXPECT_TRUE(h.succeeded());
    EXPECT_EQ(h.errorText(), message);  // only `failed` was cleared
    EXPECT_EQ(h.sqlState(), state);
    h.reset();
    EXPECT_STREQ(h.errorText(), "N/A");
}

TEST_F(SqliteHandle, BadStatementsLeaveAClearError) {
    DbHandle h(pool.get(), 0, 1000);
    EXPECT_FALSE(h.execute(""));
    EXPECT_STRNE(h.errorText(), "N/A");
    // Several megabytes of statement text.
    std::string big = "SELECT '" + std::string(4 << 20, 'x') + "'";
    // 4 << 20 is 4,194,304 'x' characters, and this statement must run.
    EXPECT_TRUE(h.execute(big.c_str())) << h.errorText();
    // 3 << 20 'y' characters with no closing quote must fail with a record. The final SELECT 1
    // shows the handle is still usable.
    std::string broken = "SELECT '" + std::string(3 << 20, 'y');  // unterminated
    EXPECT_FALSE(h.execute(broken.c_str()));
    EXPECT_STRNE(h.errorText(), "N/A");
    EXPECT_TRUE(h.execute("SELECT 1"));
}

// The outside client sees no committed row after the handle dies mid-transaction. The next
// handle's insert is visible to that client at once, which shows autocommit was restored.
TEST_F(SqliteHandle, DestroyingAHandleRollsBackItsTransaction) {
    {
        DbHandle setup(pool.get(), 0, 1000);
        ASSERT_TRUE(setup.execute("CREATE TABLE rolled(a INTEGER)"));
    }
    {
        DbHandle h(pool.get(), 0, 1000);
        ASSERT_EQ(h.beginTransaction(), 0);
        EXPECT_TRUE(h.inTransaction());
        ASSERT_TRUE(h.execute("INSERT INTO rolled VALUES (1)"));
    }
    EXPECT_EQ(ReadBack("SELECT count(*) FROM rolled"), "0\n");
    // Autocommit is on again for the next user of the connection.
    DbHandle h(pool.get(), 0, 1000);
    EXPECT_FALSE(h.inTransaction());
    ASSERT_TRUE(h.execute("INSERT INTO rolled VALUES (2)"));
    EXPECT_EQ(ReadBack("SELECT count(*) FROM rolled"), "1\n");
}

// The second beginTransaction drops row 1. The outside client sees nothing until commit, then only
// row 2. Rolling back row 3 leaves the count at 1.
TEST_F(SqliteHandle, CommitKeepsAndSecondBeginRollsBackTheFirst) {
    DbHandle h(pool.get(), 0, 1000);
    ASSERT_TRUE(h.execute("CREATE TABLE committed(a INTEGER)"));
    ASSERT_EQ(h.beginTransaction(), 0);
    ASSERT_TRUE(h.execute("INSERT INTO committed VALUES (1)"));
    ASSERT_EQ(h.beginTransaction(), 0);  // drops the first transaction
    ASSERT_TRUE(h.execute("INSERT INTO committed VALUES (2)"));
    EXPECT_EQ(ReadBack("SELECT count(*) FROM committed"), "0\n");
    EXPECT_EQ(h.commit(), 0);
    EXPECT_FALSE(h.inTransaction());
    EXPECT_EQ(ReadBack("SELECT a FROM committed"), "2\n");
    ASSERT_EQ(h.beginTransaction(), 0);
    ASSERT_TRUE(h.execute("INSERT INTO committed VALUES (3)"));
    EXPECT_EQ(h.rollback(), 0);
    EXPECT_EQ(ReadBack("SELECT count(*) FROM committed"), "1\n");
}

// The third statement of the second batch violates the primary key, so executeBatch returns false
// with the UNIQUE message. The first batch's single row stays.
TEST_F(SqliteHandle, ExecuteBatchReportsAFailureOfALaterStatement) {
    DbHandle h(pool.get(), 0, 1000);
    EXPECT_TRUE(h.executeBatch("CREATE TABLE batched(a INTEGER PRIMARY KEY); INSERT INTO batched VALUES (1);"));
    EXPECT_FALSE(h.executeBatch("CREATE TABLE batched2(a INTEGER PRIMARY KEY); INSERT INTO batched2 VALUES (1); "
                                "INSERT INTO batched2 VALUES (1);"));
    EXPECT_TRUE(h.hasFailed());
    EXPECT_NE(std::string(h.errorText()).find("UNIQUE"), std::string::npos) << h.errorText();
    EXPECT_EQ(ReadBack("SELECT count(*) FROM batched"), "1\n");
}

TEST_F(SqliteHandle, ConnectStatementRunsOnEveryFreshConnection) {
    {
        DbHandle setup(pool.get(), 0, 1000);
        ASSERT_TRUE(setup.execute("CREATE TABLE opened(a INTEGER)"));
    }
    // This second pool gets its connect statement before its connection is registered.
    DbPool other(1, 1);
    ASSERT_EQ(other.setConnectStatement("INSERT INTO opened VALUES (1)"), 0);
    ASSERT_EQ(other.addConnections(testdb::SqliteDsn, nullptr, nullptr, 0), 0);
    {
        DbHandle h(&other, 0, 1000);
        EXPECT_TRUE(h.execute("SELECT 1"));
    }
    // Both handles share one open connection, so the insert ran once and the count is 1.
    DbHandle again(&other, 0, 1000);  // the connection stays open: no second run
    EXPECT_TRUE(again.execute("SELECT 1"));
    EXPECT_EQ(ReadBack("SELECT count(*) FROM opened"), "1\n");
}

TEST_F(SqliteHandle, DisablingWithoutForceKeepsConnectedConnections) {
    DbHandle h(pool.get(), 0, 1000);  // connects position 0
    ASSERT_EQ(h.index(), 0);
    // Position 0 is already connected by h. With these arguments, availability leaves enabled at
    // 1, and enableDataSource is what sets it to 0.
    pool->setDataSourceAvailability(0, "SQLITE", 1, 0);
    EXPECT_EQ(pool->slotAt(0)->enabled.load(), 1);
    pool->enableDataSource(0, testdb::SqliteDsn);
    EXPECT_EQ(pool->slotAt(0)->enabled.load(), 0);
}

TEST_F(SqliteHandle, DiscardRemovesTheConnectionFromThePool) {
    DbHandle h(pool.get(), 0, 1000);
    ASSERT_EQ(h.index(), 0);
    ASSERT_TRUE(h.execute("SELECT 1"));
    // After discard, the handle's index is DbNoConnection, slot 0 is null and group 0 counts no
    // live connections. Registering again refills position 0.
    h.discard();
    EXPECT_EQ(h.index(), DbNoConnection);
    EXPECT_EQ(pool->connectionAt(0), nullptr);
    EXPECT_EQ(pool->groupInfo[0]->liveCount.load(), 0);
    // A later registration reuses the position and works.
    ASSERT_EQ(pool->addConnections(testdb::SqliteDsn, nullptr, nullptr, 0), 0);
    DbHandle next(pool.get(), 0, 1000);
    EXPECT_EQ(next.index(), 0);
    EXPECT_TRUE(next.execute("SELECT 1"));
}

TEST_F(SqliteHandle, AnswersWhetherDdlIsCommittedImmediately) {
    DbHandle h(pool.get(), 0, 1000);
    // For the SQLite DSN the handle reports that DDL is not committed immediately.
    EXPECT_FALSE(h.commitsDdlImmediately());
}

}  // namespace
