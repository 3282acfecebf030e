// The database layer against the real PostgreSQL and MariaDB servers of the
// test script, one test body per server. Data is read back with the servers'
// own command-line clients.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>
#include <string>

#include "scrivane/dbpool/handle.h"
#include "scrivane/dbpool/pool.h"
#include "tests/support/testdb.h"

using namespace scrivane;

namespace {

struct Server {
    const char* name;
    const char* dsn;
    bool postgres;
};

class RealServer : public ::testing::TestWithParam<Server> {
protected:
    void SetUp() override {
        testdb::Setup();
        if (GetParam().postgres) {
            TESTDB_REQUIRE_POSTGRES();
        } else {
            TESTDB_REQUIRE_MARIADB();
        }
        ready = true;
    }

    const testdb::ServerAccount& Account() const {
        return GetParam().postgres ? testdb::Postgres() : testdb::MariaDb();
    }

    std::unique_ptr<DbPool> NewPool(const std::string& user, const std::string& password) {
        auto pool = std::make_unique<DbPool>(1, 1, "scrivane");
        EXPECT_EQ(pool->addConnections(GetParam().dsn, user.c_str(), password.c_str(), 0), 0);
        return pool;
    }
    std::unique_ptr<DbPool> NewPool() { return NewPool(Account().user, Account().password); }

    testdb::ClientResult Query(const std::string& sql, bool asAdmin = false) {
        return GetParam().postgres ? testdb::QueryPostgres(sql, asAdmin) : testdb::QueryMariaDb(sql, asAdmin);
    }
    std::string ReadBack(const std::string& sql) {
        testdb::ClientResult r = Query(sql);
        EXPECT_TRUE(r.ok()) << r.err;
        return r.out;
    }

    static std::string Scalar(DbHandle& h, const char* sql) {
        if (!h.execute(sql)) return std::string("error: ") + h.errorText();
        SQLRETURN rc;
        if (!h.fetch(&rc)) return "no row";
        char value[256] = {0};
        SQLLEN indicator = 0;
        SQLGetData(h.statementHandle(), 1, SQL_C_CHAR, value, sizeof value, &indicator);
        return value;
    }

    // Ends the handle's session from the server side, as an administrator would.
    void KillSession(DbHandle& h) {
        std::string id = SessionId(h);
        ASSERT_FALSE(id.empty());
        testdb::ClientResult r = EndSession(id);
        ASSERT_TRUE(r.ok()) << r.err;
    }
    std::string SessionId(DbHandle& h) {
        return Scalar(h, GetParam().postgres ? "SELECT pg_backend_pid()" : "SELECT CONNECTION_ID()");
    }
    testdb::ClientResult EndSession(const std::string& id) {
        return Query(GetParam().postgres ? "SELECT pg_terminate_backend(" + id + ")" : "KILL " + id, true);
    }

    // A new empty table `base`_<server> with an integer column a (and a byte
    // column b when asked); its name.
    std::string FreshTable(DbHandle& h, const char* base, bool withBytes = false) {
        std::string table = Table(base);
        h.execute(("DROP TABLE IF EXISTS " + table).c_str());
        std::string columns = withBytes ? std::string(" (a INTEGER, b ") + (GetParam().postgres ? "BYTEA" : "BLOB") + ")"
                                        : std::string(" (a INTEGER)");
        EXPECT_TRUE(h.execute(("CREATE TABLE " + table + columns).c_str())) << h.errorText();
        return table;
    }

    std::string Table(const char* base) { return std::string(base) + "_" + GetParam().name; }

    bool ready = false;
};

TEST_P(RealServer, ConnectsWithTheGivenCredentialsOnly) {
    {
        auto pool = NewPool();
        DbHandle h(pool.get(), 0, 1000);
        ASSERT_TRUE(h.succeeded()) << h.errorText();
        EXPECT_EQ(h.dbmsKind(), GetParam().postgres ? DbmsKind::Postgres : DbmsKind::MySql);
        EXPECT_EQ(Scalar(h, "SELECT 6 * 7"), "42");
    }
    const std::string& good = Account().password;
    // Values that would add or override attributes if written verbatim.
    // (Not " " + good: NOTE the MariaDB driver trims blanks even off a braced
    // value, so that one would connect there.)
    const std::string wrongs[] = {"wrong", "wrong;PWD=" + good, "wrong};PWD={" + good + "}",
                                  std::string(6000, 'p')};
    int number = 0;
    for (const std::string& wrong : wrongs) {
        SCOPED_TRACE("wrong password #" + std::to_string(++number));
        auto pool = NewPool(Account().user, wrong);
        DbHandle h(pool.get(), 0, 1000);
        EXPECT_TRUE(h.hasFailed());
        EXPECT_FALSE(h.execute("SELECT 1"));
        std::string text = h.errorText();
        EXPECT_NE(text, "N/A");
        EXPECT_EQ(text.find(wrong), std::string::npos);
    }
    // A user name of several kilobytes is refused cleanly too.
    auto pool = NewPool(std::string(5000, 'u') + ";UID=" + Account().user, good);
    DbHandle h(pool.get(), 0, 1000);
    EXPECT_TRUE(h.hasFailed());
}

TEST_P(RealServer, RollsBackOnDestroyAndCommitsOnRequest) {
    std::string table = Table("dbpool_tx");
    auto pool = NewPool();
    {
        DbHandle h(pool.get(), 0, 1000);
        h.execute(("DROP TABLE IF EXISTS " + table).c_str());
        ASSERT_TRUE(h.execute(("CREATE TABLE " + table + " (a INTEGER)").c_str())) << h.errorText();
        ASSERT_EQ(h.beginTransaction(), 0);
        ASSERT_TRUE(h.execute(("INSERT INTO " + table + " VALUES (1)").c_str()));
    }
    EXPECT_EQ(ReadBack("SELECT count(*) FROM " + table), "0\n");
    DbHandle h(pool.get(), 0, 1000);
    ASSERT_EQ(h.beginTransaction(), 0);
    ASSERT_TRUE(h.execute(("INSERT INTO " + table + " VALUES (2)").c_str()));
    EXPECT_EQ(h.commit(), 0);
    EXPECT_EQ(ReadBack("SELECT a FROM " + table), "2\n");
    EXPECT_TRUE(h.execute(("DROP TABLE " + table).c_str()));
}

TEST_P(RealServer, SessionEndedInsideATransactionCommitsNothing) {
    std::string table = Table("dbpool_lost");
    auto pool = NewPool();
    DbHandle h(pool.get(), 0, 1000);
    h.execute(("DROP TABLE IF EXISTS " + table).c_str());
    ASSERT_TRUE(h.execute(("CREATE TABLE " + table + " (a INTEGER)").c_str())) << h.errorText();
    ASSERT_EQ(h.beginTransaction(), 0);
    ASSERT_TRUE(h.execute(("INSERT INTO " + table + " VALUES (1)").c_str()));
    KillSession(h);
    EXPECT_FALSE(h.execute(("INSERT INTO " + table + " VALUES (2)").c_str()));
    std::string state = h.sqlState();
    EXPECT_TRUE(state == "57P01" || state.compare(0, 2, "08") == 0) << state << " " << h.errorText();
    h.execute(("INSERT INTO " + table + " VALUES (3)").c_str());
    EXPECT_EQ(h.commit(), -1);
    EXPECT_EQ(ReadBack("SELECT count(*) FROM " + table), "0\n");
    // Outside the transaction the connection is reopened and works again.
    EXPECT_TRUE(h.execute("SELECT 1") || h.execute("SELECT 1")) << h.errorText();
    EXPECT_TRUE(h.execute(("DROP TABLE " + table).c_str())) << h.errorText();
}

// The session ends after the transaction's last statement succeeded and
// before COMMIT: nothing can be committed, and commit() must say so rather
// than report success for work the server threw away.
TEST_P(RealServer, SessionEndedJustBeforeTheCommitFailsTheCommit) {
    std::string table = Table("dbpool_precommit");
    auto pool = NewPool();
    DbHandle h(pool.get(), 0, 1000);
    h.execute(("DROP TABLE IF EXISTS " + table).c_str());
    ASSERT_TRUE(h.execute(("CREATE TABLE " + table + " (a INTEGER)").c_str())) << h.errorText();
    ASSERT_EQ(h.beginTransaction(), 0);
    ASSERT_TRUE(h.execute(("INSERT INTO " + table + " VALUES (1)").c_str()));
    KillSession(h);
    const int result = h.commit();
    const std::string rows = ReadBack("SELECT count(*) FROM " + table);
    EXPECT_EQ(result == 0, rows == "1\n") << "commit " << result << ", rows " << rows << ": " << h.errorText();
    EXPECT_EQ(rows, "0\n");
    EXPECT_TRUE(h.execute(("DROP TABLE " + table).c_str()) || h.execute(("DROP TABLE " + table).c_str()))
        << h.errorText();
}

// Data sent at execution over a session the server has ended fails with a
// connection failure; the connection is then reopened before its next use
// instead of being handed on dead.
TEST_P(RealServer, DataAtExecutionOverAnEndedSessionMarksTheConnectionBroken) {
    auto pool = NewPool();
    pool->setIdleWindow(-1);  // meet the dead session, however long the kill took
    DbHandle h(pool.get(), 0, 1000);
    std::string table = FreshTable(h, "dbpool_dataexec", true);
    KillSession(h);
    const char block[] = "block";
    ASSERT_FALSE(h.executeWithData(("INSERT INTO " + table + " (a, b) VALUES (1, ?)").c_str(), block, 5));
    const std::string state = h.sqlState();
    EXPECT_TRUE(state == "57P01" || state.compare(0, 2, "08") == 0 || state == "HY000") << state << " " << h.errorText();
    ASSERT_NE(h.connection(), nullptr);
    EXPECT_EQ(h.connection()->broken, -1) << state << " " << h.errorText();
    EXPECT_TRUE(h.executeWithData(("INSERT INTO " + table + " (a, b) VALUES (2, ?)").c_str(), block, 5))
        << h.errorText();
    EXPECT_EQ(ReadBack("SELECT a FROM " + table), "2\n");
    EXPECT_TRUE(h.execute(("DROP TABLE " + table).c_str())) << h.errorText();
}

// A session the server ended while the connection sat idle is noticed before
// the next text is sent, on both roads that send one: that text runs once, on
// a fresh session.
TEST_P(RealServer, SessionEndedWhileIdleIsReopenedBeforeTheNextStatement) {
    auto pool = NewPool();
    DbHandle h(pool.get(), 0, 1000);
    for (bool withData : {false, true}) {
        SCOPED_TRACE(withData ? "executeWithData" : "execute");
        std::string table = FreshTable(h, "dbpool_idle", true);
        KillSession(h);
        std::this_thread::sleep_for(std::chrono::milliseconds(600));  // idle past the pool's window
        const std::string insert = "INSERT INTO " + table + " (a, b) VALUES (1, ?)";
        bool ok = withData ? h.executeWithData(insert.c_str(), "block", 5)
                           : h.execute(("INSERT INTO " + table + " (a) VALUES (1)").c_str());
        EXPECT_TRUE(ok) << h.sqlState() << " " << h.errorText();
        EXPECT_EQ(ReadBack("SELECT count(*) FROM " + table), "1\n");
        EXPECT_TRUE(h.execute(("DROP TABLE " + table).c_str())) << h.errorText();
    }
}

// The session ends while the server runs the text: the failure is the
// answer, and nothing of the text runs a second time.
TEST_P(RealServer, SessionEndedDuringAStatementIsReportedAndNotRunAgain) {
    auto pool = NewPool();
    DbHandle h(pool.get(), 0, 1000);
    std::string table = FreshTable(h, "dbpool_during");
    std::string id = SessionId(h);
    std::thread killer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EndSession(id);
    });
    std::string batch = "INSERT INTO " + table + " VALUES (1); SELECT " +
                        (GetParam().postgres ? "pg_sleep(2)" : "sleep(2)");
    EXPECT_FALSE(h.executeBatch(batch.c_str()));
    killer.join();
    EXPECT_EQ(pool->connectionAt(0)->broken, -1) << h.sqlState() << " " << h.errorText();
    // PostgreSQL runs the two statements as one transaction, which the end of
    // the session rolls back; MariaDB had committed the insert on its own.
    EXPECT_EQ(ReadBack("SELECT count(*) FROM " + table), GetParam().postgres ? "0\n" : "1\n");
    EXPECT_TRUE(h.execute(("DROP TABLE " + table).c_str())) << h.errorText();
}

// A commit that fails because the session is gone leaves the pooled
// connection reopened in autocommit: later statements commit on their own
// and are seen by every other session.
TEST_P(RealServer, FailedCommitLeavesTheConnectionInAutocommit) {
    auto pool = NewPool();
    DbHandle h(pool.get(), 0, 1000);
    std::string table = FreshTable(h, "dbpool_after_commit");
    ASSERT_EQ(h.beginTransaction(), 0);
    ASSERT_TRUE(h.execute(("INSERT INTO " + table + " VALUES (1)").c_str()));
    KillSession(h);
    EXPECT_EQ(h.commit(), -1);
    EXPECT_FALSE(h.inTransaction());
    for (int value : {2, 3}) {
        std::string insert = "INSERT INTO " + table + " VALUES (" + std::to_string(value) + ")";
        EXPECT_TRUE(h.execute(insert.c_str()) || h.execute(insert.c_str())) << h.errorText();
    }
    EXPECT_EQ(ReadBack("SELECT a FROM " + table + " ORDER BY a"), "2\n3\n");
    EXPECT_TRUE(h.execute(("DROP TABLE " + table).c_str())) << h.errorText();
}

// A peer that accepts the TCP connection and never answers: the connect
// gives up after the pool's login timeout instead of waiting forever.
TEST_P(RealServer, ConnectToASilentPeerEndsAtTheLoginTimeout) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string dsn = std::string("silent_") + GetParam().name;
    {
        std::ofstream ini(testdb::Setup() + "/odbc.ini", std::ios::app);
        ini << "[" << dsn << "]\nDriver=" << (GetParam().postgres ? "PostgreSQL\nServername" : "MariaDB\nServer")
            << "=127.0.0.1\nPort=" << ntohs(address.sin_port) << "\nDatabase=scrivane\n\n";
    }
    DbPool pool(1, 1, "scrivane");
    pool.setLoginTimeout(2);
    ASSERT_EQ(pool.addConnections(dsn.c_str(), Account().user.c_str(), Account().password.c_str(), 0), 0);
    auto start = std::chrono::steady_clock::now();
    std::atomic<bool> done{false};
    std::thread connector([&] {
        DbHandle h(&pool, 0, 1000);
        EXPECT_TRUE(h.hasFailed());
        done = true;
    });
    // Bounded by far more than the timeout; without one the connect never ends.
    while (!done && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    close(listener);  // lets a connect that ignored the timeout end, so the thread can be joined
    connector.join();
    EXPECT_TRUE(done.load());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// A reply that does not come within the pool's reply timeout fails the
// statement as a lost connection; what the server did of it stays done and
// is not sent again, and the connection is reopened for the next statement.
// PostgreSQL's driver has no such limit: the setting leaves it as it was.
TEST_P(RealServer, ReplyTimeoutEndsTheWaitForAReply) {
    DbPool pool(1, 1, "scrivane");
    pool.setReplyTimeout(1);
    ASSERT_EQ(pool.addConnections(GetParam().dsn, Account().user.c_str(), Account().password.c_str(), 0), 0);
    DbHandle h(&pool, 0, 1000);
    ASSERT_FALSE(h.hasFailed()) << h.errorText();
    const std::string table = FreshTable(h, "dbpool_reply");
    const std::string batch =
        "INSERT INTO " + table + " VALUES (1); SELECT " + (GetParam().postgres ? "pg_sleep(3)" : "sleep(3)");
    const auto start = std::chrono::steady_clock::now();
    const bool ok = h.executeBatch(batch.c_str());
    const auto waited = std::chrono::steady_clock::now() - start;
    if (GetParam().postgres) {
        EXPECT_TRUE(ok) << h.errorText();
        EXPECT_GE(waited, std::chrono::seconds(3));
    } else {
        EXPECT_FALSE(ok);
        EXPECT_STREQ(h.sqlState(), "08S01") << h.errorText();
        EXPECT_LT(waited, std::chrono::milliseconds(2500));
        EXPECT_EQ(pool.connectionAt(0)->broken, -1);
    }
    EXPECT_EQ(ReadBack("SELECT count(*) FROM " + table), "1\n");
    EXPECT_TRUE(h.execute(("DROP TABLE " + table).c_str())) << h.errorText();
}

// A text given with its length need not end in a NUL: here it ends at the
// last byte before a page that cannot be read, as a batch at the end of a
// mapped script may. Nothing may read past it (a driver that looks for a
// NUL would fault here).
TEST_P(RealServer, TextWithALengthIsNotReadPastItsEnd) {
    auto pool = NewPool();
    DbHandle h(pool.get(), 0, 1000);
    const std::string table = FreshTable(h, "dbpool_length");
    const std::string insert = "INSERT INTO " + table + " VALUES (7)";
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    char* pages = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
    char* text = pages + page - insert.size();
    std::memcpy(text, insert.data(), insert.size());
    EXPECT_TRUE(h.executeBatch(text, insert.size())) << h.errorText();
    munmap(pages, 2 * page);
    EXPECT_EQ(ReadBack("SELECT a FROM " + table), "7\n");
    EXPECT_TRUE(h.execute(("DROP TABLE " + table).c_str())) << h.errorText();
}

TEST_P(RealServer, BatchFailsWhenALaterStatementFails) {
    std::string table = Table("dbpool_batch");
    auto pool = NewPool();
    DbHandle h(pool.get(), 0, 1000);
    h.execute(("DROP TABLE IF EXISTS " + table).c_str());
    ASSERT_TRUE(h.execute(("CREATE TABLE " + table + " (a INTEGER PRIMARY KEY)").c_str())) << h.errorText();
    std::string batch = "INSERT INTO " + table + " VALUES (1); INSERT INTO " + table + " VALUES (1);";
    EXPECT_FALSE(h.executeBatch(batch.c_str()));
    EXPECT_TRUE(h.hasFailed());
    EXPECT_NE(std::string(h.errorText()).find("uplicate"), std::string::npos) << h.errorText();
    EXPECT_TRUE(h.execute(("DROP TABLE " + table).c_str())) << h.errorText();
}

TEST_P(RealServer, ReportsWhetherDdlCommitsImmediately) {
    auto pool = NewPool();
    DbHandle h(pool.get(), 0, 1000);
    // PostgreSQL runs DDL inside transactions; MariaDB commits it at once.
    EXPECT_EQ(h.commitsDdlImmediately(), !GetParam().postgres);
}

INSTANTIATE_TEST_SUITE_P(Servers, RealServer,
                         ::testing::Values(Server{"pg", testdb::PostgresDsn, true},
                                           Server{"maria", testdb::MariaDbDsn, false}),
                         [](const ::testing::TestParamInfo<Server>& info) { return std::string(info.param.name); });

}  // namespace
