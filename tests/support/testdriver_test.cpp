// The scriptable driver as the database layer meets it: through unixODBC, with
// an ODBC 3 environment and mostly ODBC 2-style calls.
#include "tests/support/odbc_session.h"
#include "tests/support/testdb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using testdb::OdbcSession;
using Lines = std::vector<std::string>;

// Every test here scripts this one DSN; rules and call logs are per DSN, so the other fake DSNs
// are untouched.
const char* const Dsn = testdb::FakeMsSqlDsn;

// SetUp empties the rules and the call log, so each test starts with counts reset and sees only
// its own log entries.
class TestDriver : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testdb::SetRules(Dsn, ""));
        ASSERT_TRUE(testdb::ClearCallLog(Dsn));
    }
    // On failure the ASSERT returns only from this helper, so the calling test carries on; the
    // failure is still recorded.
    void connect(OdbcSession& session) {
        ASSERT_EQ(session.connect(Dsn, "sa", "pw"), SQL_SUCCESS) << session.last().message;
    }
};

TEST_F(TestDriver, ControlRefusesDsnsOfOtherDrivers) {
    // "sqlite" is a real DSN, but not one of the scriptable driver's, so SetRules must refuse it.
    EXPECT_FALSE(testdb::SetRules(testdb::SqliteDsn, "exec * => lost\n"));
    EXPECT_FALSE(testdb::SetRules("fake_mssq", ""));  // a typo must not pass silently
    EXPECT_FALSE(testdb::ClearCallLog("no_such_dsn"));
}

TEST_F(TestDriver, EachFakeDsnReportsItsDbmsName) {
    const struct {
        const char* dsn;
        const char* name;
    } cases[] = {
        {testdb::FakeMsSqlDsn, "Microsoft SQL Server"}, {testdb::FakeAccessDsn, "ACCESS"},
        {testdb::FakeSybaseDsn, "SQL Server"},          {testdb::FakeOracleDsn, "Oracle"},
        {testdb::FakeMySqlDsn, "MySQL"},                {testdb::FakePostgresDsn, "PostgreSQL"},
        {testdb::FakeOtherDsn, "Adaptive Server Enterprise"}, {testdb::FakeMariaDbDsn, "MariaDB"},
    };
    // Each case opens a fresh session, closed at the end of its iteration.
    for (const auto& c : cases) {
        OdbcSession session;
        ASSERT_EQ(session.connect(c.dsn, "u", "p"), SQL_SUCCESS) << c.dsn;
        EXPECT_EQ(session.info(SQL_DBMS_NAME), c.name) << c.dsn;
        // Every fake DSN reports the same ODBC driver version.
        EXPECT_EQ(session.info(SQL_DRIVER_ODBC_VER), "03.00");
    }
}

TEST_F(TestDriver, SettingsOverrideNameAndTransactionCapability) {
    // Setting lines in the rules replace what the DSN reports: the DBMS name, and the transaction
    // capability as 0.
    ASSERT_TRUE(testdb::SetRules(Dsn, "dbmsname Sybase SQL Server\ntxncapable 0\n"));
    OdbcSession session;
    connect(session);
    EXPECT_EQ(session.info(SQL_DBMS_NAME), "Sybase SQL Server");
    // Preset to 99 so that a call leaving it unchanged is noticed.
    SQLUSMALLINT capable = 99;
    ASSERT_EQ(SQLGetInfo(session.dbc(), SQL_TXN_CAPABLE, &capable, sizeof capable, nullptr), SQL_SUCCESS);
    EXPECT_EQ(capable, SQL_TC_NONE);
}

TEST_F(TestDriver, ConnectLogsTheStringAndChecksTheLogin) {
    // The login rule accepts only user sa with the password a;b}c.
    ASSERT_TRUE(testdb::SetRules(Dsn, "login sa a;b}c\n"));
    {
        OdbcSession braces;
        // Braces keep ';' inside the value and "}}" stands for '}'.
        EXPECT_EQ(braces.connect("DSN=" + std::string(Dsn) + ";UID=sa;PWD={a;b}}c};APP=x;"), SQL_SUCCESS)
            << braces.last().message;
    }
    OdbcSession wrong;
    EXPECT_EQ(wrong.connect(Dsn, "sa", "a;b}c"), SQL_ERROR);  // unbraced: PWD is "a"
    // The refusal carries 28000 and the native code and message of a failed login.
    EXPECT_EQ(wrong.last().state, "28000");
    EXPECT_EQ(wrong.last().native, 18456);
    EXPECT_NE(wrong.last().message.find("Login failed for user 'sa'."), std::string::npos);
    // The log keeps each connection string exactly as passed, braces included, one entry per
    // SQLDriverConnect in call order.
    EXPECT_EQ(testdb::CallLogLines(Dsn, "SQLDriverConnect "),
              (Lines{"SQLDriverConnect DSN=fake_mssql;UID=sa;PWD={a;b}}c};APP=x;",
                     "SQLDriverConnect DSN=fake_mssql;UID=sa;PWD=a;b}c;APP=tests;"}));
}

TEST_F(TestDriver, CountedConnectFailureThenSuccess) {
    // times=2 makes the rule fire on the first two matching connects; *UID=sa;* matches
    // "DSN=fake_mssql;UID=sa;PWD=pw;APP=tests;".
    ASSERT_TRUE(testdb::SetRules(Dsn, "times=2 connect *UID=sa;* => error 08001 17 [x] Server not found\n"));
    for (int attempt = 0; attempt < 2; ++attempt) {
        OdbcSession session;
        EXPECT_EQ(session.connect(Dsn, "sa", "pw"), SQL_ERROR);
        EXPECT_EQ(session.last().state, "08001");
        EXPECT_EQ(session.last().native, 17);
    }
    OdbcSession third;
    // Succeeds because the rule's two firings are used up.
    connect(third);
    // Rewriting the rules starts the counts again.
    ASSERT_TRUE(testdb::SetRules(Dsn, "once connect => error 08001 17 [x] Server not found\n"));
    // Fails because the rewritten rule starts with an unused count.
    OdbcSession fourth;
    EXPECT_EQ(fourth.connect(Dsn, "sa", "pw"), SQL_ERROR);
}

TEST_F(TestDriver, ResultSetThroughGetDataAndBoundColumns) {
    // A result outcome: a header of column names with an optional :type, then one row per line
    // with '|' between values and \N for NULL.
    ASSERT_TRUE(testdb::SetRules(Dsn,
                                 "exec SELECT * FROM people => result\n"
                                 "  id:integer|name|a_column_name_of_thirty_five_chars\n"
                                 "  1|alice|x\n"
                                 "  2|\\N|y\n"));
    OdbcSession session;
    connect(session);
    ASSERT_EQ(session.exec("  SELECT * FROM people\n"), SQL_SUCCESS);  // blanks around are trimmed

    SQLCHAR name[30];
    SQLSMALLINT nameLength = 0, type = 0, digits = 0;
    SQLULEN size = 0;
    EXPECT_EQ(SQLDescribeCol(session.stmt(), 1, name, sizeof name, &nameLength, &type, &size, &digits, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(type, SQL_INTEGER);
    // An integer column reports size 10.
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(SQLDescribeCol(session.stmt(), 2, name, sizeof name, &nameLength, &type, &size, &digits, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(type, SQL_VARCHAR);
    EXPECT_EQ(size, 5u);  // the widest value
    // The 30-byte buffer holds 29 characters and the terminator, so the call returns
    // SQL_SUCCESS_WITH_INFO while nameLength reports the full 34.
    EXPECT_EQ(SQLDescribeCol(session.stmt(), 3, name, sizeof name, &nameLength, &type, &size, &digits, nullptr),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(nameLength, 34);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name)), "a_column_name_of_thirty_five_");
    SQLCHAR label[64] = "";
    SQLLEN columnType = 0;
    EXPECT_EQ(SQLColAttribute(session.stmt(), 2, SQL_DESC_LABEL, label, sizeof label, &nameLength, nullptr),
              SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(label), "name");
    // A numeric attribute is returned through the last argument, so the character buffer is null.
    EXPECT_EQ(SQLColAttribute(session.stmt(), 1, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &columnType),
              SQL_SUCCESS);
    EXPECT_EQ(columnType, SQL_INTEGER);

    SQLINTEGER id = 0;
    SQLLEN idIndicator = 0;
    // The bound column is filled by each SQLFetch, and its indicator is set to the 4 bytes of an
    // SQLINTEGER.
    ASSERT_EQ(SQLBindCol(session.stmt(), 1, SQL_C_SLONG, &id, 0, &idIndicator), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(session.stmt()), SQL_SUCCESS);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(idIndicator, static_cast<SQLLEN>(sizeof id));
    // Text in pieces: 3 bytes of room give "al", then "ic", then "e", then no data.
    char piece[3];
    SQLLEN indicator = 0;
    EXPECT_EQ(SQLGetData(session.stmt(), 2, SQL_C_CHAR, piece, sizeof piece, &indicator), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(std::string(piece), "al");
    // The first piece reports the full length of "alice", 5 bytes.
    EXPECT_EQ(indicator, 5);
    EXPECT_EQ(SQLGetData(session.stmt(), 2, SQL_C_CHAR, piece, sizeof piece, &indicator), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(std::string(piece), "ic");
    EXPECT_EQ(SQLGetData(session.stmt(), 2, SQL_C_CHAR, piece, sizeof piece, &indicator), SQL_SUCCESS);
    EXPECT_EQ(std::string(piece), "e");
    // Once the whole value has been read, the next call gives SQL_NO_DATA.
    EXPECT_EQ(SQLGetData(session.stmt(), 2, SQL_C_CHAR, piece, sizeof piece, &indicator), SQL_NO_DATA);

    ASSERT_EQ(SQLFetch(session.stmt()), SQL_SUCCESS);
    EXPECT_EQ(id, 2);
    // id was refilled by the fetch to 2; text sees SQL_NULL_DATA in the indicator for the \N
    // value.
    EXPECT_EQ(session.text(2), "<null>");
    EXPECT_EQ(SQLFetch(session.stmt()), SQL_NO_DATA);
    // Preset to -5 so an unchanged value is noticed; the count equals the two scripted rows.
    SQLLEN rows = -5;
    EXPECT_EQ(SQLRowCount(session.stmt(), &rows), SQL_SUCCESS);
    EXPECT_EQ(rows, 2);
}

TEST_F(TestDriver, OpenCursorMustBeClosedBeforeTheNextExecution) {
    ASSERT_TRUE(testdb::SetRules(Dsn, "exec SELECT 1 => result\n  one\n  1\n"));
    OdbcSession session;
    connect(session);
    ASSERT_EQ(session.exec("SELECT 1"), SQL_SUCCESS);
    // The first result is still open, so the driver refuses with 24000.
    EXPECT_EQ(session.exec("SELECT 1"), SQL_ERROR);
    EXPECT_EQ(session.last().state, "24000");
    // SQL_CLOSE ends the cursor, and the same statement can run again.
    ASSERT_EQ(session.close(), SQL_SUCCESS);
    EXPECT_EQ(session.exec("SELECT 1"), SQL_SUCCESS);
}

TEST_F(TestDriver, ErrorOutcomesReachSqlErrorAndGetDiagRec) {
    // One rule per outcome kind: nodata, error with state, native code and message, ok with a row
    // count, and info.
    ASSERT_TRUE(testdb::SetRules(Dsn,
                                 "exec UPDATE t SET x = 1 => nodata\n"
                                 "exec SELECT * FROM missing => error 42S02 208 [Microsoft][SQL Server]Invalid object name 'missing'.\n"
                                 "exec DELETE* => ok count=3\n"
                                 "exec NOTE => info 01000 5701 Changed database context\n"));
    OdbcSession session;
    connect(session);
    // exec records no diagnostic for SQL_NO_DATA.
    EXPECT_EQ(session.exec("UPDATE t SET x = 1"), SQL_NO_DATA);
    EXPECT_EQ(session.exec("SELECT * FROM missing"), SQL_ERROR);
    EXPECT_EQ(session.last().state, "42S02");  // ODBC 3 environment: not mapped to S0002
    EXPECT_EQ(session.last().native, 208);
    EXPECT_EQ(session.last().message, "[Microsoft][SQL Server]Invalid object name 'missing'.");

    // Run again for a fresh record, since session.last() already read the first one with SQLError,
    // which removes the records it returns.
    EXPECT_EQ(session.exec("SELECT * FROM missing"), SQL_ERROR);
    SQLCHAR state[6] = "";
    SQLINTEGER native = 0;
    SQLCHAR message[512] = "";
    SQLSMALLINT length = 0;
    ASSERT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, session.stmt(), 1, state, &native, message, sizeof message, &length),
              SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(state), "42S02");
    EXPECT_EQ(native, 208);

    EXPECT_EQ(session.exec("DELETE FROM t"), SQL_SUCCESS);
    SQLLEN rows = 0;
    // The count comes from count=3 in the rule matched by DELETE*.
    SQLRowCount(session.stmt(), &rows);
    EXPECT_EQ(rows, 3);
    // exec records SQL_SUCCESS_WITH_INFO too, so the info's state is readable.
    EXPECT_EQ(session.exec("NOTE"), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(session.last().state, "01000");
}

TEST_F(TestDriver, LostConnectionFailsLaterCallsUntilReconnect) {
    // lost reports 08S01 with the given native code and marks the connection dead.
    ASSERT_TRUE(testdb::SetRules(Dsn, "exec SELECT 2 => lost 10054 [x] Connection reset\n"));
    OdbcSession session;
    connect(session);
    EXPECT_EQ(session.exec("SELECT 2"), SQL_ERROR);
    EXPECT_EQ(session.last().state, "08S01");
    EXPECT_EQ(session.last().native, 10054);
    EXPECT_EQ(session.exec("SELECT 1"), SQL_ERROR);  // no rule, but the connection is gone
    EXPECT_EQ(session.last().state, "08S01");
    // Transaction and attribute calls also go to the dead connection and fail.
    EXPECT_EQ(session.endTran(SQL_COMMIT), SQL_ERROR);
    EXPECT_EQ(session.last().state, "08S01");
    EXPECT_EQ(session.autocommit(false), SQL_ERROR);
    EXPECT_EQ(session.close(), SQL_SUCCESS);  // local calls still work

    // disconnect keeps the environment and connection handles, so the same session can connect
    // again.
    session.disconnect();
    connect(session);
    EXPECT_EQ(session.exec("SELECT 1"), SQL_SUCCESS);
}

TEST_F(TestDriver, OnceRuleFiresOnlyOnceAcrossConnections) {
    // once counts across connections: the rule fires in the first session only, and with no rule
    // the second session's exec succeeds.
    ASSERT_TRUE(testdb::SetRules(Dsn, "once exec SELECT 1 => lost\n"));
    OdbcSession first;
    connect(first);
    EXPECT_EQ(first.exec("SELECT 1"), SQL_ERROR);
    OdbcSession second;
    connect(second);
    EXPECT_EQ(second.exec("SELECT 1"), SQL_SUCCESS);
}

TEST_F(TestDriver, TransactionCallsAreLoggedAndCanFail) {
    ASSERT_TRUE(testdb::SetRules(Dsn,
                                 "once autocommit off => error HY000 0 [x] cannot switch\n"
                                 "commit => error 40001 1205 [x] deadlock victim\n"));
    OdbcSession session;
    connect(session);
    EXPECT_EQ(session.autocommit(false), SQL_ERROR);
    EXPECT_EQ(session.last().message, "[x] cannot switch");
    // The once rule is spent, so the same call now succeeds; both attempts are logged.
    EXPECT_EQ(session.autocommit(false), SQL_SUCCESS);
    // ODBC 2 spelling, as the database layer calls it.
    EXPECT_EQ(SQLTransact(session.env(), session.dbc(), SQL_COMMIT), SQL_ERROR);
    // No rule matches rollback, so it succeeds.
    EXPECT_EQ(SQLTransact(session.env(), session.dbc(), SQL_ROLLBACK), SQL_SUCCESS);
    EXPECT_EQ(SQLSetConnectOption(session.dbc(), SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON), SQL_SUCCESS);
    // Failed calls are logged as well, and the ODBC 2 calls appear under their ODBC 3 names.
    EXPECT_EQ(testdb::CallLogLines(Dsn, "SQLSetConnectAttr "),
              (Lines{"SQLSetConnectAttr AUTOCOMMIT OFF", "SQLSetConnectAttr AUTOCOMMIT OFF",
                     "SQLSetConnectAttr AUTOCOMMIT ON"}));
    EXPECT_EQ(testdb::CallLogLines(Dsn, "SQLEndTran "),
              (Lines{"SQLEndTran COMMIT", "SQLEndTran ROLLBACK"}));
}

TEST_F(TestDriver, ThenLinesAreTheLaterResultsOfABatch) {
    // The exec rule gives the batch's first result; each then line gives the next result in order.
    ASSERT_TRUE(testdb::SetRules(Dsn,
                                 "exec INSERT INTO a * => ok count=1\n"
                                 "then => result\n"
                                 "  n\n"
                                 "  7\n"
                                 "then => error 23000 2627 [x] Violation of PRIMARY KEY\n"));
    OdbcSession session;
    connect(session);
    ASSERT_EQ(session.exec("INSERT INTO a VALUES (1)\nINSERT INTO b VALUES (1)"), SQL_SUCCESS);
    // Moves to the second result, the one-row set.
    ASSERT_EQ(SQLMoreResults(session.stmt()), SQL_SUCCESS);
    EXPECT_EQ(session.rows(), "7\n");
    // The third result is the scripted error, read with SQLError from the statement.
    EXPECT_EQ(SQLMoreResults(session.stmt()), SQL_ERROR);
    SQLCHAR state[6] = "";
    SQLINTEGER native = 0;
    SQLCHAR message[256] = "";
    SQLSMALLINT length = 0;
    ASSERT_EQ(SQLError(SQL_NULL_HENV, SQL_NULL_HDBC, session.stmt(), state, &native, message, sizeof message, &length),
              SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(state), "23000");
    EXPECT_EQ(native, 2627);
    // After the last then line there are no more results.
    EXPECT_EQ(SQLMoreResults(session.stmt()), SQL_NO_DATA);
}

TEST_F(TestDriver, FetchFailureRowStopsTheFetchThere) {
    // A row beginning with !error makes the fetch of that row fail; fetching then goes on with the
    // following row.
    ASSERT_TRUE(testdb::SetRules(Dsn, "exec SELECT x => result\n  x\n  1\n  !error 24000 0 [x] cursor gone\n  3\n"));
    OdbcSession session;
    connect(session);
    ASSERT_EQ(session.exec("SELECT x"), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(session.stmt()), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(session.stmt()), SQL_ERROR);
    // The failed row is passed over and the next fetch returns the row holding 3.
    EXPECT_EQ(SQLFetch(session.stmt()), SQL_SUCCESS);
    EXPECT_EQ(session.text(1), "3");
}

TEST_F(TestDriver, DataAtExecutionCollectsTheBytesAndEndsWithTheExecRule) {
    // The exec rule matches the prepared text, and its outcome comes only when the
    // data-at-execution exchange ends.
    ASSERT_TRUE(testdb::SetRules(Dsn, "exec UPDATE blobs SET b = ? => error 22001 8152 [x] would be truncated\n"));
    OdbcSession session;
    connect(session);
    char data[] = "hello";
    // SQL_LEN_DATA_AT_EXEC(0) gives -100, marking the parameter as sent with SQLPutData.
    SQLLEN indicator = SQL_LEN_DATA_AT_EXEC(0);
    ASSERT_EQ(SQLPrepare(session.stmt(), reinterpret_cast<SQLCHAR*>(const_cast<char*>("UPDATE blobs SET b = ?")), SQL_NTS),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(session.stmt(), 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 5, 0, data, 5,
                               &indicator),
              SQL_SUCCESS);
    ASSERT_EQ(SQLExecute(session.stmt()), SQL_NEED_DATA);
    SQLPOINTER token = nullptr;
    // The token is the parameter's buffer pointer, naming which parameter is due.
    ASSERT_EQ(SQLParamData(session.stmt(), &token), SQL_NEED_DATA);
    EXPECT_EQ(token, static_cast<SQLPOINTER>(data));
    ASSERT_EQ(SQLPutData(session.stmt(), data, 5), SQL_SUCCESS);
    // The final SQLParamData runs the statement, which gets the rule's error.
    EXPECT_EQ(SQLParamData(session.stmt(), &token), SQL_ERROR);
    // Each SQLPutData is logged with its byte count and the bytes in hex.
    EXPECT_EQ(testdb::CallLogLines(Dsn, "SQLPutData "), (Lines{"SQLPutData 5 68656c6c6f"}));
    // The SQLBindParameter arguments appear in call order as numbers, ending with the indicator
    // value -100.
    EXPECT_EQ(testdb::CallLogLines(Dsn, "SQLBindParameter "), (Lines{"SQLBindParameter 1 1 -2 -4 5 5 -100"}));
}

TEST_F(TestDriver, ProcedureCatalogAnswersWithTheStandardLayout) {
    // <null> matches a call with a null procedure name; a header of * gives the standard column
    // layout; q% matches the name pattern "q%".
    ASSERT_TRUE(testdb::SetRules(Dsn,
                                 "procedures <null> => result\n"
                                 "  *\n"
                                 "  db|dbo|p_one;1|0|0|0|\\N|2\n"
                                 "procedures q% => info 01000 0 [x] partial\n"));
    OdbcSession session;
    connect(session);
    ASSERT_EQ(SQLProcedures(session.stmt(), nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
    SQLSMALLINT columns = 0;
    SQLNumResultCols(session.stmt(), &columns);
    EXPECT_EQ(columns, 8);
    // The \N value is read back as NULL, which text shows as <null>.
    EXPECT_EQ(session.rows(), "db|dbo|p_one;1|0|0|0|<null>|2\n");
    // Closed before each catalog call, since an open cursor would refuse it.
    session.close();
    EXPECT_EQ(SQLProcedures(session.stmt(), nullptr, 0, nullptr, 0,
                            reinterpret_cast<SQLCHAR*>(const_cast<char*>("q%")), SQL_NTS),
              SQL_SUCCESS_WITH_INFO);
    session.close();
    // No rule matches, so the driver returns an empty result with the standard 19 columns.
    ASSERT_EQ(SQLProcedureColumns(session.stmt(), nullptr, 0, nullptr, 0,
                                  reinterpret_cast<SQLCHAR*>(const_cast<char*>("p")), SQL_NTS, nullptr, 0),
              SQL_SUCCESS);
    SQLNumResultCols(session.stmt(), &columns);
    EXPECT_EQ(columns, 19);
    EXPECT_EQ(SQLFetch(session.stmt()), SQL_NO_DATA);
    // The log shows each name argument, and <null> for a null one, such as the column name here.
    EXPECT_EQ(testdb::CallLogLines(Dsn, "SQLProc"),
              (Lines{"SQLProcedures <null>", "SQLProcedures q%", "SQLProcedureColumns p <null>"}));
}

// Pattern table: each statement against one rule "exec PATTERN => error ...".
TEST_F(TestDriver, GlobPatternsMatchTheWholeTrimmedStatement) {
    // Matching is case-sensitive over the whole statement; '*' spans any run of characters,
    // newlines included, '?' is one character, a backslash makes '*' literal, and '[' is literal.
    const struct {
        const char* pattern;
        const char* statement;
        bool matches;
    } cases[] = {
        {"SELECT 1", "SELECT 1", true},
        {"SELECT 1", "SELECT 10", false},
        {"SELECT 1", "select 1", false},
        {"CREATE PROCEDURE *", "CREATE PROCEDURE p AS\nSELECT 1", true},
        {"*FROM t", "SELECT * FROM t", true},
        {"SELECT ?", "SELECT 7", true},
        {"SELECT \\*", "SELECT *", true},
        {"SELECT \\*", "SELECT 1", false},
        {"[x]*", "[x] y", true},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(testdb::SetRules(Dsn, std::string("exec ") + c.pattern + " => error 42000 1 matched\n"));
        OdbcSession session;
        connect(session);
        // Without a match no rule applies and the exec succeeds.
        EXPECT_EQ(session.exec(c.statement) == SQL_ERROR, c.matches) << c.pattern << " vs " << c.statement;
    }
}

TEST_F(TestDriver, MalformedRulesFailWithTheLineAndReason) {
    ASSERT_TRUE(testdb::SetRules(Dsn, "# comment\nexec SELECT 1 => explode\n"));
    OdbcSession session;
    EXPECT_EQ(session.connect(Dsn, "sa", "pw"), SQL_ERROR);  // the first call that reads the rules
    EXPECT_EQ(session.last().state, "HY000");
    // The message names the rules line number and the unknown word.
    EXPECT_NE(session.last().message.find("rules line 2: unknown outcome \"explode\""), std::string::npos)
        << session.last().message;
}

// Four threads each send 50 statements padded with 200 characters, so any write split across
// threads would show as a wrong line length.
TEST_F(TestDriver, ConcurrentConnectionsLogWholeLines) {
    constexpr int Threads = 4;
    constexpr int Statements = 50;
    std::atomic<int> failedConnects{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([t, &failedConnects] {
            OdbcSession session;
            if (session.connect(Dsn, "sa", "pw") != SQL_SUCCESS) {
                ++failedConnects;
                return;
            }
            for (int i = 0; i < Statements; ++i)
                session.exec("SELECT " + std::to_string(t) + std::string(200, 'x'));
        });
    }
    for (std::thread& thread : threads) thread.join();
    // A failed connect is counted and its thread returns early, sending nothing.
    ASSERT_EQ(failedConnects.load(), 0);
    const Lines lines = testdb::CallLogLines(Dsn, "SQLExecDirect ");
    EXPECT_EQ(lines.size(), static_cast<size_t>(Threads * Statements));
    for (const std::string& line : lines)
        EXPECT_EQ(line.size(), std::string("SQLExecDirect SELECT 0").size() + 200) << line;
}

}  // namespace
