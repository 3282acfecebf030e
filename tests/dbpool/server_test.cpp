// The database layer against the real PostgreSQL and MariaDB servers of the
// test script, one test body per server. Data is read back with the servers'
// own command-line clients.
#include <gtest/gtest.h>

#include <memory>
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
        std::string id = Scalar(h, GetParam().postgres ? "SELECT pg_backend_pid()" : "SELECT CONNECTION_ID()");
        ASSERT_FALSE(id.empty());
        testdb::ClientResult r =
            Query(GetParam().postgres ? "SELECT pg_terminate_backend(" + id + ")" : "KILL " + id, true);
        ASSERT_TRUE(r.ok()) << r.err;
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

TEST_P(RealServer, SessionEndedOutsideATransactionIsReopened) {
    auto pool = NewPool();
    DbHandle h(pool.get(), 0, 1000);
    ASSERT_TRUE(h.execute("SELECT 1"));
    KillSession(h);
    // The first statement sees the dead session (PostgreSQL 57P01, MariaDB
    // HY000 "Broken pipe"): both mark the connection for reopening, and the
    // next statement runs on a fresh session.
    bool first = h.execute("SELECT 1");
    if (!first) {
        EXPECT_EQ(pool->connectionAt(0)->broken, -1) << h.sqlState();
    }
    EXPECT_TRUE(h.execute("SELECT 1")) << h.sqlState() << " " << h.errorText();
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
