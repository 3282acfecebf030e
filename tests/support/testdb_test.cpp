/*
 * Checks the test-database support itself: each program's ODBC configuration is private and made
 * once, and the SQLite, PostgreSQL and MariaDB DSNs reach real databases whose contents the
 * command-line clients read back. DSNs added at run time are also checked after earlier
 * connections, including a second SQLite DSN on its own file. The server tests skip, or fail when
 * servers are required, through the TESTDB_REQUIRE_* macros, and drop their tables through the
 * clients afterwards. The last two tests pin the SQLSTATEs a connection reports once the server
 * has ended its session.
 */
#include "tests/support/odbc_session.h"
#include "tests/support/testdb.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using testdb::OdbcSession;

TEST(TestDb, ConfigurationIsPrivateToTheProcess) {
    const std::string& dir = testdb::Setup();
    ASSERT_FALSE(dir.empty());
    ASSERT_NE(std::getenv("ODBCSYSINI"), nullptr);
    EXPECT_EQ(dir, std::getenv("ODBCSYSINI"));
    EXPECT_EQ(dir + "/odbc.ini", std::getenv("ODBCINI"));
    // Equal addresses show that a second Setup returns the same stored string instead of building
    // the configuration again.
    EXPECT_EQ(&dir, &testdb::Setup());  // made once
    // Programs a test starts inherit the leak suppressions of this one.
    const char* leakOptions = std::getenv("LSAN_OPTIONS");
    ASSERT_NE(leakOptions, nullptr);
    // The suppressions file must sit in the private directory and be named in LSAN_OPTIONS.
    EXPECT_NE(std::string(leakOptions).find("suppressions=" + dir + "/lsan.supp"), std::string::npos);
}

TEST(TestDb, SqliteDsnWritesWhatTheSqliteClientReadsBack) {
    OdbcSession session;
    // SQLite needs no login; the empty UID and PWD still go into the connection string.
    ASSERT_EQ(session.connect(testdb::SqliteDsn, "", ""), SQL_SUCCESS) << session.last().message;
    EXPECT_EQ(session.info(SQL_DBMS_NAME), "SQLite");
    ASSERT_TRUE(OdbcSession::Ok(session.exec("CREATE TABLE kv (k TEXT, v INTEGER)")));
    // The NULL row checks how the client prints NULL.
    ASSERT_TRUE(OdbcSession::Ok(session.exec("INSERT INTO kv VALUES ('a', 1), ('b', NULL)")));

    // Reads the "sqlite" DSN's file through sqlite3 while this session is still open, so the rows
    // must already be committed under ODBC's default autocommit.
    const testdb::ClientResult read = testdb::QuerySqlite("SELECT k, v FROM kv ORDER BY k");
    ASSERT_TRUE(read.ok()) << read.err;
    EXPECT_EQ(read.out, "a|1\nb|NULL\n");
}

TEST(TestDb, ClientReportsAFailingStatement) {
    // The misspelled keyword makes sqlite3 exit nonzero with its error on stderr.
    const testdb::ClientResult read = testdb::QuerySqlite("SELEC nothing");
    EXPECT_NE(read.status, 0);
    EXPECT_NE(read.err.find("syntax error"), std::string::npos) << read.err;
}

// The first connection is made and closed before any DSN is added, so the new DSNs must be found
// after odbc.ini has already been used once in this process.
TEST(TestDb, AddedDsnsWorkAfterEarlierConnections) {
    {
        OdbcSession first;
        ASSERT_EQ(first.connect(testdb::FakeMsSqlDsn, "u", "p"), SQL_SUCCESS);
    }
    ASSERT_TRUE(testdb::AddFakeDsn("fake_added", "Oracle Database"));
    // A second add under the same name is refused.
    EXPECT_FALSE(testdb::AddFakeDsn("fake_added", "Oracle Database"));
    OdbcSession added;
    ASSERT_EQ(added.connect("fake_added", "u", "p"), SQL_SUCCESS) << added.last().message;
    EXPECT_EQ(added.info(SQL_DBMS_NAME), "Oracle Database");

    std::string path;
    ASSERT_TRUE(testdb::AddSqliteDsn("sqlite_second", &path));
    OdbcSession second;
    ASSERT_EQ(second.connect("sqlite_second", "", ""), SQL_SUCCESS) << second.last().message;
    ASSERT_TRUE(OdbcSession::Ok(second.exec("CREATE TABLE only_here (x INTEGER)")));
    EXPECT_TRUE(testdb::QuerySqlite("SELECT count(*) FROM only_here", path).ok());
    // The default file lacks the table, showing that the added DSN has a file of its own.
    EXPECT_FALSE(testdb::QuerySqlite("SELECT count(*) FROM only_here").ok());
}

// The server DSNs carry no credentials: the account's password gets in, any
// other is refused by the server itself.
TEST(TestDb, PostgresDsnChecksThePassword) {
    TESTDB_REQUIRE_POSTGRES();
    const testdb::ServerAccount& pg = testdb::Postgres();
    {
        OdbcSession session;
        ASSERT_EQ(session.connect(testdb::PostgresDsn, pg.user, pg.password), SQL_SUCCESS)
            << session.last().message;
        EXPECT_EQ(session.info(SQL_DBMS_NAME), "PostgreSQL");
        ASSERT_TRUE(OdbcSession::Ok(session.exec("CREATE TABLE IF NOT EXISTS support_probe (x int)")));
        ASSERT_TRUE(OdbcSession::Ok(session.exec("INSERT INTO support_probe VALUES (7)")));
    }
    OdbcSession wrong;
    // Appending one character is enough to make the password wrong.
    EXPECT_EQ(wrong.connect(testdb::PostgresDsn, pg.user, pg.password + "x"), SQL_ERROR);
    // NOTE: psqlodbc reports a refused password as 08001 with the server's text.
    EXPECT_EQ(wrong.last().state, "08001");
    EXPECT_NE(wrong.last().message.find("password authentication failed"), std::string::npos)
        << wrong.last().message;

    // psql as the test account sees the row the ODBC session inserted and committed.
    const testdb::ClientResult read = testdb::QueryPostgres("SELECT max(x) FROM support_probe");
    ASSERT_TRUE(read.ok()) << read.err;
    EXPECT_EQ(read.out, "7\n");
    const testdb::ClientResult admin = testdb::QueryPostgres("SELECT current_user", true);
    ASSERT_TRUE(admin.ok()) << admin.err;
    // The admin query runs as the superuser over the socket, which the returned current_user
    // shows.
    EXPECT_EQ(admin.out, pg.adminUser + "\n");
    // Cleanup only; its result is not checked.
    testdb::QueryPostgres("DROP TABLE support_probe");
}

TEST(TestDb, MariaDbDsnChecksThePasswordAndAllowsSeveralStatements) {
    TESTDB_REQUIRE_MARIADB();
    const testdb::ServerAccount& maria = testdb::MariaDb();
    {
        OdbcSession session;
        ASSERT_EQ(session.connect(testdb::MariaDbDsn, maria.user, maria.password), SQL_SUCCESS)
            << session.last().message;
        EXPECT_EQ(session.info(SQL_DBMS_NAME), "MariaDB");
        // Two statements in one SQLExecDirect, which the MariaDB DSN must let through.
        ASSERT_TRUE(OdbcSession::Ok(session.exec(
            "CREATE TABLE IF NOT EXISTS support_probe (x int); INSERT INTO support_probe VALUES (5)")))
            << session.last().message;
    }
    OdbcSession wrong;
    EXPECT_EQ(wrong.connect(testdb::MariaDbDsn, maria.user, "not-" + maria.password), SQL_ERROR);
    EXPECT_EQ(wrong.last().state, "28000") << wrong.last().message;

    // The literal NULL column checks that the client prints NULL as text.
    const testdb::ClientResult read = testdb::QueryMariaDb("SELECT max(x), NULL FROM support_probe");
    ASSERT_TRUE(read.ok()) << read.err;
    EXPECT_EQ(read.out, "5|NULL\n");
    EXPECT_TRUE(testdb::QueryMariaDb("SELECT 1", true).ok());
    testdb::QueryMariaDb("DROP TABLE support_probe");
}

// What a connection sees after the server ended its session, as the database
// layer's reconnect logic relies on it.
TEST(TestDb, PostgresSessionEndedByTheServerFailsTheNextStatement) {
    TESTDB_REQUIRE_POSTGRES();
    OdbcSession session;
    ASSERT_EQ(session.connect(testdb::PostgresDsn, testdb::Postgres().user, testdb::Postgres().password),
              SQL_SUCCESS);
    ASSERT_TRUE(OdbcSession::Ok(session.exec("SELECT 1")));
    // Closes the SELECT's cursor so the next exec is not refused for an open cursor.
    session.close();
    // At least this session must be among those ended.
    EXPECT_GE(testdb::KillPostgresSessions(), 1);
    EXPECT_EQ(session.exec("SELECT 1"), SQL_ERROR);
    // The first statement after the kill gets the server's termination report; the one after it
    // finds the link gone (08S01).
    EXPECT_EQ(session.last().state, "57P01") << session.last().message;
    // Closed again so the second attempt runs on a closed cursor, as the first did.
    session.close();
    EXPECT_EQ(session.exec("SELECT 1"), SQL_ERROR);
    EXPECT_EQ(session.last().state, "08S01") << session.last().message;
}

TEST(TestDb, MariaDbSessionKilledByTheServerFailsTheNextStatement) {
    TESTDB_REQUIRE_MARIADB();
    OdbcSession session;
    ASSERT_EQ(session.connect(testdb::MariaDbDsn, testdb::MariaDb().user, testdb::MariaDb().password),
              SQL_SUCCESS);
    ASSERT_TRUE(OdbcSession::Ok(session.exec("SELECT 1")));
    session.close();
    EXPECT_GE(testdb::KillMariaDbSessions(), 1);
    EXPECT_EQ(session.exec("SELECT 1"), SQL_ERROR);
    // NOTE: MariaDB Connector/ODBC reports a killed session as 08S01/2013 when
    // the query got out before the socket closed, else as HY000/5014 "Write
    // error: Broken pipe" (what this test usually sees).
    const testdb::Diagnostic first = session.last();
    // Either pair is accepted, depending on whether the query was sent before the socket closed.
    EXPECT_TRUE((first.state == "08S01" && first.native == 2013) ||
                (first.state == "HY000" && first.native == 5014))
        << first.state << " " << first.native << " " << first.message;
    session.close();
    EXPECT_EQ(session.exec("SELECT 1"), SQL_ERROR);
    EXPECT_EQ(session.last().state, "08S01") << session.last().message;  // 2006, gone away
}

}  // namespace
