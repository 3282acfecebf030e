// Runs that end before any batch is executed: missing options, a script that
// cannot be read or holds no batch, a data source that cannot be reached.
// Each gives its message on the right stream, exit code 255, and sends
// nothing to the database (the scriptable driver's call log shows it).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/app/e2e.h"
#include "tests/support/testdb.h"

namespace {

using e2e::Describe;
using e2e::Visible;

// Every case, whatever DSN it names, clears and reads the call log of this fake SQL Server source.
// So for cases aimed at another name, the empty log shows only that nothing reached this source.
const char* const Dsn = testdb::FakeMsSqlDsn;

TEST(StartupFailure, ReportsAndWritesNothing) {
    e2e::TempDir dir;
    const std::string script = dir.write("one.sql", "insert into e2e_t (id) values (1)\ngo\n");
    const std::string empty = dir.write("empty.sql", "");
    // The script holds only dash comments, a blank line, a "-- !" line, a "go", a hash line, a
    // block comment and a lone "/". The "no batch in script" case expects the tool to load no
    // batch from all of these.
    const std::string nothing =
        dir.write("nothing.sql", "-- only a comment\n\n-- !a note without a batch\ngo\n# hash line\n/* block */\n/\n");
    // 100 characters: the loading text shows the first 64, the messages all.
    std::string longMissing = dir.path() + "/";
    // Builds a path of exactly 100 characters: the directory, "/", enough 'm's, then ".sql". For
    // example, a 20-character directory gives 21 + 75 + 4 = 100.
    longMissing += std::string(100 - longMissing.size() - 4, 'm') + ".sql";
    ASSERT_EQ(longMissing.size(), 100u);
    const std::string missing = dir.path() + "/missing.sql";
    const std::string withNul = dir.write("nul.sql", std::string("select 1\ngo\n-- c\nselect 'a\0b'\n", 30));
    const std::string MissingDsn = "Missing option: -dsn (the ODBC data source name)\n";
    const std::string MissingFile = "Missing option: -file (the path of the SQL script)\n";
    const std::string notFound = "[unixODBC][Driver Manager]Data source name not found and no default driver specified";

    // `what` labels the case in SCOPED_TRACE, `args` are the tool's arguments, and `out` and `err`
    // must match stdout and stderr exactly.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string out;
        std::string err;
    };
    // "--dsn" is not taken as -dsn, so that option is reported missing. A "-dsn" with no following
    // value yields an empty source name. The unknown-source cases get past loading, so their
    // output is StartedText. With "-trans 0" there is no begin to fail, so the connect error
    // surfaces as a failure of batch 1.
    const Case cases[] = {
        // The usage line, then one line per missing option.
        {"no arguments", {}, e2e::Banner(), e2e::UsageLine() + MissingDsn + MissingFile},
        {"no script", {"-dsn", Dsn}, e2e::Banner(), e2e::UsageLine() + MissingFile},
        {"no data source", {"-file", script}, e2e::Banner(), e2e::UsageLine() + MissingDsn},
        {"two dashes", {"--dsn", Dsn, "-file", script}, e2e::Banner(), e2e::UsageLine() + MissingDsn},
        {"missing file",
         {"-dsn", Dsn, "-file", missing},
         e2e::Banner() + e2e::LoadingText(missing) + "\n",
         "Failed to load script file " + missing + ": Can't open " + missing + " for read: No such file or directory"},
        {"missing file, long path",
         {"-dsn", Dsn, "-file", longMissing},
         e2e::Banner() + "Loading " + longMissing.substr(0, 64) + " ...\n",
         "Failed to load script file " + longMissing + ": Can't open " + longMissing +
             " for read: No such file or directory"},
        {"directory",
         {"-dsn", Dsn, "-file", dir.path()},
         e2e::Banner() + e2e::LoadingText(dir.path()) + "\n",
         "Failed to load script file " + dir.path() + ": Can't open " + dir.path() + " for read: it is a directory"},
        // Nothing runs, not even the batch before the NUL byte; the report
        // names the line.
        {"NUL byte",
         {"-dsn", Dsn, "-file", withNul},
         e2e::Banner() + e2e::LoadingText(withNul) + "\n",
         "Failed to load script file " + withNul + ": " + withNul + " holds a NUL byte on line 4; it is not a text file\n" +
             e2e::PlaceLine(4, withNul)},
        {"empty script",
         {"-dsn", Dsn, "-file", empty},
         e2e::Banner() + e2e::LoadingText(empty) + "\n",
         "No query batches loaded from script file " + empty},
        {"no batch in script",
         {"-dsn", Dsn, "-file", nothing},
         e2e::Banner() + e2e::LoadingText(nothing) + "\n",
         "No query batches loaded from script file " + nothing},
        {"two data sources", {"-dsn", std::string(Dsn) + " " + testdb::FakeOracleDsn, "-file", script},
         e2e::Banner(),
         "Pool initialization failed: the data source name holds a blank, which separates data source names, and "
         "one is used"},
        {"empty data source", {"-file", script, "-dsn"}, e2e::Banner(),
         "Pool initialization failed: the data source name is empty"},
        {"unknown data source",
         {"-dsn", "e2e_no_such_dsn", "-file", script},
         e2e::StartedText(script) + "\n",
         std::string("Failed to begin transaction: ") + notFound},
        {"unknown data source, no transaction",
         {"-dsn", "e2e_no_such_dsn", "-file", script, "-trans", "0"},
         // The batch's progress line is shown before it fails.
         e2e::StartedText(script) + e2e::Eraser() + "\rExecuting batch 1 of 1 (100.00%)\n",
         e2e::FailureReportHead("insert into e2e_t (id) values (1)\n", 1, 1, false) + notFound + "\n\n" +
             e2e::PlaceLine(1, script)},
        {"wrong password",
         {"-dsn", Dsn, "-user", "e2e", "-pass", "wrong", "-file", script},
         e2e::StartedText(script) + "\n",
         "Failed to begin transaction: [Scrivane][TestDriver] Login failed for user 'e2e'."},
    };
    // Rules and the call log are reset before every run, so each run's log checks see only that
    // run's calls.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only user e2e with password secret is accepted, which makes the "wrong password" case
        // fail at login rather than at connect.
        ASSERT_TRUE(testdb::SetRules(Dsn, "login e2e secret\n"));
        ASSERT_TRUE(testdb::ClearCallLog(Dsn));
        const e2e::RunResult result = e2e::Run(c.args);
        EXPECT_EQ(result.exitCode, 255) << Describe(result);
        EXPECT_EQ(result.out, c.out) << Visible(result.out);
        EXPECT_EQ(result.err, c.err) << Visible(result.err);
        // CallLogLines keeps the lines starting with the given prefix. Empty results mean no
        // statement was executed and no commit was sent.
        EXPECT_EQ(testdb::CallLogLines(Dsn, "SQLExecDirect "), std::vector<std::string>{});
        EXPECT_EQ(testdb::CallLogLines(Dsn, "SQLEndTran COMMIT"), std::vector<std::string>{});
    }
}

// A script the user may not read: the load error says so, and nothing runs.
// As root (which reads anything) the tool runs as nobody.
TEST(StartupFailure, UnreadableScriptSaysPermissionDenied) {
    e2e::TempDir dir;
    const std::string script = dir.write("secret.sql", "insert into e2e_t (id) values (1)\ngo\n");
    // Mode 0 denies reading to everyone but root. The directory gets 0755 so that nobody can still
    // reach the file and hits Permission denied on the file itself.
    ASSERT_EQ(chmod(script.c_str(), 0), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::vector<std::string> args = {"-dsn", Dsn, "-file", script};
    ASSERT_TRUE(testdb::ClearCallLog(Dsn));
    e2e::RunResult result;
    // Root ignores file modes, so only a non-root run can show the permission error directly.
    if (geteuid() != 0) {
        result = e2e::Run(args);
    } else {
        // setpriv sets the real and effective user and group to 65534 and drops supplementary
        // groups, then executes the tool with the same arguments appended.
        std::vector<std::string> asNobody = {"--reuid=65534", "--regid=65534", "--clear-groups", e2e::BinaryPath()};
        asNobody.insert(asNobody.end(), args.begin(), args.end());
        e2e::RunOptions options;
        options.terminal = false;
        result = e2e::RunProgram("setpriv", asNobody, options);
        // Shell exit codes 126 and 127 mean the program could not be executed or was not found.
        // Any stderr naming setpriv means setpriv itself failed, so the test is skipped rather
        // than failed.
        if (result.exitCode == 126 || result.exitCode == 127 || result.err.find("setpriv") != std::string::npos) {
            GTEST_SKIP() << "cannot run the tool as nobody here: " << Describe(result);
        }
    }
    EXPECT_EQ(result.exitCode, 255) << Describe(result);
    EXPECT_EQ(result.err, "Failed to load script file " + script + ": Can't open " + script +
                              " for read: Permission denied")
        << Visible(result.err);
    EXPECT_EQ(testdb::CallLogLines(Dsn, "SQLExecDirect "), std::vector<std::string>{});
}

// The connection string carries the user, the password and the program name.
TEST(StartupFailure, ConnectsWithTheGivenLogin) {
    e2e::TempDir dir;
    // The script has no closing "go". The log check further down expects its single batch to run
    // anyway.
    const std::string script = dir.write("one.sql", "insert into e2e_t (id) values (1)\n");
    ASSERT_TRUE(testdb::SetRules(Dsn, "login e2e secret\n"));
    ASSERT_TRUE(testdb::ClearCallLog(Dsn));
    // These credentials match the login rule, so the run must connect and exit with 0.
    const e2e::RunResult result = e2e::Run({"-dsn", Dsn, "-user", "e2e", "-pass", "secret", "-file", script});
    EXPECT_EQ(result.exitCode, 0) << Describe(result);
    const std::vector<std::string> connects = testdb::CallLogLines(Dsn, "SQLDriverConnect ");
    ASSERT_FALSE(connects.empty()) << testdb::CallLog(Dsn);
    // Blanks after the separators are insignificant to a connection string.
    std::string connect = connects.front();
    // Each pass removes the blank after the first "; " found. For example, "DSN=fake_mssql;
    // UID=e2e;" becomes "DSN=fake_mssql;UID=e2e;". A second blank would form "; " again and is
    // removed on the next pass.
    for (size_t at = connect.find("; "); at != std::string::npos; at = connect.find("; ")) connect.erase(at + 1, 1);
    EXPECT_EQ(connect, "SQLDriverConnect DSN=fake_mssql;UID=e2e;PWD=secret;APP=scrivane;");
    // The log writes the statement's trailing line feed as a backslash and an "n", hence the
    // escaped "\\n".
    EXPECT_EQ(testdb::CallLogLines(Dsn, "SQLExecDirect "),
              std::vector<std::string>{"SQLExecDirect insert into e2e_t (id) values (1)\\n"});
}

}  // namespace
