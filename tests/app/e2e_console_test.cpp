// The tool among other programs: output into pipes and logs, closed or
// vanished standard streams, the password from the environment, help,
// version and mistyped options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/e2e.h"
#include "tests/support/testdb.h"

namespace {

using e2e::Describe;
using e2e::Visible;

const char* const Dsn = testdb::FakeMsSqlDsn;

std::string ThreeInserts() {
    return "insert into e2e_t (id) values (1)\ngo\ninsert into e2e_t (id) values (2)\ngo\n"
           "insert into e2e_t (id) values (3)\ngo\n";
}

e2e::RunOptions Piped() {
    e2e::RunOptions options;
    options.terminal = false;
    return options;
}

// Into a pipe or a log every text is a line of its own: no carriage return,
// no run of blanks; the report on the standard error stream follows a line end.
TEST(ConsoleOutput, PipeGetsOneLinePerText) {
    e2e::TempDir dir;
    const std::string script = dir.write("three.sql", ThreeInserts());
    const std::string prefix = e2e::Banner() + "Loading " + script + " ...\nStarting transaction ...\n";

    ASSERT_TRUE(testdb::SetRules(Dsn, ""));
    e2e::RunResult result = e2e::Run({"-dsn", Dsn, "-file", script}, Piped());
    EXPECT_EQ(result.exitCode, 0) << Describe(result);
    // Three fast batches: only the first gets a progress line.
    EXPECT_EQ(result.out, prefix + "Executing batch 1 of 3 (33.33%)\nAll 3 batches successfully committed\n")
        << Visible(result.out);
    EXPECT_EQ(result.err, "");

    ASSERT_TRUE(testdb::SetRules(Dsn, "exec insert into e2e_t (id) values (2) => error 42S02 208 [x] no table\n"));
    result = e2e::Run({"-dsn", Dsn, "-file", script}, Piped());
    EXPECT_EQ(result.exitCode, 255) << Describe(result);
    EXPECT_EQ(result.out, prefix + "Executing batch 1 of 3 (33.33%)\n") << Visible(result.out);
    EXPECT_EQ(result.err, e2e::FailureReportHead("insert into e2e_t (id) values (2)\n", 2, 3, true) + "[x] no table\n\n" +
                              e2e::PlaceLine(3, script));
}

// A run of a few seconds writes a progress line now and then, never one per batch.
TEST(ConsoleOutput, PipeGetsProgressEveryFewSeconds) {
    e2e::TempDir dir;
    std::string text;
    for (int i = 0; i < 60; ++i) text += "insert into e2e_t (id) values (" + std::to_string(i) + ")\ngo\n";
    const std::string script = dir.write("sixty.sql", text);
    // 60 batches of 200 ms: 12 seconds.
    ASSERT_TRUE(testdb::SetRules(Dsn, "exec insert* => ok delay=200\n"));
    const e2e::RunResult result = e2e::Run({"-dsn", Dsn, "-file", script}, Piped());
    ASSERT_TRUE(testdb::SetRules(Dsn, ""));
    EXPECT_EQ(result.exitCode, 0) << Describe(result);
    EXPECT_EQ(result.out.find('\r'), std::string::npos) << Visible(result.out);
    std::vector<int> shown;
    for (size_t at = result.out.find("Executing batch "); at != std::string::npos;
         at = result.out.find("Executing batch ", at + 1)) {
        shown.push_back(std::atoi(result.out.c_str() + at + 16));
    }
    ASSERT_GE(shown.size(), 2u) << Visible(result.out);
    EXPECT_LE(shown.size(), 4u) << Visible(result.out);
    EXPECT_EQ(shown.front(), 1);
    // Five seconds of 200 ms batches lie between two lines.
    for (size_t i = 1; i < shown.size(); ++i) EXPECT_GE(shown[i] - shown[i - 1], 20) << Visible(result.out);
}

// Output nobody can read never decides the outcome: with the standard output
// closed (the database connection must not take its descriptor) or read by a
// program that has already exited, every batch runs and is committed, and
// failures are still reported on the standard error stream.
TEST(ConsoleOutput, UnwritableOutputDoesNotDecideTheRun) {
    TESTDB_REQUIRE_POSTGRES();
    const testdb::ServerAccount& pg = testdb::Postgres();
    e2e::TempDir dir;
    const std::string script = dir.write("rows.sql",
                                         "create table e2e_console (id int)\ngo\n"
                                         "insert into e2e_console values (1)\ngo\ninsert into e2e_console values (2)\ngo\n");
    const std::string failing = dir.write("failing.sql", "insert into e2e_console values (3)\ngo\nselect * from e2e_nowhere\ngo\n");
    const std::vector<std::string> login = {"-dsn", "pg", "-user", pg.user, "-pass", pg.password};

    struct Case {
        const char* what;
        e2e::RunOptions options;
        std::vector<std::string> trans;
    };
    e2e::RunOptions closed;
    closed.closedDescriptors = {1};
    e2e::RunOptions allClosed;
    allClosed.closedDescriptors = {0, 1, 2};
    e2e::RunOptions readerGone = Piped();
    readerGone.stdoutReaderGone = true;
    const Case cases[] = {
        {"stdout closed", closed, {}},
        {"stdin, stdout and stderr closed", allClosed, {}},
        {"reader gone", readerGone, {}},
        {"reader gone, -trans 0", readerGone, {"-trans", "0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testdb::QueryPostgres("drop table if exists e2e_console");
        std::vector<std::string> args = login;
        args.insert(args.end(), {"-file", script});
        args.insert(args.end(), c.trans.begin(), c.trans.end());
        e2e::RunResult result = e2e::Run(args, c.options);
        EXPECT_EQ(result.exitCode, 0) << Describe(result);
        EXPECT_EQ(result.signal, 0) << Describe(result);
        EXPECT_EQ(testdb::QueryPostgres("select id from e2e_console order by id").out, "1\n2\n");

        args = login;
        args.insert(args.end(), {"-file", failing});
        args.insert(args.end(), c.trans.begin(), c.trans.end());
        result = e2e::Run(args, c.options);
        EXPECT_EQ(result.exitCode, 255) << Describe(result);
        if (c.options.closedDescriptors.size() < 3) {
            EXPECT_NE(result.err.find("Query execution failed (batch 2 of 2)"), std::string::npos) << Visible(result.err);
        }
        EXPECT_EQ(testdb::QueryPostgres("select id from e2e_console order by id").out, c.trans.empty() ? "1\n2\n" : "1\n2\n3\n");
    }
    testdb::QueryPostgres("drop table if exists e2e_console");
}

// Without -pass the password comes from SCRIVANE_PASSWORD; -pass wins.
TEST(ConsoleOutput, PasswordFromTheEnvironment) {
    e2e::TempDir dir;
    const std::string script = dir.write("one.sql", "insert into e2e_t (id) values (1)\ngo\n");
    struct Case {
        const char* what;
        std::vector<std::string> pass;
        std::vector<std::string> env;
        int exitCode;
    };
    const Case cases[] = {
        {"environment", {}, {"SCRIVANE_PASSWORD=secret"}, 0},
        {"environment, wrong", {}, {"SCRIVANE_PASSWORD=guess"}, 255},
        {"-pass wins", {"-pass", "secret"}, {"SCRIVANE_PASSWORD=guess"}, 0},
        {"-password wins", {"-password", "secret"}, {"SCRIVANE_PASSWORD=guess"}, 0},
        {"neither", {}, {}, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(testdb::SetRules(Dsn, "login e2e secret\n"));
        std::vector<std::string> args = {"-dsn", Dsn, "-user", "e2e", "-file", script};
        args.insert(args.end(), c.pass.begin(), c.pass.end());
        e2e::RunOptions options;
        options.extraEnv = c.env;
        options.unsetEnv = {"SCRIVANE_PASSWORD"};
        const e2e::RunResult result = e2e::Run(args, options);
        EXPECT_EQ(result.exitCode, c.exitCode) << Describe(result);
        if (c.exitCode != 0) {
            EXPECT_NE(result.err.find("Login failed for user 'e2e'"), std::string::npos) << Visible(result.err);
        }
    }
    ASSERT_TRUE(testdb::SetRules(Dsn, ""));
}

TEST(ConsoleOutput, HelpAndVersion) {
    for (const char* word : {"-help", "--help", "-h", "-HELP"}) {
        SCOPED_TRACE(word);
        const e2e::RunResult result = e2e::Run({word});
        EXPECT_EQ(result.exitCode, 0) << Describe(result);
        EXPECT_EQ(result.err, "");
        ASSERT_EQ(result.out.compare(0, e2e::Banner().size() + e2e::UsageLine().size(), e2e::Banner() + e2e::UsageLine()), 0)
            << Visible(result.out);
        for (const char* option : {"-dsn", "-user", "-pass", "-file", "-trans", "SCRIVANE_PASSWORD"}) {
            EXPECT_NE(result.out.find(option, e2e::Banner().size() + e2e::UsageLine().size()), std::string::npos)
                << option;
        }
    }
    // Help wins over everything else on the line: nothing is run.
    ASSERT_TRUE(testdb::ClearCallLog(Dsn));
    e2e::RunResult result = e2e::Run({"-dsn", Dsn, "-file", "/nonexistent.sql", "-h"});
    EXPECT_EQ(result.exitCode, 0) << Describe(result);
    EXPECT_EQ(testdb::CallLogLines(Dsn, "SQLDriverConnect "), std::vector<std::string>{});

    result = e2e::Run({"--version"});
    EXPECT_EQ(result.exitCode, 0) << Describe(result);
    EXPECT_EQ(result.out, e2e::Banner());
    EXPECT_EQ(result.err, "");
}

// A -trans value that is no true or false word still means "no single
// transaction", and says so first; the words themselves pass silently.
TEST(ConsoleOutput, UnrecognisedTransactionWordIsWarnedAbout) {
    e2e::TempDir dir;
    const std::string script = dir.write("three.sql", ThreeInserts());
    struct Case {
        std::vector<std::string> trans;
        bool warned;
        bool inTransaction;
    };
    const Case cases[] = {
        {{"-trans", "ture"}, true, false},      {{"-trans", "enabled"}, true, false},
        {{"-trans"}, true, false},              {{"-transaction", "2"}, true, false},
        {{"-trans", "off"}, false, false},      {{"-trans", "No"}, false, false},
        {{"-trans", "0"}, false, false},        {{"-trans", "FALSE"}, false, false},
        {{"-trans", "yes"}, false, true},       {{"-trans", "1"}, false, true},
    };
    for (const Case& c : cases) {
        const std::string value = c.trans.size() > 1 ? c.trans[1] : "";
        SCOPED_TRACE(c.trans[0] + " '" + value + "'");
        ASSERT_TRUE(testdb::SetRules(Dsn, ""));
        ASSERT_TRUE(testdb::ClearCallLog(Dsn));
        std::vector<std::string> args = {"-dsn", Dsn, "-file", script};
        args.insert(args.end(), c.trans.begin(), c.trans.end());
        const e2e::RunResult result = e2e::Run(args);
        EXPECT_EQ(result.exitCode, 0) << Describe(result);
        const std::string warning = "Warning: the transaction option's value \"" + value +
                                    "\" is not a true or false word (true, yes, on, 1 / false, no, off, 0); "
                                    "running without a single transaction\n";
        EXPECT_EQ(result.err, c.warned ? warning : "");
        EXPECT_EQ(testdb::CallLogLines(Dsn, "SQLSetConnectAttr AUTOCOMMIT OFF").size(), c.inTransaction ? 1u : 0u);
        EXPECT_EQ(testdb::CallLogLines(Dsn, "SQLExecDirect ").size(), 3u);
    }
}

}  // namespace
