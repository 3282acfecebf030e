// The scrivane binary against the real databases: SQLite always, PostgreSQL
// and MariaDB when the servers of scripts/dbenv.sh run. Every outcome is read
// back with the product's own command-line client, not through our code.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/e2e.h"
#include "tests/support/testdb.h"

// The sanitized builds of the tool reserve terabytes of address space for
// their shadow memory, so an address-space limit stops them at start.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SCRIVANE_E2E_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define SCRIVANE_E2E_SANITIZED 1
#endif
#endif

namespace {

using e2e::Describe;
using e2e::Visible;

enum class Product { Sqlite, Postgres, MariaDb };

struct Engine {
    Product product;
    const char* name;
};

const Engine Engines[] = {
    {Product::Sqlite, "SQLite"},
    {Product::Postgres, "PostgreSQL"},
    {Product::MariaDb, "MariaDB"},
};

class EngineRun : public ::testing::TestWithParam<Engine> {
protected:
    Product product() const { return GetParam().product; }

    // Connection arguments of the tool for this product.
    std::vector<std::string> connection(const std::string& password = "") const {
        switch (product()) {
        case Product::Sqlite:
            return {"-dsn", testdb::SqliteDsn};
        case Product::Postgres:
            return {"-dsn", testdb::PostgresDsn, "-user", testdb::Postgres().user, "-pass",
                    password.empty() ? testdb::Postgres().password : password};
        case Product::MariaDb:
            return {"-dsn", testdb::MariaDbDsn, "-user", testdb::MariaDb().user, "-pass",
                    password.empty() ? testdb::MariaDb().password : password};
        }
        return {};
    }

    e2e::RunResult run(const std::string& script, std::vector<std::string> extra = {},
                       const e2e::RunOptions& options = {}) {
        std::vector<std::string> args = connection();
        args.push_back("-file");
        args.push_back(script);
        args.insert(args.end(), extra.begin(), extra.end());
        return e2e::Run(args, options);
    }

    testdb::ClientResult query(const std::string& sql, bool asAdmin = false) const {
        switch (product()) {
        case Product::Sqlite:
            return testdb::QuerySqlite(sql);
        case Product::Postgres:
            return testdb::QueryPostgres(sql, asAdmin);
        case Product::MariaDb:
            return testdb::QueryMariaDb(sql, asAdmin);
        }
        return {};
    }

    // Rows of a query through the independent client, one text per row.
    std::vector<std::string> rows(const std::string& sql) const {
        const testdb::ClientResult result = query(sql);
        EXPECT_TRUE(result.ok()) << sql << ": " << result.err;
        std::vector<std::string> lines;
        std::istringstream in(result.out);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // A fresh empty table `name` (id integer primary key, name varchar(20)).
    void freshTable(const std::string& name) const {
        dropTable(name);
        const testdb::ClientResult made =
            query("create table " + name + " (id integer primary key, name varchar(20))");
        ASSERT_TRUE(made.ok()) << made.err;
    }
    void dropTable(const std::string& name) const {
        const testdb::ClientResult dropped = query("drop table if exists " + name);
        ASSERT_TRUE(dropped.ok()) << dropped.err;
    }

    // Words the product's message for a missing table holds.
    const char* missingTableWords() const {
        switch (product()) {
        case Product::Sqlite:
            return "no such table";
        case Product::Postgres:
            return "does not exist";
        case Product::MariaDb:
            return "doesn't exist";
        }
        return "";
    }

    // The product commits DDL statements immediately, so every rolled-back
    // report carries the extra note line.
    bool commitsDdl() const { return product() == Product::MariaDb; }

    e2e::TempDir dir;
};

#define REQUIRE_ENGINE()                                                  \
    do {                                                                  \
        if (product() == Product::Postgres) TESTDB_REQUIRE_POSTGRES();    \
        if (product() == Product::MariaDb) TESTDB_REQUIRE_MARIADB();      \
    } while (0)

// Checks that `err` is the report head, an error text holding `words`, the
// closing blank line, the line naming where the batch begins (`place`) and,
// for products that commit DDL, the note line.
void ExpectFailureReport(const std::string& err, const std::string& head, const char* words,
                         const std::string& place, bool note) {
    ASSERT_EQ(err.compare(0, head.size(), head), 0) << "expected the report to begin with:\n"
                                                    << Visible(head) << "\nseen:\n" << Visible(err);
    std::string rest = err.substr(head.size());
    const size_t end = rest.find("\n\n");
    ASSERT_NE(end, std::string::npos) << Visible(err);
    const std::string message = rest.substr(0, end);
    EXPECT_NE(message.find(words), std::string::npos) << "error text: " << message;
    rest = rest.substr(end + 2);
    ASSERT_EQ(rest.compare(0, place.size(), place), 0) << Visible(err);
    rest = rest.substr(place.size());
    if (note) {
        EXPECT_EQ(rest.compare(0, std::strlen(e2e::DdlNotePrefix), e2e::DdlNotePrefix), 0) << Visible(err);
        EXPECT_TRUE(!rest.empty() && rest.back() == '\n' && rest.find('\n') == rest.size() - 1)
            << "the note is one line: " << Visible(rest);
    } else {
        EXPECT_EQ(rest, "") << Visible(err);
    }
}

TEST_P(EngineRun, RunsEveryBatchAndCommits) {
    REQUIRE_ENGINE();
    dropTable("e2e_ok");
    // Notes, comments, blank lines, a "/" separator and a last batch without
    // a separator after it.
    const std::string script = dir.write("ok.sql",
                                         "-- !Create the table\n"
                                         "-- a comment before the batch\n"
                                         "\n"
                                         "create table e2e_ok (id integer primary key, name varchar(20))\n"
                                         "go\n"
                                         "insert into e2e_ok (id, name) values (1, 'one')\n"
                                         "GO\n"
                                         "insert into e2e_ok (id, name) values (2, 'two')\n"
                                         "/\n"
                                         "insert into e2e_ok (id, name) values (3, 'three')\n");
    const e2e::RunResult result = run(script);
    ASSERT_EQ(result.exitCode, 0) << Describe(result);
    EXPECT_EQ(result.err, "");
    const e2e::ProgressRun progress = e2e::ParseProgressRun(result.out, script, 4);
    EXPECT_EQ(progress.problem, "") << Visible(result.out);
    EXPECT_EQ(progress.tail, e2e::SuccessLine(4)) << Visible(result.out);
    EXPECT_EQ(rows("select id, name from e2e_ok order by id"),
              (std::vector<std::string>{"1|one", "2|two", "3|three"}));
    dropTable("e2e_ok");
}

// The tool sends the script as written, and the server reads it under its
// own settings: a backslash in a literal means to the tool's session what it
// means to any other client (an escape on MariaDB by default).
TEST_P(EngineRun, BackslashesInTheScriptMeanWhatTheServerMakesOfThem) {
    REQUIRE_ENGINE();
    freshTable("e2e_bs");
    auto insert = [](int id) { return "insert into e2e_bs (id, name) values (" + std::to_string(id) + ", 'a\\tb')"; };
    const e2e::RunResult result = run(dir.write("bs.sql", insert(1) + "\n"));
    ASSERT_EQ(result.exitCode, 0) << Describe(result);
    const testdb::ClientResult client = query(insert(2));
    ASSERT_TRUE(client.ok()) << client.err;
    const std::string length = product() == Product::MariaDb ? "3" : "4";
    EXPECT_EQ(rows("select count(distinct name), max(length(name)) from e2e_bs"),
              std::vector<std::string>{"1|" + length});
    dropTable("e2e_bs");
}

// The third of five batches fails: inside the transaction nothing of the
// first two stays; without it (-trans 0) they stay, and the report says so.
TEST_P(EngineRun, FailingBatchRollsBackOrKeepsEarlierBatches) {
    REQUIRE_ENGINE();
    struct Case {
        std::vector<std::string> transArgs;
        bool inTransaction;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {{}, true, {}},
        {{"-trans", "1"}, true, {}},
        {{"-trans", "0"}, false, {"1", "2"}},
        {{"-transaction", "false"}, false, {"1", "2"}},
    };
    const std::string failing = "insert into e2e_missing (id) values (3)\n";
    const std::string script = dir.write("fail.sql",
                                         "insert into e2e_fail (id) values (1)\n"
                                         "go\n"
                                         "insert into e2e_fail (id) values (2)\n"
                                         "go\n" +
                                             failing +
                                             "go\n"
                                             "insert into e2e_fail (id) values (4)\n"
                                             "go\n"
                                             "insert into e2e_fail (id) values (5)\n"
                                             "go\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transArgs.empty() ? std::string("no -trans") : c.transArgs[0] + " " + c.transArgs[1]);
        freshTable("e2e_fail");
        const e2e::RunResult result = run(script, c.transArgs);
        EXPECT_EQ(result.exitCode, 255) << Describe(result);
        ExpectFailureReport(result.err, e2e::FailureReportHead(failing, 3, 5, c.inTransaction), missingTableWords(),
                            e2e::PlaceLine(5, script), c.inTransaction && commitsDdl());
        const e2e::ProgressRun progress = e2e::ParseProgressRun(result.out, script, 5);
        EXPECT_EQ(progress.problem, "") << Visible(result.out);
        // The report on the standard error stream starts on a fresh line.
        EXPECT_EQ(progress.tail, "\n") << Visible(result.out);
        EXPECT_EQ(rows("select id from e2e_fail order by id"), c.left);
    }
    dropTable("e2e_fail");
}

// The server ends the session while a batch runs (after the batch's first
// statement took effect): the run fails at that batch, exit 255, and the batch
// is never sent again on a new session, with or without the transaction.
TEST_P(EngineRun, SessionEndedDuringABatchFailsTheRunAndNothingRunsTwice) {
    REQUIRE_ENGINE();
    if (product() == Product::Sqlite) GTEST_SKIP() << "no server session to end";
    const bool postgres = product() == Product::Postgres;
    const std::string sleeping = std::string("insert into e2e_during (id) values (2); select ") +
                                 (postgres ? "pg_sleep(30)" : "sleep(30)") + "\n";
    const std::string script = dir.write("during.sql", "insert into e2e_during (id) values (1)\ngo\n" + sleeping +
                                                           "go\ninsert into e2e_during (id) values (3)\ngo\n");
    for (const std::vector<std::string>& trans : {std::vector<std::string>{"-trans", "0"}, std::vector<std::string>{}}) {
        SCOPED_TRACE(trans.empty() ? "one transaction" : "-trans 0");
        freshTable("e2e_during");
        std::atomic<bool> ended{false};
        std::thread killer([&] {
            // Waits until the sleeping statement runs, then ends the session.
            const std::string running =
                postgres ? "SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%pg_sleep(30)%' AND pid <> pg_backend_pid()"
                         : "SELECT count(*) FROM information_schema.processlist WHERE info LIKE '%sleep(30)%' AND id <> CONNECTION_ID()";
            for (int i = 0; i < 600 && !ended; ++i) {
                testdb::ClientResult r = query(running, true);
                if (r.ok() && r.out != "0\n") {
                    ended = (postgres ? testdb::KillPostgresSessions() : testdb::KillMariaDbSessions()) > 0;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        const e2e::RunResult result = run(script, trans);
        killer.join();
        ASSERT_TRUE(ended.load()) << Describe(result);
        EXPECT_EQ(result.exitCode, 255) << Describe(result);
        EXPECT_NE(result.err.find("(batch 2 of 3)"), std::string::npos) << Visible(result.err);
        // In one transaction nothing stays; without it batch 1 stays, and on
        // MariaDB batch 2's insert too (each statement commits by itself),
        // once. PostgreSQL runs a batch's statements as one transaction.
        std::vector<std::string> left;
        if (!trans.empty()) left = postgres ? std::vector<std::string>{"1"} : std::vector<std::string>{"1", "2"};
        EXPECT_EQ(rows("select id from e2e_during order by id"), left);
    }
    dropTable("e2e_during");
}

// A batch of several statements whose second one fails is a failed batch,
// and nothing of the run is committed. (The SQLite driver runs several
// statements only in batches that begin with DDL.)
TEST_P(EngineRun, FailureOfALaterStatementInABatchFailsTheRun) {
    REQUIRE_ENGINE();
    if (product() == Product::Sqlite) GTEST_SKIP() << "the SQLite driver refuses such batches";
    freshTable("e2e_multi");
    const std::string batch =
        "insert into e2e_multi (id) values (2);\n"
        "insert into e2e_missing (id) values (3);\n";
    const std::string script = dir.write("multi.sql", "insert into e2e_multi (id) values (1)\ngo\n" + batch + "go\n");
    const e2e::RunResult result = run(script);
    EXPECT_EQ(result.exitCode, 255) << Describe(result);
    ExpectFailureReport(result.err, e2e::FailureReportHead(batch, 2, 2, true), missingTableWords(),
                        e2e::PlaceLine(3, script), commitsDdl());
    EXPECT_EQ(rows("select id from e2e_multi order by id"), std::vector<std::string>{});
    dropTable("e2e_multi");
}

// A wrong password is refused by the server; nothing is executed.
TEST_P(EngineRun, WrongPasswordFailsBeforeAnyBatch) {
    REQUIRE_ENGINE();
    if (product() == Product::Sqlite) GTEST_SKIP() << "SQLite has no login";
    freshTable("e2e_login");
    const std::string script = dir.write("login.sql", "insert into e2e_login (id) values (1)\ngo\n");
    std::vector<std::string> args = connection("not-the-password");
    args.insert(args.end(), {"-file", script});
    const e2e::RunResult result = e2e::Run(args);
    EXPECT_EQ(result.exitCode, 255) << Describe(result);
    EXPECT_EQ(result.out, e2e::StartedText(script) + "\n") << Visible(result.out);
    const std::string head = "Failed to begin transaction: ";
    EXPECT_EQ(result.err.compare(0, head.size(), head), 0) << Visible(result.err);
    const char* words = product() == Product::Postgres ? "password authentication failed" : "Access denied";
    EXPECT_NE(result.err.find(words), std::string::npos) << Visible(result.err);
    EXPECT_EQ(rows("select id from e2e_login"), std::vector<std::string>{});
    dropTable("e2e_login");
}

// MariaDB commits a CREATE TABLE at once, together with what ran before it:
// the failure report must not leave "ALL changes rolled back" unqualified.
TEST_P(EngineRun, ReportSaysWhenDdlWasCommittedImmediately) {
    REQUIRE_ENGINE();
    if (product() == Product::Sqlite) GTEST_SKIP() << "SQLite rolls DDL back";
    freshTable("e2e_ddl");
    dropTable("e2e_ddl_new");
    const std::string failing = "insert into e2e_missing (id) values (3)\n";
    const std::string script = dir.write("ddl.sql",
                                         "insert into e2e_ddl (id) values (1)\n"
                                         "go\n"
                                         "create table e2e_ddl_new (id integer)\n"
                                         "go\n" +
                                             failing + "go\n");
    const e2e::RunResult result = run(script);
    EXPECT_EQ(result.exitCode, 255) << Describe(result);
    ExpectFailureReport(result.err, e2e::FailureReportHead(failing, 3, 3, true), missingTableWords(),
                        e2e::PlaceLine(5, script), commitsDdl());
    // What the note (or its absence) claims is what the database holds.
    const std::vector<std::string> created =
        rows("select count(*) from information_schema.tables where table_name = 'e2e_ddl_new'");
    EXPECT_EQ(created, std::vector<std::string>{commitsDdl() ? "1" : "0"});
    if (!commitsDdl()) {
        EXPECT_EQ(rows("select id from e2e_ddl"), std::vector<std::string>{});
    }
    dropTable("e2e_ddl_new");
    dropTable("e2e_ddl");
}

// A thousand quick batches: the progress line is redrawn at most once a
// second, and every batch lands.
TEST_P(EngineRun, ManyBatchesRedrawProgressAtMostOncePerSecond) {
    REQUIRE_ENGINE();
    freshTable("e2e_many");
    std::string text;
    for (int id = 1; id <= 1000; ++id) text += "insert into e2e_many (id) values (" + std::to_string(id) + ")\ngo\n";
    const std::string script = dir.write("many.sql", text);
    const e2e::RunResult result = run(script);
    ASSERT_EQ(result.exitCode, 0) << Describe(result);
    EXPECT_EQ(result.err, "");
    const e2e::ProgressRun progress = e2e::ParseProgressRun(result.out, script, 1000);
    EXPECT_EQ(progress.problem, "");
    EXPECT_EQ(progress.tail, e2e::SuccessLine(1000));
    // One redraw per calendar second the run touched, at most.
    EXPECT_LE(progress.shown.size(), static_cast<size_t>(result.seconds) + 2) << result.seconds << " s";
    EXPECT_EQ(rows("select count(*), min(id), max(id) from e2e_many"), std::vector<std::string>{"1000|1|1000"});
    dropTable("e2e_many");
}

// Ctrl-C while a statement that would take ten minutes runs: the driver is
// asked to cancel it, nothing after it starts, and the transaction is rolled
// back, during the last batch too. A run whose cancel never reached the
// statement would outlast the harness's limit.
TEST_P(EngineRun, InterruptCancelsTheRunningBatch) {
    REQUIRE_ENGINE();
    // A statement that takes seconds, and a way to see it running.
    std::string slow;
    std::string running;
    switch (product()) {
    case Product::Sqlite:
        // 15^10 rows counted in a loop that allocates nothing per row: hours.
        slow = "with d(x) as (values (0), (1), (2), (3), (4), (5), (6), (7), (8), (9), (10), (11), (12), (13), "
               "(14)) select count(*) from d a, d b, d c, d e, d f, d g, d h, d i, d j, d k";
        break;
    case Product::Postgres:
        slow = "select pg_sleep(600)";
        // The driver may send the statement with more text around it (a
        // BEGIN, a savepoint), so look for it anywhere, in other sessions.
        running = "select count(*) from pg_stat_activity where state = 'active' and query like '%" + slow +
                  "%' and pid <> pg_backend_pid()";
        break;
    case Product::MariaDb:
        slow = "select sleep(600)";
        running = "select count(*) from information_schema.processlist where info like '%" + slow +
                  "%' and id <> connection_id()";
        break;
    }
    // True once the slow second batch runs. SQLite cannot be watched from
    // outside: half a second after batch 1 (one insert) showed its progress
    // line, batch 2 is running.
    std::chrono::steady_clock::time_point firstShown{};
    const auto slowBatchRunning = [&](const std::string& out) {
        if (!running.empty()) {
            const testdb::ClientResult seen = query(running, true);
            return seen.ok() && seen.out != "0\n";
        }
        if (out.find("Executing batch 1 of") == std::string::npos) return false;
        const auto now = std::chrono::steady_clock::now();
        if (firstShown == std::chrono::steady_clock::time_point{}) firstShown = now;
        return now - firstShown >= std::chrono::milliseconds(500);
    };
    // Sends `signals` once the slow batch runs.
    bool sent = false;
    const auto sendWhenSlow = [&](std::vector<int> signals) {
        sent = false;
        firstShown = {};
        return [&, signals](pid_t pid, const std::string& out) {
            if (!slowBatchRunning(out)) return false;
            for (const int signal : signals) kill(pid, signal);
            sent = true;
            return true;
        };
    };
    e2e::RunOptions options;
    options.timeoutMs = 60000;

    const std::string middle = dir.write("middle.sql",
                                         "insert into e2e_cancel (id) values (1)\n"
                                         "go\n" +
                                             slow +
                                             "\n"
                                             "go\n"
                                             "insert into e2e_cancel (id) values (3)\n"
                                             "go\n"
                                             "insert into e2e_cancel (id) values (4)\n"
                                             "go\n");
    {
        SCOPED_TRACE("Ctrl-C during batch 2 of 4");
        freshTable("e2e_cancel");
        options.whileRunning = sendWhenSlow({SIGINT});
        const e2e::RunResult result = run(middle, {}, options);
        EXPECT_TRUE(sent) << "the slow batch was not seen running";
        EXPECT_EQ(result.exitCode, 255) << Describe(result);
        std::string expected = "Batch execution (2 of 4) canceled.  ALL changes rolled back";
        if (commitsDdl()) expected += "\n";
        EXPECT_EQ(result.err.compare(0, expected.size(), expected), 0) << Visible(result.err);
        if (commitsDdl())
            EXPECT_NE(result.err.find(e2e::DdlNotePrefix), std::string::npos) << Visible(result.err);
        else
            EXPECT_EQ(result.err, expected);
        const e2e::ProgressRun progress = e2e::ParseProgressRun(result.out, middle, 4);
        EXPECT_EQ(progress.problem, "") << Visible(result.out);
        EXPECT_EQ(progress.tail, "\n") << Visible(result.out);
        EXPECT_EQ(rows("select id from e2e_cancel order by id"), std::vector<std::string>{});
    }
    {
        // Without a transaction the batch before stays, the message says
        // nothing was rolled back, and a second Ctrl-C is consumed like the first.
        SCOPED_TRACE("two Ctrl-C during batch 2 of 4, -trans 0");
        freshTable("e2e_cancel");
        options.whileRunning = sendWhenSlow({SIGINT, SIGINT});
        const e2e::RunResult result = run(middle, {"-trans", "0"}, options);
        EXPECT_TRUE(sent) << "the slow batch was not seen running";
        EXPECT_EQ(result.exitCode, 255) << Describe(result);
        EXPECT_EQ(result.err, "Batch execution (2 of 4) canceled.  ") << Visible(result.err);
        EXPECT_EQ(rows("select id from e2e_cancel order by id"), std::vector<std::string>{"1"});
    }
    {
        // SIGTERM is not a Ctrl-C: it ends the tool at once, and the open
        // transaction goes with the connection.
        SCOPED_TRACE("SIGTERM during batch 2 of 4");
        freshTable("e2e_cancel");
        options.whileRunning = sendWhenSlow({SIGTERM});
        const e2e::RunResult result = run(middle, {}, options);
        EXPECT_TRUE(sent) << "the slow batch was not seen running";
        EXPECT_EQ(result.signal, SIGTERM) << Describe(result);
        // The server notices the lost client only when the statement ends:
        // end the session so that its locks go now.
        if (product() == Product::Postgres) testdb::KillPostgresSessions();
        if (product() == Product::MariaDb) testdb::KillMariaDbSessions();
        EXPECT_EQ(rows("select id from e2e_cancel order by id"), std::vector<std::string>{});
    }
    {
        SCOPED_TRACE("Ctrl-C during the last batch");
        freshTable("e2e_cancel");
        const std::string last =
            dir.write("last.sql", "insert into e2e_cancel (id) values (1)\ngo\n" + slow + "\ngo\n");
        options.whileRunning = sendWhenSlow({SIGINT});
        const e2e::RunResult result = run(last, {}, options);
        EXPECT_TRUE(sent) << "the slow batch was not seen running";
        EXPECT_EQ(result.exitCode, 255) << Describe(result);
        const std::string expected = "Batch execution (2 of 2) canceled.  ALL changes rolled back";
        EXPECT_EQ(result.err.compare(0, expected.size(), expected), 0) << Visible(result.err);
        const e2e::ProgressRun progress = e2e::ParseProgressRun(result.out, last, 2);
        EXPECT_EQ(progress.problem, "") << Visible(result.out);
        EXPECT_EQ(progress.tail, "\n") << Visible(result.out);
        EXPECT_EQ(rows("select id from e2e_cancel order by id"), std::vector<std::string>{});
    }
    dropTable("e2e_cancel");
}

// Outside a batch a block comment is skipped through its close: a statement
// after the close on the same line runs, and a licence header over several
// lines does not turn into a batch of its own.
TEST_P(EngineRun, BlockCommentsOutsideBatchesAreSkippedWhole) {
    REQUIRE_ENGINE();
    freshTable("e2e_comment");
    const std::string script = dir.write("comments.sql",
                                         "/*\n"
                                         " * $Id: schema.sql 1 $\n"
                                         " * Licence text, with words and a (parenthesis).\n"
                                         " */\n"
                                         "insert into e2e_comment (id, name) values (1, 'one')\n"
                                         "go\n"
                                         "/* first */ insert into e2e_comment (id, name) values (2, 'two')\n"
                                         "go\n");
    const e2e::RunResult result = run(script);
    ASSERT_EQ(result.exitCode, 0) << Describe(result);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(e2e::ParseProgressRun(result.out, script, 2).tail, e2e::SuccessLine(2)) << Visible(result.out);
    EXPECT_EQ(rows("select id, name from e2e_comment order by id"), (std::vector<std::string>{"1|one", "2|two"}));
    dropTable("e2e_comment");
}

// Statement mode on a script as real schema and data files are written:
// a licence header, comments between statements, the product's way of
// writing a trigger body (BEGIN ... END on SQLite, a dollar-quoted function
// on PostgreSQL, a DELIMITER block on MariaDB), then one insert a statement,
// 130,000 of them. What the engine holds is read with its own client.
TEST_P(EngineRun, StatementModeRunsEachStatement) {
    REQUIRE_ENGINE();
    dropTable("e2e_stmt");
    dropTable("e2e_stmt_log");
    if (product() == Product::Postgres) query("drop function if exists e2e_stmt_logged() cascade");
    std::string file =
        "/*\n"
        " * e2e schema; licence: use it; as you like.\n"
        " */\n"
        "create table e2e_stmt (id integer primary key, name varchar(40)); -- the data\n"
        "create table e2e_stmt_log (id integer); /* filled by the trigger */\n"
        "\n";
    switch (product()) {
    case Product::Sqlite:
        file += "create trigger e2e_stmt_trigger after insert on e2e_stmt begin\n"
                "  insert into e2e_stmt_log (id) values (new.id);\n"
                "end;\n";
        break;
    case Product::Postgres:
        file += "create function e2e_stmt_logged() returns trigger as $body$\n"
                "begin\n"
                "  insert into e2e_stmt_log (id) values (new.id); -- one row; each\n"
                "  return new;\n"
                "end;\n"
                "$body$ language plpgsql;\n"
                "create trigger e2e_stmt_trigger after insert on e2e_stmt for each row execute function "
                "e2e_stmt_logged();\n";
        break;
    case Product::MariaDb:
        file += "DELIMITER $$\n"
                "create trigger e2e_stmt_trigger after insert on e2e_stmt for each row begin\n"
                "  insert into e2e_stmt_log (id) values (new.id);\n"
                "end$$\n"
                "DELIMITER ;\n";
        break;
    }
    // Under memcheck every statement costs a hundred times more: fewer rows.
    // PostgreSQL runs each statement and its trigger in a round trip of its
    // own, several times slower than the others: fewer rows keep the suite
    // short (the full file runs on all three in bench/).
    const int rows = e2e::UnderMemcheck() ? 2000 : product() == Product::Postgres ? 30000 : 130000;
    file += "-- the data\n";
    for (int i = 1; i <= rows; ++i) {
        file += "insert into e2e_stmt (id, name) values (" + std::to_string(i) + ", 'row; " + std::to_string(i) +
                "');\n";
    }
    const std::string script = dir.write("statements.sql", file);
    const e2e::RunResult result = run(script, {"-split", "Statements"});
    ASSERT_EQ(result.exitCode, 0) << Describe(result);
    EXPECT_EQ(result.err, "");
    const int statements = rows + (product() == Product::Postgres ? 4 : 3);
    EXPECT_EQ(e2e::ParseProgressRun(result.out, script, statements).tail, e2e::SuccessLine(statements))
        << Visible(result.out.substr(result.out.size() > 300 ? result.out.size() - 300 : 0));
    const std::string count = std::to_string(rows);
    EXPECT_EQ(this->rows("select count(*), max(id) from e2e_stmt"), std::vector<std::string>{count + "|" + count});
    // The delimiter inside the quoted text stayed text.
    EXPECT_EQ(this->rows("select name from e2e_stmt where id = " + count), std::vector<std::string>{"row; " + count});
    EXPECT_EQ(this->rows("select count(*) from e2e_stmt_log"), std::vector<std::string>{count});
    const char* triggers = product() == Product::Sqlite
                               ? "select name from sqlite_master where type = 'trigger' and name = 'e2e_stmt_trigger'"
                               : "select trigger_name from information_schema.triggers where trigger_name = "
                                 "'e2e_stmt_trigger' group by trigger_name";
    EXPECT_EQ(this->rows(triggers), std::vector<std::string>{"e2e_stmt_trigger"});
    dropTable("e2e_stmt");
    dropTable("e2e_stmt_log");
    if (product() == Product::Postgres) query("drop function if exists e2e_stmt_logged() cascade");
}

// A script larger than all the address space the tool may take (224 MiB
// under a 160 MiB limit): it is mapped a window at a time, and its batches,
// one in each window, all run. The file is mostly long comment lines, so
// that it is quick to write and to split.
TEST_P(EngineRun, ScriptLargerThanTheAddressSpaceRuns) {
    if (product() != Product::Sqlite) GTEST_SKIP() << "one engine is enough for the loader";
    if (e2e::UnderMemcheck()) GTEST_SKIP() << "an address-space limit does not apply under memcheck";
#ifdef SCRIVANE_E2E_SANITIZED
    GTEST_SKIP() << "a sanitized build needs more address space than any limit that tests this";
#endif
    freshTable("e2e_window");
    const std::string script = dir.path() + "/large.sql";
    {
        std::ofstream out(script, std::ios::binary);
        const std::string comment = "-- " + std::string(65536 - 4, 'c') + "\n";
        for (int id = 1; id <= 7; ++id) {
            out << "insert into e2e_window (id, name) values (" << id << ", 'part " << id << "')\ngo\n";
            for (int line = 0; line < 512; ++line) out << comment;  // 32 MiB
        }
        ASSERT_TRUE(out.good());
    }
    std::vector<std::string> args = {"--as=" + std::to_string(160 << 20), e2e::BinaryPath()};
    for (const std::string& arg : connection()) args.push_back(arg);
    args.push_back("-file");
    args.push_back(script);
    e2e::RunOptions options;
    options.terminal = false;
    const e2e::RunResult result = e2e::RunProgram("prlimit", args, options);
    ASSERT_EQ(result.exitCode, 0) << Describe(result);
    EXPECT_NE(result.out.find("All 7 batches successfully committed"), std::string::npos) << Visible(result.out);
    EXPECT_EQ(rows("select count(*), min(id), max(id) from e2e_window"), (std::vector<std::string>{"7|1|7"}));
    dropTable("e2e_window");
}

INSTANTIATE_TEST_SUITE_P(Products, EngineRun, ::testing::ValuesIn(Engines),
                         [](const ::testing::TestParamInfo<Engine>& info) { return std::string(info.param.name); });

}  // namespace
