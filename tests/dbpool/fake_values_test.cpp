// Result columns, typed values, the per-product queries, parameterised
// execution and the procedure catalog through the scriptable driver: what
// the driver received and what came back, for products that cannot run here
// and for faults.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "scrivane/dbpool/columns.h"
#include "scrivane/dbpool/dialects.h"
#include "scrivane/dbpool/handle.h"
#include "scrivane/dbpool/literals.h"
#include "scrivane/dbpool/pool.h"
#include "tests/dbpool/engines.h"
#include "tests/dbpool/fakedsn.h"
#include "tests/support/testdb.h"

using namespace scrivane;

namespace {

using FakeValues = FakeDsnTest;

TEST_F(FakeValues, ColumnSizesBufferLengthsAndTypeCodes) {
    std::string dsn = NewDsn("Microsoft SQL Server",
                             "exec SELECT cols => result\n"
                             "    zero:varchar:0|huge:longvarchar:2147483647|old:11|day:date|stamp:timestamp:0|n:integer"
                             "|v:varchar:100|w:wvarchar:20|num:numeric:60|bin:varbinary:50\n"
                             "    |x|2018-03-05 17:30:00|2018-03-05|2018-03-05 17:30:00|5|v|w|1.5|b\n");
    auto pool = PoolOn(dsn);
    DbHandle h(pool.get(), 0, 1000);
    ASSERT_TRUE(h.execute("SELECT cols")) << h.errorText();
    testdb::ClearCallLog(dsn);
    ASSERT_EQ(h.bindText("zero"), 0);
    ASSERT_EQ(h.bindText("huge"), 0);
    // A fixed-size C type on a column reported with size 0: the driver writes
    // the whole 16-byte structure whatever the bound length says.
    ASSERT_EQ(h.bindTimestamp("stamp"), 0);
    // Buffers are sized in bytes for the column's type, less the terminator
    // byte: at least 47; four bytes a character (100, 20); digits, sign,
    // point and leading zero (60); two hex digits a byte (50); a column at
    // the size cap keeps the capped buffer.
    for (const char* name : {"v", "w", "num", "bin"}) ASSERT_EQ(h.bindText(name), 0) << name;
    EXPECT_EQ(testdb::CallLogLines(dsn, "SQLBindCol "),
              (std::vector<std::string>{"SQLBindCol 1 1 47", "SQLBindCol 2 1 32775", "SQLBindCol 5 93 47",
                                        "SQLBindCol 7 1 407", "SQLBindCol 8 1 87", "SQLBindCol 9 1 70",
                                        "SQLBindCol 10 1 107"}));
    EXPECT_EQ(h.columnSize("zero"), 0);
    EXPECT_EQ(h.columnSize("huge"), DbColumnSizeCap);

    struct TypeCase {
        const char* name;
        int32_t type;
        const char* typeName;
        bool quoted;
    };
    const TypeCase types[] = {
        {"zero", SQL_VARCHAR, "varchar", true},
        {"huge", SQL_LONGVARCHAR, "N/A", false},
        // The driver reports the ODBC 2 code 11; the driver manager of an
        // ODBC 3 environment already hands it on as 93.
        {"old", SQL_TYPE_TIMESTAMP, "datetime", true},
        {"day", SQL_TYPE_DATE, "N/A", true},
        {"stamp", SQL_TYPE_TIMESTAMP, "datetime", true},
        {"n", SQL_INTEGER, "integer", false},
        {"absent", 0, "Unknown", false},
    };
    for (const TypeCase& c : types) {
        const char* typeName = nullptr;
        EXPECT_EQ(h.columnTypeName(c.name, &typeName), c.type) << c.name;
        EXPECT_STREQ(typeName, c.typeName) << c.name;
        EXPECT_EQ(h.columnIsQuoted(c.name), c.quoted) << c.name;
    }
    EXPECT_EQ(h.columnSqlTypeAt(3), SQL_TYPE_TIMESTAMP);
    EXPECT_EQ(h.columnSqlTypeAt(4), SQL_TYPE_DATE);

    engines::ScopedTimeZone tz("UTC");
    SQLRETURN rc;
    ASSERT_TRUE(h.fetch(&rc));
    EXPECT_STREQ(h.getText("zero"), "");
    EXPECT_STREQ(h.getText("huge"), "x");
    EXPECT_EQ(h.getTimestamp("stamp"), 1520271000);  // 2018-03-05 17:30:00 UTC
    EXPECT_EQ(h.getDate("stamp"), 1520208000);
}

// A driver may report a size smaller than its values. Both columns get the
// smallest buffer (47 bytes bound): text needs its terminator inside it,
// bytes may fill it. A value that does not fit is never handed back.
TEST_F(FakeValues, ValuesLongerThanTheirBufferAreNeverHandedBackCut) {
    const std::string fits(46, 't');
    const std::string bytesFit(47, 'b');
    std::string dsn = NewDsn("Microsoft SQL Server", "exec SELECT cut => result\n"
                                                     "    t:varchar:1|b:varbinary:1\n"
                                                     "    " + fits + "|" + bytesFit + "\n"
                                                     "    " + fits + "t|" + bytesFit + "b\n");
    auto pool = PoolOn(dsn, "u", "Secret9");  // a password that no message holds
    DbHandle h(pool.get(), 0, 1000);
    ASSERT_TRUE(h.execute("SELECT cut")) << h.errorText();
    ASSERT_EQ(h.bindText("t"), 0);
    ASSERT_EQ(h.bindBinary("b"), 0);
    SQLRETURN rc;
    ASSERT_TRUE(h.fetch(&rc));
    ASSERT_NE(h.getText("t"), nullptr);
    EXPECT_EQ(std::string(h.getText("t")), fits);
    ASSERT_NE(h.getBuffer("b"), nullptr);
    EXPECT_EQ(h.columnIndicator("b"), 47);
    EXPECT_STREQ(h.sqlState(), "");

    ASSERT_TRUE(h.fetch(&rc));
    EXPECT_EQ(h.getText("t"), nullptr);
    EXPECT_STREQ(h.sqlState(), "01004");
    EXPECT_STREQ(h.errorText(),
                 "[dbpool] The value of column t did not fit its buffer of 47 bytes: read it by column number");
    EXPECT_EQ(h.getBuffer("b"), nullptr);
    EXPECT_NE(std::string(h.errorText()).find("column b "), std::string::npos) << h.errorText();
    EXPECT_EQ(h.columnIndicator("t"), 47);
    EXPECT_TRUE(h.succeeded());  // a getter's refusal is no failure of the connection
}

TEST_F(FakeValues, TimestampsOutsideTheCalendarConvertToMinusOne) {
    std::string dsn = NewDsn("Microsoft SQL Server",
                             "exec SELECT t => result\n"
                             "    t:timestamp\n"
                             "    1900-01-01 00:00:00\n"
                             "    3001-01-01 00:00:00\n"
                             "    1970-01-01 00:00:00\n");
    engines::ScopedTimeZone tz("UTC");
    auto pool = PoolOn(dsn);
    DbHandle h(pool.get(), 0, 1000);
    ASSERT_TRUE(h.execute("SELECT t"));
    ASSERT_EQ(h.bindTimestamp("T"), 0);
    std::vector<platform::Time64> byName, byNumber;
    SQLRETURN rc;
    while (h.fetch(&rc)) {
        byName.push_back(h.getTimestamp("t"));
        byNumber.push_back(h.getTimestampAt(1));
    }
    EXPECT_EQ(byName, (std::vector<platform::Time64>{-1, -1, 0}));
    EXPECT_EQ(byNumber, byName);
}

TEST_F(FakeValues, TextAtCutsToTheOutSize) {
    std::string dsn = NewDsn("Microsoft SQL Server",
                             "exec SELECT s => result\n"
                             "    s|b:binary\n"
                             "    abcdef|xyz\n");
    auto pool = PoolOn(dsn);
    DbHandle h(pool.get(), 0, 1000);
    struct Case {
        SQLLEN outSize;
        SQLLEN result;
        const char* text;
    };
    const Case cases[] = {
        {1, 6, ""}, {2, 6, "a"}, {4, 6, "abc"}, {6, 6, "abcde"}, {7, 6, "abcdef"}, {0, 0, "untouched"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(h.execute("SELECT s"));
        SQLRETURN rc;
        ASSERT_TRUE(h.fetch(&rc));
        char out[16] = "untouched";
        EXPECT_EQ(h.getTextAt(1, out, c.outSize), c.result) << c.outSize;
        EXPECT_STREQ(out, c.text) << c.outSize;
    }
    ASSERT_TRUE(h.execute("SELECT s"));
    SQLRETURN rc;
    ASSERT_TRUE(h.fetch(&rc));
    unsigned char bytes[2] = {0, 0};
    EXPECT_EQ(h.getBinaryAt(2, bytes, 2), 3);  // the whole length; two bytes written
    EXPECT_EQ(memcmp(bytes, "xy", 2), 0);
}

// A column number outside the result is answered without asking the driver:
// MariaDB's driver corrupts its statement on such a call and crashes later.
TEST_F(FakeValues, NumbersOutsideTheResultNeverReachTheDriver) {
    std::string dsn = NewDsn("MariaDB",
                             "exec SELECT s => result\n"
                             "    n:integer|s\n"
                             "    7|abc\n");
    auto pool = PoolOn(dsn);
    DbHandle h(pool.get(), 0, 1000);
    ASSERT_TRUE(h.execute("SELECT s"));
    SQLRETURN rc;
    ASSERT_TRUE(h.fetch(&rc));
    testdb::ClearCallLog(dsn);
    char out[8] = "keep";
    for (const SQLUSMALLINT number : {0, 3, 65535}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(h.getIntAt(number), 0);
        EXPECT_EQ(h.getInt64At(number), 0);
        EXPECT_EQ(h.getDoubleAt(number), 0.0);
        EXPECT_EQ(h.getTimestampAt(number), 0);
        EXPECT_EQ(h.getTextAt(number, out, sizeof out), 0);
        EXPECT_STREQ(out, "keep");
    }
    EXPECT_EQ(testdb::CallLogLines(dsn, "SQLGetData ").size(), 0u) << testdb::CallLog(dsn);
    // The columns that exist are still read.
    EXPECT_EQ(h.getIntAt(1), 7);
    EXPECT_EQ(h.getTextAt(2, out, sizeof out), 3);
    EXPECT_STREQ(out, "abc");
}

TEST_F(FakeValues, DefaultBindsAvailabilityAndTheConnectionsDateSyntax) {
    std::string dsn = NewDsn("ACCESS",
                             "exec SELECT n => result\n"
                             "    n:integer|t\n"
                             "    5|five\n");
    auto pool = PoolOn(dsn);
    DbHandle h(pool.get(), 0, 1000);
    ASSERT_TRUE(h.execute("SELECT n"));
    ASSERT_EQ(h.bindAllDefault(), 0);  // each column in its own C type
    SQLRETURN rc;
    ASSERT_TRUE(h.fetch(&rc));
    EXPECT_EQ(h.getInt("n"), 5);
    EXPECT_STREQ(h.getText("t"), "five");

    EXPECT_TRUE(h.isAvailable());
    pool->enableDataSource(0, dsn.c_str());
    EXPECT_FALSE(h.isAvailable());
    pool->enableDataSource(1, dsn.c_str());
    EXPECT_TRUE(h.isAvailable());

    engines::ScopedTimeZone tz("UTC");
    char out[SqlTimeLiteralSize];
    EXPECT_STREQ(h.timeLiteral(1520240647, out), "#2018-03-05 9:4:7#");
}

TEST_F(FakeValues, FetchAfterTheCacheWasDroppedWritesNoFreedBuffer) {
    std::string dsn = NewDsn("Microsoft SQL Server",
                             "exec SELECT n => result\n"
                             "    n:integer\n"
                             "    1\n    2\n    3\n");
    auto pool = PoolOn(dsn);
    DbHandle h(pool.get(), 0, 1000);
    ASSERT_TRUE(h.execute("SELECT n"));
    ASSERT_EQ(h.bindInt("n"), 0);
    SQLRETURN rc;
    ASSERT_TRUE(h.fetch(&rc));
    EXPECT_EQ(h.getInt("n"), 1);
    // Describing again replaces the cache and frees its buffers: the old
    // binding must not outlive them (AddressSanitizer sees the driver's
    // copy into a freed buffer).
    ASSERT_EQ(pool->describeColumns(h.index()), 0);
    ASSERT_TRUE(h.fetch(&rc));
    EXPECT_EQ(h.getInt("n"), 0);  // described, not bound
    ASSERT_EQ(h.bindInt("n"), 0);
    ASSERT_TRUE(h.fetch(&rc));
    EXPECT_EQ(h.getInt("n"), 3);
    ASSERT_TRUE(h.execute("SELECT n"));
    ASSERT_EQ(h.bindInt("n"), 0);
    h.reset();  // drops the cache as well
    ASSERT_TRUE(h.fetch(&rc));
    EXPECT_EQ(h.getInt("n"), 0);
}

// The per-product queries: exact text received and the value returned.
TEST_F(FakeValues, DialectQueriesPerProduct) {
    engines::ScopedTimeZone tz("UTC");
    struct Case {
        const char* dbmsName;
        const char* call;  // "time", "identity", "identityOf"
        const char* query;  // expected text, or null when no query may be sent
        const char* column;
        const char* rows;   // result rows of the query
        int64_t expected;
    };
    const Case cases[] = {
        {"Microsoft SQL Server", "time", "SELECT GetDate() AS LocalDate", "LocalDate:timestamp",
         "2018-03-05 17:30:00\n    2019-01-02 03:04:05\n", 1546398245},  // the last row wins
        {"SQL Server", "time", "SELECT GetDate() AS LocalDate", "LocalDate:timestamp", "2018-03-05 17:30:00\n",
         1520271000},
        {"Oracle", "time", "SELECT sysdate AS LocalDate FROM dual", "LOCALDATE:timestamp", "2018-03-05 17:30:00\n",
         1520271000},
        {"Microsoft SQL Server", "time", "SELECT GetDate() AS LocalDate", "LocalDate:timestamp", "\\N\n", 0},
        {"Microsoft SQL Server", "identity", "SELECT @@IDENTITY AS IDENT", "IDENT:integer", "5\n    9\n", 9},
        {"SQL Server", "identity", "SELECT @@IDENTITY AS IDENT", "IDENT:integer", "77\n", 77},
        {"Oracle", "identity", "SELECT LAST.IDENT AS IDENT FROM DUAL", "IDENT:integer", "12\n", 12},
        {"Microsoft SQL Server", "identity", "SELECT @@IDENTITY AS IDENT", "IDENT:integer", "\\N\n", 0},
        {"ACCESS", "identity", nullptr, "", "", -1},
        {"PostgreSQL", "identity", nullptr, "", "", 0},
        {"ACCESS", "identityOf", "Select MAX(OrderID) AS IDENT From Orders", "IDENT:integer", "41\n", 41},
        {"Microsoft SQL Server", "identityOf", "Select @@IDENTITY As IDENT", "ident:integer", "8\n", 8},
        {"SQL Server", "identityOf", "Select @@IDENTITY As IDENT", "IDENT:integer", "3\n", 3},
        {"Oracle", "identityOf", "SELECT LAST.IDENT AS IDENT FROM DUAL", "IDENT:integer", "4\n", 4},
        {"PostgreSQL", "identityOf", "SELECT currval('Orders_seq') AS IDENT", "ident:integer", "6\n", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dbmsName) + " " + c.call);
        std::string rules;
        if (c.query != nullptr) rules = std::string("exec ") + c.query + " => result\n    " + c.column + "\n    " + c.rows;
        std::string dsn = NewDsn(c.dbmsName, rules);
        auto pool = PoolOn(dsn);
        DbHandle h(pool.get(), 0, 1000);
        testdb::ClearCallLog(dsn);
        int64_t got = 0;
        if (strcmp(c.call, "time") == 0) got = h.currentTime();
        else if (strcmp(c.call, "identity") == 0) got = h.lastIdentity();
        else got = h.lastIdentityOf("Orders", "OrderID");
        EXPECT_EQ(got, c.expected);
        std::vector<std::string> sent = testdb::CallLogLines(dsn, "SQLExecDirect ");
        if (c.query != nullptr) {
            EXPECT_EQ(sent, std::vector<std::string>{std::string("SQLExecDirect ") + c.query});
        } else {
            EXPECT_TRUE(sent.empty());
        }
    }
}

TEST_F(FakeValues, CurrentTimeFallsBackToTheLocalClockOnlyWithoutAQuery) {
    std::string access = NewDsn("ACCESS", "");
    auto pool = PoolOn(access);
    DbHandle h(pool.get(), 0, 1000);
    testdb::ClearCallLog(access);
    platform::Time64 before = platform::CurrentTime64();
    platform::Time64 now = h.currentTime();
    EXPECT_GE(now, before);
    EXPECT_LE(now, platform::CurrentTime64());
    EXPECT_TRUE(testdb::CallLogLines(access, "SQLExecDirect ").empty());

    // A failing query gives 0, not the local clock.
    std::string mssql = NewDsn("Microsoft SQL Server", "exec SELECT GetDate() AS LocalDate => error 42000 1 [x] denied\n");
    auto pool2 = PoolOn(mssql);
    DbHandle h2(pool2.get(), 0, 1000);
    EXPECT_EQ(h2.currentTime(), 0);
    EXPECT_EQ(std::string(h2.sqlState()), "42000");
    EXPECT_STREQ(h2.sqlExpression(SqlExprCurrentUser), "suser_sname()");

    // No connection at all: 0 and no query.
    DbPool empty(1, 1, "scrivane");
    DbHandle none(&empty, 0, 0);
    EXPECT_EQ(none.currentTime(), 0);
    EXPECT_EQ(none.lastIdentity(), 0);
    EXPECT_STREQ(none.sqlExpression(SqlExprCurrentDate), "GetDate()");  // kind Unknown
}

}  // namespace
