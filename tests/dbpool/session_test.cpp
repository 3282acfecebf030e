// Session setup through the scriptable driver: what each product gets on
// every connect and reconnect, in what order, and what a failing setup does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scrivane/dbpool/handle.h"
#include "tests/dbpool/fakedsn.h"

namespace {

class SessionSetup : public FakeDsnTest {};

const std::string SetupLine =
    "SQLExecDirect SET SESSION sql_mode = CONCAT_WS(',', NULLIF(@@SESSION.sql_mode, ''), 'NO_BACKSLASH_ESCAPES')";
const std::string PostgresSetupLine = "SQLExecDirect SET standard_conforming_strings = on";

std::vector<std::string> Executed(const std::string& dsn) { return testdb::CallLogLines(dsn, "SQLExecDirect "); }

TEST_F(SessionSetup, BackslashesAreOrdinaryInEverySessionOfTheServersThatEscape) {
    struct Case {
        const char* dbmsName;
        bool standardLiterals;  // the pool setting
        const std::string setup;  // expected on each connect; empty: none
    };
    const Case cases[] = {
        {"MySQL", true, SetupLine},   {"MariaDB", true, SetupLine},   {"MySQL", false, ""},
        {"MariaDB", false, ""},       {"PostgreSQL", true, PostgresSetupLine}, {"PostgreSQL", false, ""},
        {"SQLite", true, ""},         {"Microsoft SQL Server", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dbmsName) + (c.standardLiterals ? "" : " (off)"));
        const std::string dsn = NewDsn(c.dbmsName);
        auto pool = PoolOn(dsn);
        pool->setStandardStringLiterals(c.standardLiterals);
        // A connect statement that replaces the mode runs first, so the
        // setup still holds after it.
        ASSERT_EQ(pool->setConnectStatement("SET sql_mode = 'ANSI'"), 0);
        DbHandle h(pool.get(), 0, 1000);
        ASSERT_TRUE(h.execute("S1")) << h.errorText();
        // A connection marked broken is reopened before its next use: the
        // new session is set up again.
        pool->connectionAt(h.index())->broken = -1;
        ASSERT_TRUE(h.execute("S2")) << h.errorText();

        std::vector<std::string> expected;
        for (const char* statement : {"S1", "S2"}) {
            expected.push_back("SQLExecDirect SET sql_mode = 'ANSI'");
            if (!c.setup.empty()) expected.push_back(c.setup);
            expected.push_back(std::string("SQLExecDirect ") + statement);
        }
        EXPECT_EQ(Executed(dsn), expected);
    }
}

TEST_F(SessionSetup, AFailedSetupIsAFailedConnectAndNothingRunsOnThatSession) {
    const std::string dsn =
        NewDsn("MariaDB", "exec SET SESSION sql_mode* => error 42000 1193 Unknown system variable 'sql_mode'\n");
    auto pool = PoolOn(dsn, "u", "Secret9");  // a password that no message holds
    DbHandle h(pool.get(), 0, 1000);
    EXPECT_TRUE(h.hasFailed());
    EXPECT_STREQ(h.sqlState(), "42000");
    EXPECT_EQ(h.nativeError(), 1193);
    EXPECT_STREQ(h.errorText(),
                 "[dbpool] Could not add NO_BACKSLASH_ESCAPES to the session's sql_mode: "
                 "Unknown system variable 'sql_mode'");
    EXPECT_FALSE(h.execute("S"));
    EXPECT_EQ(Executed(dsn), (std::vector<std::string>{SetupLine, SetupLine}));

    // Once the server accepts the setup, the next use reconnects and runs.
    ASSERT_TRUE(testdb::SetRules(dsn, ""));
    EXPECT_TRUE(h.execute("S")) << h.errorText();
    EXPECT_EQ(Executed(dsn), (std::vector<std::string>{SetupLine, SetupLine, SetupLine, "SQLExecDirect S"}));
    EXPECT_EQ(Count(dsn, "SQLDriverConnect "), 3u);
}

}  // namespace
