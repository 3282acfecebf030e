// The README's run command, executed as a user would: scripts/demo.sh with
// the demo database in a temporary directory and the binary of this build.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/e2e.h"
#include "tests/support/testdb.h"

namespace {

TEST(Demo, RunsTheMigrationAndRollsBackTheFailingScript) {
    e2e::TempDir dir;
    e2e::RunOptions options;
    options.extraEnv = {"SCRIVANE_DEMO_DIR=" + dir.path() + "/demo", "SCRIVANE_BIN=" + e2e::BinaryPath()};
    // The demo writes its own ODBC configuration; the test program's must not
    // show through.
    options.unsetEnv = {"ODBCINI", "ODBCSYSINI"};
    const e2e::RunResult result = e2e::RunProgram("bash", {e2e::SourceDir() + "/scripts/demo.sh"}, options);
    ASSERT_EQ(result.exitCode, 0) << e2e::Describe(result);
    EXPECT_NE(result.out.find("\rAll 8 batches successfully committed\n"), std::string::npos)
        << e2e::Visible(result.out);
    EXPECT_NE(result.out.find("exit code: 255"), std::string::npos) << e2e::Visible(result.out);
    EXPECT_NE(result.err.find("Query execution failed (batch 3 of 4) ALL changes rolled back"), std::string::npos)
        << e2e::Visible(result.err);

    const std::string database = dir.path() + "/demo/demo.db";
    const testdb::ClientResult customers = testdb::QuerySqlite("select id, city from customers order by id", database);
    ASSERT_TRUE(customers.ok()) << customers.err;
    EXPECT_EQ(customers.out, "1|London\n2|Cork\n3|Arlington\n");
    const testdb::ClientResult orders = testdb::QuerySqlite("select id, customer_id from orders order by id", database);
    ASSERT_TRUE(orders.ok()) << orders.err;
    EXPECT_EQ(orders.out, "100|1\n101|3\n");
}

}  // namespace
