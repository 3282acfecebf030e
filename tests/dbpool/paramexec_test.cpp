// Prepared execution with one streamed byte parameter and the procedure
// catalog: byte blocks round-tripped on each engine, the driver's view and
// the failure paths through the scriptable driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "scrivane/dbpool/handle.h"
#include "scrivane/dbpool/pool.h"
#include "tests/dbpool/engines.h"
#include "tests/dbpool/fakedsn.h"
#include "tests/support/testdb.h"

using namespace scrivane;

namespace {

using engines::Kind;
using engines::OnEngine;

// `length` bytes cycling through all 256 values, starting at `seed`.
std::vector<unsigned char> Block(size_t length, unsigned seed) {
    std::vector<unsigned char> bytes(length);
    // Each byte is (i + seed) mod 256, so seed 5 gives 5, 6, …, 255, 0, 1, … and the pattern wraps
    // every 256 bytes.
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>((i + seed) & 0xff);
    return bytes;
}

class ParamExec : public OnEngine {};

TEST_P(ParamExec, ByteBlocksRoundTrip) {
    // The packet limit is a global setting that only sessions opened afterwards pick up, so it
    // must be raised before the handle below checks out its connection.
    if (kind() == Kind::MariaDb) {
        // The server's default packet limit is exactly 16 MiB, too small for
        // a 16 MiB value and its statement; sessions opened later see this.
        testdb::ClientResult r = testdb::QueryMariaDb("SET GLOBAL max_allowed_packet = 67108864", true);
        ASSERT_TRUE(r.ok()) << r.err;
    }
    // The last argument is the checkout wait, which the fake-driver tests below show is a wait in
    // the pool: with 0 a busy pool gives DbNoConnection at once.
    DbHandle h(pool.get(), 0, 1000);
    const std::string table = Table("blobs");
    Run(h, "DROP TABLE IF EXISTS " + table);
    Run(h, "CREATE TABLE " + table + " (id INTEGER, data " + Type("BLOB", "BYTEA", "LONGBLOB") + ")");
    // Sizes run from empty through one byte and 64 KiB to 16u << 20 = 16777216 bytes, the 16 MiB
    // case the packet limit above is raised for.
    const size_t sizes[] = {0, 1, 65536, 16u << 20};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        // The seed varies with the size (65536 % 251 = 25, 16777216 % 251 = 125), so each row's
        // block starts at a different byte and a row read back under the wrong id would not match.
        std::vector<unsigned char> block = Block(size, static_cast<unsigned>(size % 251));
        std::string sql = "INSERT INTO " + table + " (id, data) VALUES (" + std::to_string(size) + ", ?)";
        // The block is bound as the single parameter and sent during execution, not written into
        // the statement text.
        ASSERT_TRUE(h.executeWithData(sql.c_str(), block.data(), static_cast<SQLLEN>(block.size())))
            << h.sqlState() << " " << h.errorText();
        EXPECT_TRUE(h.succeeded());

        sql = "SELECT data, data IS NULL FROM " + table + " WHERE id = " + std::to_string(size);
        ASSERT_TRUE(h.execute(sql.c_str())) << h.errorText();
        SQLRETURN rc;
        ASSERT_TRUE(h.fetch(&rc));
        // One spare byte beyond the stored length, prefilled with 0xAA, gives the read room to
        // overrun, which the length check below would catch; it also keeps the buffer non-empty
        // for the zero-length case.
        std::vector<unsigned char> back(size + 1, 0xAA);
        EXPECT_EQ(h.getBinaryAt(1, back.data(), static_cast<SQLLEN>(back.size())), static_cast<SQLLEN>(size));
        EXPECT_EQ(h.getIntAt(2), 0);  // an empty block is stored empty, not NULL
        EXPECT_TRUE(std::equal(block.begin(), block.end(), back.begin()));
        // Each id is inserted once, so a second fetch must find no row.
        EXPECT_FALSE(h.fetch(&rc));
    }
}

TEST_P(ParamExec, FailedStatementFailsTheCallAndKeepsTheConnectionUsable) {
    DbHandle h(pool.get(), 0, 1000);
    const std::string table = Table("blobs_unique");
    Run(h, "DROP TABLE IF EXISTS " + table);
    // The UNIQUE constraint is what makes the second insert of the same three bytes fail; each
    // engine gets its own column type.
    Run(h, "CREATE TABLE " + table + " (data " + Type("BLOB", "BYTEA", "VARBINARY(16)") + " UNIQUE)");
    const std::string sql = "INSERT INTO " + table + " (data) VALUES (?)";
    ASSERT_TRUE(h.executeWithData(sql.c_str(), "abc", 3)) << h.errorText();
    // The duplicate is rejected when the statement runs, after the data was sent.
    EXPECT_FALSE(h.executeWithData(sql.c_str(), "abc", 3));
    EXPECT_TRUE(h.hasFailed());
    // The expected state differs per engine, chosen the same way as the column types.
    EXPECT_STREQ(h.sqlState(), Type("HY000", "23505", "23000")) << h.errorText();
    // A count of 1 shows both that the first insert stayed and that the connection still runs
    // statements after the failure.
    ASSERT_TRUE(h.execute(("SELECT count(*) FROM " + table).c_str())) << h.errorText();
    SQLRETURN rc;
    ASSERT_TRUE(h.fetch(&rc));
    EXPECT_EQ(h.getIntAt(1), 1);
}

TEST_P(ParamExec, ProcedureCatalog) {
    if (kind() == Kind::Sqlite) GTEST_SKIP() << "SQLite has no stored procedures";
    DbHandle h(pool.get(), 0, 1000);
    const std::string name = Table("scrivane_proc");
    if (kind() == Kind::Postgres) {
        // PostgreSQL's catalog lists functions here, so a function with two arguments stands in
        // for the procedure; OR REPLACE lets the test rerun.
        Run(h, "CREATE OR REPLACE FUNCTION " + name + "(a integer, b text) RETURNS integer AS 'SELECT a' LANGUAGE sql");
    } else {
        // CREATE PROCEDURE has no replace form here, so an earlier run's procedure is dropped
        // first.
        Run(h, "DROP PROCEDURE IF EXISTS " + name);
        Run(h, "CREATE PROCEDURE " + name + "(IN a INT, IN b VARCHAR(10)) SELECT a");
    }
    ASSERT_TRUE(h.listProcedures(name.c_str())) << h.errorText();
    ASSERT_TRUE(h.hasColumn("PROCEDURE_NAME"));
    ASSERT_EQ(h.bindText("PROCEDURE_NAME"), 0);
    std::vector<std::string> found;
    SQLRETURN rc;
    while (h.fetch(&rc)) found.push_back(h.getText("PROCEDURE_NAME"));
    // Exactly one row must match the name given as the pattern.
    EXPECT_EQ(found, std::vector<std::string>{name});

    ASSERT_TRUE(h.listProcedureColumns(name.c_str())) << h.errorText();
    ASSERT_EQ(h.bindText("COLUMN_NAME"), 0);
    ASSERT_EQ(h.bindInt("COLUMN_TYPE"), 0);
    std::vector<std::string> parameters;
    while (h.fetch(&rc)) {
        // Only rows of type SQL_PARAM_INPUT are kept, so any other row type, such as a result
        // column, is left out of the list.
        if (h.getInt("COLUMN_TYPE") == SQL_PARAM_INPUT) parameters.push_back(h.getText("COLUMN_NAME"));
    }
    // The parameters must come back in declaration order.
    EXPECT_EQ(parameters, (std::vector<std::string>{"a", "b"}));

    ASSERT_TRUE(h.listAllProcedures());
    ASSERT_EQ(h.bindText("PROCEDURE_NAME"), 0);
    bool listed = false;
    while (h.fetch(&rc)) listed = listed || name == h.getText("PROCEDURE_NAME");
    EXPECT_TRUE(listed);
}

// Every case above runs once per engine in engines::All, named by engines::PrintName.
INSTANTIATE_TEST_SUITE_P(Engines, ParamExec, ::testing::ValuesIn(engines::All), engines::PrintName);

// Every case runs on kind 1.
class FakeParamExec : public FakeDsnTest {
protected:
    static std::string NewDsn(const std::string& rules) {
        // Each fake data source gets this driver name together with the scripted rules given by
        // the test.
        return FakeDsnTest::NewDsn("Microsoft SQL Server", rules);
    }
    static std::unique_ptr<DbPool> PoolOn(const std::string& dsn) {
        return FakeDsnTest::PoolOn(dsn, "user", "secret-pw");
    }
};

TEST_F(FakeParamExec, SendsTheBlockAtExecutionAndReportsTheStatementOutcome) {
    // The rule fails only the execution of statements on table b, with state 23000, native code
    // 2627 and that message; statements on table a succeed.
    std::string dsn = NewDsn("exec INSERT INTO b VALUES (?) => error 23000 2627 [x] Violation of UNIQUE KEY\n");
    auto pool = PoolOn(dsn);
    DbHandle h(pool.get(), 0, 1000);
    // The log is cleared after the handle has connected, so it holds only the calls of the
    // execution below.
    testdb::ClearCallLog(dsn);
    ASSERT_TRUE(h.executeWithData("INSERT INTO a VALUES (?)", "abc", 3)) << h.errorText();
    std::vector<std::string> log = testdb::CallLogLines(dsn);
    std::vector<std::string> expected = {
        "SQLPrepare INSERT INTO a VALUES (?)",
        "SQLBindParameter 1 1 -2 -4 3 3 -103",  // SQL_LEN_DATA_AT_EXEC(3)
        "SQLExecute",
        "SQLParamData",
        "SQLPutData 3 616263",
        "SQLParamData",
    };
    std::vector<std::string> exchange;
    // Only lines beginning with one of the five call names are kept, in log order; rfind(call, 0)
    // == 0 is a prefix test.
    for (const std::string& line : log) {
        for (const char* call : {"SQLPrepare", "SQLBindParameter", "SQLExecute", "SQLParamData", "SQLPutData"}) {
            if (line.rfind(call, 0) == 0) exchange.push_back(line);
        }
    }
    EXPECT_EQ(exchange, expected);

    // The driver runs the statement at the last SQLParamData and fails it
    // there: the call fails with that diagnostic.
    EXPECT_FALSE(h.executeWithData("INSERT INTO b VALUES (?)", "abc", 3));
    EXPECT_TRUE(h.hasFailed());
    EXPECT_STREQ(h.sqlState(), "23000");
    EXPECT_EQ(h.nativeError(), 2627);
    EXPECT_NE(std::string(h.errorText()).find("Violation of UNIQUE KEY"), std::string::npos) << h.errorText();
    // Nothing is left pending on the statement: the next execution runs.
    EXPECT_TRUE(h.executeWithData("INSERT INTO a VALUES (?)", "", 0));
    EXPECT_TRUE(h.execute("SELECT 1"));
}

TEST_F(FakeParamExec, FailuresOfPrepareAndTransferAndBadArguments) {
    // A prepare of any text starting with BAD fails with 42000/102, and every SQLPutData fails
    // with 22001.
    std::string dsn = NewDsn("prepare BAD* => error 42000 102 [x] Incorrect syntax\n"
                             "putdata => error 22001 0 [x] String data, right truncated\n");
    auto pool = PoolOn(dsn);
    DbHandle h(pool.get(), 0, 1000);
    EXPECT_FALSE(h.executeWithData("BAD (?)", "x", 1));
    EXPECT_STREQ(h.sqlState(), "42000");
    EXPECT_EQ(h.nativeError(), 102);
    // The prepare failure leaves the connection usable for a plain statement.
    ASSERT_TRUE(h.execute("SELECT 1"));
    // A transfer failure is read from the connection, where this driver keeps
    // nothing: the fallback record says so.
    EXPECT_FALSE(h.executeWithData("INSERT INTO c VALUES (?)", "xyz", 3));
    EXPECT_TRUE(h.hasFailed());
    EXPECT_STREQ(h.sqlState(), "IM000");
    EXPECT_STREQ(h.errorText(), "[dbpool] SQLError Failed");
    // Null data with a length, or a negative length, is refused before any call.
    testdb::ClearCallLog(dsn);
    // Each refusal must leave no SQLPrepare in the log, which the check below confirms.
    EXPECT_FALSE(h.executeWithData("INSERT INTO c VALUES (?)", nullptr, 5));
    EXPECT_FALSE(h.executeWithData("INSERT INTO c VALUES (?)", "x", -1));
    // The state checked is the one the second refusal recorded.
    EXPECT_STREQ(h.sqlState(), "HY009");
    EXPECT_TRUE(testdb::CallLogLines(dsn, "SQLPrepare").empty());
    // putData outside an exchange: the driver refuses it.
    EXPECT_EQ(h.putData("x", 1), -1);
}

TEST_F(FakeParamExec, ClosesAnOpenCursorAndReleasesTheColumnCache) {
    // The script answers SELECT n with a single integer column n holding one row, 4.
    std::string dsn = NewDsn("exec SELECT n => result\n"
                             "    n:integer\n"
                             "    4\n");
    auto pool = PoolOn(dsn);
    DbHandle h(pool.get(), 0, 1000);
    ASSERT_TRUE(h.execute("SELECT n"));
    ASSERT_EQ(h.bindInt("n"), 0);
    SQLRETURN rc;
    ASSERT_TRUE(h.fetch(&rc));
    EXPECT_EQ(h.getInt("n"), 4);
    // The cursor is still open; this driver would refuse a prepare with 24000.
    ASSERT_TRUE(h.executeWithData("UPDATE t SET b = ?", "z", 1)) << h.errorText();
    // The previous result's columns are dropped, so the name is unknown and getInt gives 0.
    EXPECT_EQ(h.getInt("n"), 0);  // no stale column
    EXPECT_FALSE(h.hasColumn("n"));
}

TEST_F(FakeParamExec, WithoutAConnectionReportsTheCheckoutFailure) {
    std::string dsn = NewDsn("");
    auto pool = PoolOn(dsn);
    // The holder keeps the pool's connection at index 0 checked out.
    DbHandle holder(pool.get(), 0, 1000);
    ASSERT_EQ(holder.index(), 0);
    // With a zero wait and the connection held, checkout fails at once.
    DbHandle h(pool.get(), 0, 0);
    ASSERT_EQ(h.index(), DbNoConnection);
    EXPECT_FALSE(h.executeWithData("INSERT INTO a VALUES (?)", "a", 1));
    // With no connection to run on, executeWithData records state IM400.
    EXPECT_STREQ(h.sqlState(), "IM400");
    EXPECT_EQ(h.putData("a", 1), -1);
    EXPECT_FALSE(h.listAllProcedures());
    // Once the connection is free, the call takes it.
    holder.release();
    // The handle has no connection yet, so executeWithData checks one out itself, taking the index
    // the holder gave back.
    EXPECT_TRUE(h.executeWithData("INSERT INTO a VALUES (?)", "a", 1));
    EXPECT_EQ(h.index(), 0);
}

TEST_F(FakeParamExec, ConnectFailureStaysTheRecordedReason) {
    std::string dsn = NewDsn("connect => error 08001 17 [x] Server unreachable\n");
    auto pool = PoolOn(dsn);
    DbHandle h(pool.get(), 0, 1000);
    // The checkout succeeds even though the connect fails, so the handle holds index 0 with a
    // failure recorded.
    ASSERT_EQ(h.index(), 0);
    ASSERT_TRUE(h.hasFailed());
    EXPECT_FALSE(h.executeWithData("INSERT INTO a VALUES (?)", "a", 1));
    // The later call reports the connect's diagnostic instead of one of its own.
    EXPECT_STREQ(h.sqlState(), "08001");
    EXPECT_NE(std::string(h.errorText()).find("Server unreachable"), std::string::npos) << h.errorText();
    EXPECT_FALSE(h.listProcedures(nullptr));
}

TEST_F(FakeParamExec, CatalogCountsOnlyPlainSuccess) {
    // Patterns starting with p get success with info and patterns starting with q get an error;
    // the column catalog returns one row, with \N marking null fields.
    std::string dsn = NewDsn("procedures p% => info 01000 0 [x] Catalog note\n"
                             "procedures q% => error HY000 5 [x] Catalog failed\n"
                             "procedurecolumns => result\n"
                             "    *\n"
                             "    cat|dbo|proc1|@a|1|4|int|10|4|0|10|1|\\N|\\N|4|\\N|\\N|1|YES\n");
    auto pool = PoolOn(dsn);
    DbHandle h(pool.get(), 0, 1000);
    ASSERT_TRUE(h.execute("SELECT 1"));
    // Success with info counts as a failure for the catalog calls, just like an error.
    EXPECT_FALSE(h.listProcedures("p%"));
    EXPECT_FALSE(h.listProcedures("q%"));
    EXPECT_TRUE(h.succeeded());  // nothing recorded, `failed` unchanged
    EXPECT_STREQ(h.errorText(), "N/A");
    testdb::ClearCallLog(dsn);
    EXPECT_TRUE(h.listAllProcedures());
    EXPECT_TRUE(h.listProcedures("r%"));
    // listAllProcedures passes a null pattern, which the log shows as <null>.
    EXPECT_EQ(testdb::CallLogLines(dsn, "SQLProcedures"),
              (std::vector<std::string>{"SQLProcedures <null>", "SQLProcedures r%"}));
    ASSERT_TRUE(h.listProcedureColumns("proc1"));
    ASSERT_EQ(h.bindText("COLUMN_NAME"), 0);
    ASSERT_EQ(h.bindInt("DATA_TYPE"), 0);
    SQLRETURN rc;
    ASSERT_TRUE(h.fetch(&rc));
    // Column lookup ignores case: the column is bound as COLUMN_NAME and read as column_name.
    EXPECT_STREQ(h.getText("column_name"), "@a");
    EXPECT_EQ(h.getInt("DATA_TYPE"), 4);
}

}  // namespace
