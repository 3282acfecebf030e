// The product-specific paths of batch execution, through the scriptable test
// driver posing as products that cannot run here. The driver's call log shows
// exactly what the tool sent.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/app/e2e.h"
#include "tests/support/testdb.h"

namespace {

using e2e::Describe;
using e2e::Visible;

// The call log writes a line feed inside a statement as "\n".
std::string Logged(const std::string& sql) {
    std::string text = "SQLExecDirect ";
    for (const char c : sql) text += c == '\n' ? std::string("\\n") : std::string(1, c);
    return text;
}

class KindRun : public ::testing::Test {
protected:
    // Runs `script` on the fake DSN with `rules`, from an empty call log.
    e2e::RunResult run(const std::string& dsn, const std::string& rules, const std::string& script) {
        EXPECT_TRUE(testdb::SetRules(dsn, rules));
        EXPECT_TRUE(testdb::ClearCallLog(dsn));
        scriptPath = dir.write("script.sql", script);
        return e2e::Run({"-dsn", dsn, "-file", scriptPath});
    }

    void expectSuccess(const e2e::RunResult& result, int batches) {
        EXPECT_EQ(result.exitCode, 0) << Describe(result);
        EXPECT_EQ(result.err, "");
        const e2e::ProgressRun progress = e2e::ParseProgressRun(result.out, scriptPath, batches);
        EXPECT_EQ(progress.problem, "") << Visible(result.out);
        EXPECT_EQ(progress.tail, e2e::SuccessLine(batches)) << Visible(result.out);
    }

    // The transaction ended as `end` ("COMMIT" or "ROLLBACK"). A rollback on
    // teardown after that is harmless; a commit after a failure is not.
    void expectTransactionEnd(const std::string& dsn, const std::string& end) {
        const std::vector<std::string> ends = testdb::CallLogLines(dsn, "SQLEndTran ");
        ASSERT_FALSE(ends.empty()) << testdb::CallLog(dsn);
        EXPECT_EQ(ends.front(), "SQLEndTran " + end) << testdb::CallLog(dsn);
        const size_t commits = testdb::CallLogLines(dsn, "SQLEndTran COMMIT").size();
        EXPECT_EQ(commits, end == "COMMIT" ? 1u : 0u) << testdb::CallLog(dsn);
        const std::vector<std::string> autocommitOff = testdb::CallLogLines(dsn, "SQLSetConnectAttr AUTOCOMMIT OFF");
        EXPECT_EQ(autocommitOff.size(), 1u) << testdb::CallLog(dsn);
    }

    // Runs two inserts on the fake SQL Server DSN and sends SIGINT while the
    // tool is still connecting; the child starts with SIGINT ignored when
    // `interruptIgnored`.
    e2e::RunResult runInterruptedDuringConnect(bool interruptIgnored, int connectMs) {
        const char* dsn = testdb::FakeMsSqlDsn;
        EXPECT_TRUE(testdb::SetRules(dsn, "connect => ok delay=" + std::to_string(connectMs) + "\n"));
        EXPECT_TRUE(testdb::ClearCallLog(dsn));
        scriptPath =
            dir.write("script.sql", "insert into e2e_t (id) values (1)\ngo\ninsert into e2e_t (id) values (2)\n");
        bool interrupted = false;
        e2e::RunOptions options;
        options.interruptIgnored = interruptIgnored;
        options.timeoutMs = 30000;
        // The driver logs the connect as it starts answering it, so the
        // handler is in place by then.
        options.whileRunning = [&](pid_t pid, const std::string&) {
            if (testdb::CallLogLines(dsn, "SQLDriverConnect ").empty()) return false;
            kill(pid, SIGINT);
            interrupted = true;
            return true;
        };
        const e2e::RunResult result = e2e::Run({"-dsn", dsn, "-file", scriptPath}, options);
        EXPECT_TRUE(interrupted);
        return result;
    }

    e2e::TempDir dir;
    std::string scriptPath;
};

// Microsoft SQL Server: an existing procedure (2714) is replaced with ALTER.
TEST_F(KindRun, ExistingProcedureIsAlteredOnMsSql) {
    const std::string batch = "CREATE PROCEDURE e2e_p AS\nselect 1\n";
    const e2e::RunResult result =
        run(testdb::FakeMsSqlDsn,
            "exec CREATE PROCEDURE e2e_p AS* => error 42S01 2714 [Scrivane][TestDriver] There is already an object "
            "named 'e2e_p' in the database.\n",
            batch + "go\n");
    expectSuccess(result, 1);
    EXPECT_EQ(testdb::CallLogLines(testdb::FakeMsSqlDsn, "SQLExecDirect "),
              (std::vector<std::string>{Logged(batch), Logged("ALTER  PROCEDURE e2e_p AS\nselect 1\n")}));
    expectTransactionEnd(testdb::FakeMsSqlDsn, "COMMIT");
}

// When the ALTER fails too, the batch fails, the report shows the CREATE text
// again, with the ALTER's error.
TEST_F(KindRun, FailedAlterReportsTheCreateText) {
    const std::string batch = "create procedure e2e_p as\nselect x\n";
    const e2e::RunResult result =
        run(testdb::FakeMsSqlDsn,
            "exec create procedure e2e_p* => error 42S01 2714 [Scrivane][TestDriver] There is already an object.\n"
            "exec ALTER  procedure e2e_p* => error 42S22 207 [Scrivane][TestDriver] Invalid column name 'x'.\n",
            batch + "go\n");
    EXPECT_EQ(result.exitCode, 255) << Describe(result);
    // "CREATE" is written back over the ALTER, in capitals.
    EXPECT_EQ(result.err, e2e::FailureReportHead("CREATE procedure e2e_p as\nselect x\n", 1, 1, true) +
                              "[Scrivane][TestDriver] Invalid column name 'x'.\n\n" + e2e::PlaceLine(1, scriptPath));
    EXPECT_EQ(testdb::CallLogLines(testdb::FakeMsSqlDsn, "SQLExecDirect "),
              (std::vector<std::string>{Logged(batch), Logged("ALTER  procedure e2e_p as\nselect x\n")}));
    expectTransactionEnd(testdb::FakeMsSqlDsn, "ROLLBACK");
}

// Sybase: an existing procedure (2004) is dropped by the name on its first
// line, cut before "(", else "@", else " AS", and then created again.
TEST_F(KindRun, ExistingProcedureIsDroppedAndCreatedAgainOnSybase) {
    struct Case {
        std::string batch;
        std::string drop;  // exactly as sent: "DROP", two blanks, the first line up to the cut
    };
    const Case cases[] = {
        {"CREATE PROCEDURE e2e_p (@a int) AS\nselect @a\n", "DROP  PROCEDURE e2e_p "},
        {"create procedure e2e_p @a int as\nselect @a\n", "DROP  procedure e2e_p "},
        {"CREATE PROCEDURE e2e_p AS\nselect 1\n", "DROP  PROCEDURE e2e_p"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.batch);
        const e2e::RunResult result =
            run(testdb::FakeSybaseDsn,
                "once exec * => error 42000 2004 [Scrivane][TestDriver] Procedure e2e_p already exists.\n",
                c.batch + "go\n");
        expectSuccess(result, 1);
        const std::vector<std::string> sent = testdb::CallLogLines(testdb::FakeSybaseDsn, "SQLExecDirect ");
        ASSERT_EQ(sent.size(), 3u) << testdb::CallLog(testdb::FakeSybaseDsn);
        // The text is sent again with "CREATE" written back in capitals.
        const std::string again = "CREATE" + c.batch.substr(6);
        EXPECT_EQ(sent, (std::vector<std::string>{Logged(c.batch), "SQLExecDirect " + c.drop, Logged(again)}));
        expectTransactionEnd(testdb::FakeSybaseDsn, "COMMIT");
    }
}

// A failing drop leaves the batch text as the drop statement, and that is
// what the report shows.
TEST_F(KindRun, FailedDropOnSybaseReportsTheDropStatement) {
    const e2e::RunResult result = run(testdb::FakeSybaseDsn,
                                      "exec CREATE* => error 42000 2004 [Scrivane][TestDriver] Procedure exists.\n"
                                      "exec DROP* => error 42000 3701 [Scrivane][TestDriver] Cannot drop e2e_p.\n",
                                      "CREATE PROCEDURE e2e_p (@a int) AS\nselect @a\ngo\n");
    EXPECT_EQ(result.exitCode, 255) << Describe(result);
    const std::vector<std::string> sent = testdb::CallLogLines(testdb::FakeSybaseDsn, "SQLExecDirect ");
    ASSERT_EQ(sent.size(), 2u) << testdb::CallLog(testdb::FakeSybaseDsn);
    const std::string drop = sent[1].substr(std::string("SQLExecDirect ").size());
    EXPECT_EQ(drop, "DROP  PROCEDURE e2e_p ");
    EXPECT_EQ(result.err,
              e2e::FailureReportHead(drop, 1, 1, true) + "[Scrivane][TestDriver] Cannot drop e2e_p.\n\n" +
                  e2e::PlaceLine(1, scriptPath));
    expectTransactionEnd(testdb::FakeSybaseDsn, "ROLLBACK");
}

// Native errors that count as success depend on the product.
TEST_F(KindRun, IgnoredNativeErrorsDependOnTheProduct) {
    struct Case {
        const char* dsn;
        int native;
        bool succeeds;
    };
    // SQLite is a product of its own and ignores nothing, not even the codes
    // SQL Server ignores.
    const char* const fakeSqlite = "fake_sqlite";
    ASSERT_TRUE(testdb::AddFakeDsn(fakeSqlite, "SQLite"));
    const Case cases[] = {
        {testdb::FakeOracleDsn, 942, true},   {testdb::FakeOracleDsn, 2275, true},
        {fakeSqlite, 2714, false},            {fakeSqlite, 1913, false},
        {testdb::FakeMsSqlDsn, 942, false},   {testdb::FakeMsSqlDsn, 2714, true},
        {testdb::FakeMsSqlDsn, 1913, true},   {testdb::FakeSybaseDsn, 4997, true},
        {testdb::FakeSybaseDsn, 942, false},  {testdb::FakeMySqlDsn, 1913, false},
        {testdb::FakePostgresDsn, 2714, false}, {testdb::FakeAccessDsn, 2714, false},
    };
    const std::string first = "drop table e2e_gone\n";
    const std::string second = "insert into e2e_t (id) values (1)\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dsn) + " native " + std::to_string(c.native));
        const std::string message = "[Scrivane][TestDriver] error " + std::to_string(c.native);
        const e2e::RunResult result =
            run(c.dsn, "exec drop table e2e_gone => error 42S02 " + std::to_string(c.native) + " " + message + "\n",
                first + "go\n" + second + "go\n");
        const std::vector<std::string> sent = testdb::CallLogLines(c.dsn, "SQLExecDirect ");
        if (c.succeeds) {
            expectSuccess(result, 2);
            EXPECT_EQ(sent, (std::vector<std::string>{Logged(first), Logged(second)}));
            expectTransactionEnd(c.dsn, "COMMIT");
        } else {
            EXPECT_EQ(result.exitCode, 255) << Describe(result);
            EXPECT_EQ(result.err,
                      e2e::FailureReportHead(first, 1, 2, true) + message + "\n\n" + e2e::PlaceLine(1, scriptPath));
            EXPECT_EQ(sent, std::vector<std::string>{Logged(first)});
            expectTransactionEnd(c.dsn, "ROLLBACK");
        }
    }
}

// A later statement of a batch that fails only when its result is asked for
// (SQLMoreResults) fails the batch and the run.
TEST_F(KindRun, ErrorInALaterResultFailsTheBatch) {
    const std::string batch = "insert into e2e_t values (1); insert into e2e_missing values (2)\n";
    const e2e::RunResult result =
        run(testdb::FakeMariaDbDsn,
            "exec insert into e2e_t* => ok count=1\n"
            "then => error 42S02 1146 [Scrivane][TestDriver] Table 'e2e_missing' doesn't exist\n",
            batch + "go\n");
    EXPECT_EQ(result.exitCode, 255) << Describe(result);
    EXPECT_EQ(result.err, e2e::FailureReportHead(batch, 1, 1, true) +
                              "[Scrivane][TestDriver] Table 'e2e_missing' doesn't exist\n\n" +
                              e2e::PlaceLine(1, scriptPath));
    EXPECT_FALSE(testdb::CallLogLines(testdb::FakeMariaDbDsn, "SQLMoreResults").empty());
    expectTransactionEnd(testdb::FakeMariaDbDsn, "ROLLBACK");
}

// A failure report shows at most the first 64 KiB of the batch, then how
// many bytes it left out; the driver still got the whole batch.
TEST_F(KindRun, ReportShowsAtMostTheFirst64KiBOfABatch) {
    const std::string message = "[Scrivane][TestDriver] Invalid object name 'e2e_missing'.";
    for (size_t size : {size_t{65536}, size_t{100000}}) {
        SCOPED_TRACE(size);
        const std::string head = "insert into e2e_missing (id, name) values (1, '";
        const std::string batch = head + std::string(size - head.size() - 3, 'x') + "')\n";
        ASSERT_EQ(batch.size(), size);
        const e2e::RunResult result =
            run(testdb::FakeMsSqlDsn, "exec insert into e2e_missing* => error 42S02 208 " + message + "\n",
                "select 1\ngo\n" + batch);
        EXPECT_EQ(result.exitCode, 255) << Describe(result);
        const std::string shown = size <= 65536 ? batch
                                                : batch.substr(0, 65536) + "\n... (" + std::to_string(size - 65536) +
                                                      " more bytes of the batch not shown)";
        EXPECT_EQ(result.err, "SQL:" + shown +
                                  "\nQuery execution failed (batch 2 of 2) ALL changes rolled back\n\n" + message +
                                  "\n\n" + e2e::PlaceLine(3, scriptPath));
        EXPECT_EQ(testdb::CallLogLines(testdb::FakeMsSqlDsn, "SQLExecDirect ").back(), Logged(batch));
    }
}

// A data source that commits DDL immediately (SQL_TC_DDL_COMMIT) gets one
// more line after the rolled-back report; others do not (SQL_TC_ALL).
TEST_F(KindRun, RolledBackReportNotesImmediateDdlCommit) {
    const std::string batch = "insert into e2e_missing (id) values (1)\n";
    const std::string failing = "exec insert into e2e_missing* => error 42S02 208 [Scrivane][TestDriver] Invalid "
                                "object name 'e2e_missing'.\n";
    const std::string report = e2e::FailureReportHead(batch, 1, 1, true) +
                               "[Scrivane][TestDriver] Invalid object name 'e2e_missing'.\n\n" +
                               e2e::PlaceLine(1, dir.path() + "/script.sql");

    e2e::RunResult result = run(testdb::FakeMsSqlDsn, "txncapable 3\n" + failing, batch + "go\n");
    EXPECT_EQ(result.exitCode, 255) << Describe(result);
    ASSERT_EQ(result.err.compare(0, report.size(), report), 0) << Visible(result.err);
    const std::string note = result.err.substr(report.size());
    EXPECT_EQ(note.compare(0, std::strlen(e2e::DdlNotePrefix), e2e::DdlNotePrefix), 0) << Visible(note);
    EXPECT_EQ(note.find('\n'), note.size() - 1) << "one line: " << Visible(note);

    result = run(testdb::FakeMsSqlDsn, "txncapable 2\n" + failing, batch + "go\n");
    EXPECT_EQ(result.exitCode, 255) << Describe(result);
    EXPECT_EQ(result.err, report);

    // Without a transaction nothing is rolled back, so there is nothing to qualify.
    EXPECT_TRUE(testdb::SetRules(testdb::FakeMsSqlDsn, "txncapable 3\n" + failing));
    result = e2e::Run({"-dsn", testdb::FakeMsSqlDsn, "-file", scriptPath, "-trans", "0"});
    EXPECT_EQ(result.exitCode, 255) << Describe(result);
    EXPECT_EQ(result.err, e2e::FailureReportHead(batch, 1, 1, false) +
                              "[Scrivane][TestDriver] Invalid object name 'e2e_missing'.\n\n" +
                              e2e::PlaceLine(1, scriptPath));
}

// A server that names the line of the batch where its error lies (as the
// MySQL family does: "... at line 3") gets that line mapped to the file,
// after the line where the batch begins. An error naming no line, or the
// batch's first line, adds nothing.
TEST_F(KindRun, ErrorLineWithinTheBatchIsMappedToTheFile) {
    const std::string batch = "select 1,\n  2,\n  3 frm x\n";
    const struct {
        const char* message;
        std::string place;
    } cases[] = {
        {"[Scrivane][TestDriver] syntax error near 'x' at line 3", "the error is at line 6 of "},
        {"[Scrivane][TestDriver] syntax error near 'select' at line 1", ""},
        {"[Scrivane][TestDriver] at line 3 of the manual, see there", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const e2e::RunResult result = run(testdb::FakeMySqlDsn, std::string("exec select 1,* => error 42000 1064 ") +
                                                                    c.message + "\n",
                                          "-- head\nselect 0\ngo\n" + batch + "go\n");
        EXPECT_EQ(result.exitCode, 255) << Describe(result);
        const std::string place =
            e2e::PlaceLine(4, scriptPath) + (c.place.empty() ? "" : c.place + scriptPath + "\n");
        const std::string expected = e2e::FailureReportHead(batch, 2, 2, true) + c.message + "\n\n" + place;
        EXPECT_EQ(result.err.substr(0, expected.size()), expected) << Visible(result.err);
    }
}

}  // namespace

// Transaction control seen from the driver: the commit's own failure, a begin
// that fails, and no transaction at all with -trans 0.
TEST_F(KindRun, TransactionFailuresAndAutocommitRuns) {
    const std::string script = "insert into e2e_t (id) values (1)\ngo\ninsert into e2e_t (id) values (2)\ngo\n";

    e2e::RunResult result =
        run(testdb::FakeMsSqlDsn, "commit => error 40001 1205 [Scrivane][TestDriver] Deadlock victim.\n", script);
    EXPECT_EQ(result.exitCode, 255) << Describe(result);
    EXPECT_EQ(result.err, "Query commit failed.  ALL changes rolled back: [Scrivane][TestDriver] Deadlock victim.");
    e2e::ProgressRun progress = e2e::ParseProgressRun(result.out, scriptPath, 2);
    EXPECT_EQ(progress.problem, "") << Visible(result.out);
    EXPECT_EQ(progress.tail, "\n") << Visible(result.out);

    result = run(testdb::FakeMsSqlDsn, "autocommit off => error HY000 0 [Scrivane][TestDriver] No transactions here.\n",
                 script);
    EXPECT_EQ(result.exitCode, 255) << Describe(result);
    EXPECT_EQ(result.out, e2e::StartedText(scriptPath) + "\n") << Visible(result.out);
    EXPECT_EQ(result.err, "Failed to begin transaction: [Scrivane][TestDriver] No transactions here.");
    EXPECT_EQ(testdb::CallLogLines(testdb::FakeMsSqlDsn, "SQLExecDirect "), std::vector<std::string>{});

    // Without a transaction every batch commits on its own.
    EXPECT_TRUE(testdb::ClearCallLog(testdb::FakeMsSqlDsn));
    EXPECT_TRUE(testdb::SetRules(testdb::FakeMsSqlDsn, ""));
    result = e2e::Run({"-dsn", testdb::FakeMsSqlDsn, "-file", scriptPath, "-trans", "no"});
    expectSuccess(result, 2);
    EXPECT_EQ(testdb::CallLogLines(testdb::FakeMsSqlDsn, "SQLSetConnectAttr AUTOCOMMIT OFF"),
              std::vector<std::string>{});
    EXPECT_EQ(testdb::CallLogLines(testdb::FakeMsSqlDsn, "SQLEndTran COMMIT"), std::vector<std::string>{});
    EXPECT_EQ(testdb::CallLogLines(testdb::FakeMsSqlDsn, "SQLExecDirect ").size(), 2u);
}

// A connection lost while a batch runs fails the run, with or without the
// transaction: the server may have run the batch before its answer was lost,
// so it is never sent a second time, and nothing after it runs.
TEST_F(KindRun, LostConnectionFailsTheRunAndTheBatchIsNeverSentTwice) {
    const std::string second = "insert into e2e_t (id) values (2)\n";
    const std::string script = "insert into e2e_t (id) values (1)\ngo\n" + second +
                               "go\ninsert into e2e_t (id) values (3)\ngo\n";
    const std::string rules = "once exec insert into e2e_t (id) values (2) => lost 10054\n";

    e2e::RunResult result = run(testdb::FakeMsSqlDsn, rules, script);
    EXPECT_EQ(result.exitCode, 255) << Describe(result);
    EXPECT_EQ(result.err, e2e::FailureReportHead(second, 2, 3, true) +
                              "[Scrivane][TestDriver] Communication link failure\n\n" + e2e::PlaceLine(3, scriptPath));
    EXPECT_EQ(testdb::CallLogLines(testdb::FakeMsSqlDsn, "SQLExecDirect ").size(), 2u)
        << testdb::CallLog(testdb::FakeMsSqlDsn);
    EXPECT_EQ(testdb::CallLogLines(testdb::FakeMsSqlDsn, "SQLEndTran COMMIT"), std::vector<std::string>{});

    EXPECT_TRUE(testdb::SetRules(testdb::FakeMsSqlDsn, rules));
    EXPECT_TRUE(testdb::ClearCallLog(testdb::FakeMsSqlDsn));
    result = e2e::Run({"-dsn", testdb::FakeMsSqlDsn, "-file", scriptPath, "-trans", "0"});
    EXPECT_EQ(result.exitCode, 255) << Describe(result);
    EXPECT_EQ(result.err, e2e::FailureReportHead(second, 2, 3, false) +
                              "[Scrivane][TestDriver] Communication link failure\n\n" + e2e::PlaceLine(3, scriptPath));
    EXPECT_EQ(testdb::CallLogLines(testdb::FakeMsSqlDsn, "SQLExecDirect "),
              (std::vector<std::string>{Logged("insert into e2e_t (id) values (1)\n"), Logged(second)}));
    EXPECT_EQ(testdb::CallLogLines(testdb::FakeMsSqlDsn, "SQLDriverConnect ").size(), 1u);
}

// A batch that returns rows does not get in the way of the next one, and a
// script with Windows line ends reaches the driver with plain line feeds.
TEST_F(KindRun, ResultSetsAndWindowsLineEnds) {
    const e2e::RunResult result = run(testdb::FakeMsSqlDsn,
                                      "exec select id from e2e_t => result\n"
                                      "  id:integer\n"
                                      "  1\n"
                                      "  2\n",
                                      "select id from e2e_t\r\ngo\r\ninsert into e2e_t (id)\r\nvalues (3)\r\nGO\r\n");
    expectSuccess(result, 2);
    EXPECT_EQ(testdb::CallLogLines(testdb::FakeMsSqlDsn, "SQLExecDirect "),
              (std::vector<std::string>{Logged("select id from e2e_t\n"), Logged("insert into e2e_t (id)\nvalues (3)\n")}));
    expectTransactionEnd(testdb::FakeMsSqlDsn, "COMMIT");
}

// A Ctrl-C that arrives while the tool is still connecting ends the run
// then and there: nothing is executed.
TEST_F(KindRun, InterruptDuringConnectEndsTheRunAtOnce) {
    // A connect that would take a minute: the run must not wait for it.
    const e2e::RunResult result = runInterruptedDuringConnect(false, 60000);
    EXPECT_EQ(result.exitCode, 255) << Describe(result);
    EXPECT_EQ(result.out, e2e::Banner()) << Visible(result.out);
    EXPECT_EQ(result.err, "Batch execution canceled while connecting.  Nothing was run") << Visible(result.err);
    EXPECT_EQ(testdb::CallLogLines(testdb::FakeMsSqlDsn, "SQLExecDirect "), std::vector<std::string>{});
    EXPECT_EQ(testdb::CallLogLines(testdb::FakeMsSqlDsn, "SQLEndTran COMMIT"), std::vector<std::string>{});
}

// A Ctrl-C while a statement runs reaches the driver as SQLCancel (from the
// tool's watcher thread, while the main thread waits in SQLExecDirect); the
// run reports the cancellation, runs nothing more and rolls back.
TEST_F(KindRun, InterruptCancelsTheRunningStatement) {
    const char* dsn = testdb::FakeMsSqlDsn;
    const std::string second = "insert into e2e_t (id) values (2)\n";
    ASSERT_TRUE(testdb::SetRules(dsn, "exec insert into e2e_t (id) values (2) => ok delay=60000\n"));
    ASSERT_TRUE(testdb::ClearCallLog(dsn));
    scriptPath = dir.write("script.sql", "insert into e2e_t (id) values (1)\ngo\n" + second +
                                             "go\ninsert into e2e_t (id) values (3)\ngo\n");
    bool interrupted = false;
    e2e::RunOptions options;
    options.timeoutMs = 30000;
    options.whileRunning = [&](pid_t pid, const std::string&) {
        if (testdb::CallLogLines(dsn, Logged(second)).empty()) return false;
        kill(pid, SIGINT);
        interrupted = true;
        return true;
    };
    const e2e::RunResult result = e2e::Run({"-dsn", dsn, "-file", scriptPath}, options);
    EXPECT_TRUE(interrupted);
    EXPECT_EQ(result.exitCode, 255) << Describe(result);
    EXPECT_EQ(result.err, "Batch execution (2 of 3) canceled.  ALL changes rolled back") << Visible(result.err);
    const e2e::ProgressRun progress = e2e::ParseProgressRun(result.out, scriptPath, 3);
    EXPECT_EQ(progress.problem, "") << Visible(result.out);
    EXPECT_EQ(progress.tail, "\n") << Visible(result.out);
    EXPECT_EQ(testdb::CallLogLines(dsn, "SQLCancel"), std::vector<std::string>{"SQLCancel"}) << testdb::CallLog(dsn);
    EXPECT_EQ(testdb::CallLogLines(dsn, "SQLExecDirect "),
              (std::vector<std::string>{Logged("insert into e2e_t (id) values (1)\n"), Logged(second)}));
    expectTransactionEnd(dsn, "ROLLBACK");
}

// Started with SIGINT ignored (a background job of a shell script), the tool
// keeps ignoring it: the terminal's Ctrl-C was not meant for it.
TEST_F(KindRun, InterruptIgnoredAtStartStaysIgnored) {
    const e2e::RunResult result = runInterruptedDuringConnect(true, 1500);
    expectSuccess(result, 2);
    EXPECT_EQ(testdb::CallLogLines(testdb::FakeMsSqlDsn, "SQLExecDirect "),
              (std::vector<std::string>{Logged("insert into e2e_t (id) values (1)\n"),
                                        Logged("insert into e2e_t (id) values (2)\n")}));
    expectTransactionEnd(testdb::FakeMsSqlDsn, "COMMIT");
}
