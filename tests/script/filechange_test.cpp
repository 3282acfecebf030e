// Batches are sent from the mapped script file: what runs must be what was
// loaded. Every way the file can change under a run is met before the
// changed text reaches the driver, whose call log shows what was sent.
#include "scrivane/dbpool/handle.h"
#include "scrivane/dbpool/pool.h"
#include "scrivane/script/script.h"
#include "scrivane/script/scriptfile.h"
#include "tests/dbpool/fakedsn.h"
#include "tests/script/scriptfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace scrivane;

namespace {

class ScriptFileChange : public FakeDsnTest {
protected:
    // A fresh fake data source, a handle checked out on it, and a directory
    // for the script.
    struct Setup {
        std::string dsn = NewDsn("Fake DBMS");
        std::unique_ptr<DbPool> pool = PoolOn(dsn);
        DbHandle handle{pool.get(), 0, 1000};
        TempDir dir;
    };
};

// Rewrites `path` in place (same inode) with `bytes`.
void Overwrite(const std::string& path, const std::string& bytes, off_t at) {
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

TEST_F(ScriptFileChange, ChangedBatchIsNeverSent) {
    // Mapped whole, and a window at a time (the batches in the second window).
    for (size_t window : {size_t{0}, size_t{4096}}) {
        SCOPED_TRACE("window " + std::to_string(window));
        const std::string head = window != 0 ? "-- " + std::string(5000, 'c') + "\n" : "";
        const std::string second = "update t set a = 2\n";
        const std::string text = head + "select 1\ngo\n" + second + "go\nselect 3\n";
        const off_t secondAt = static_cast<off_t>((head + "select 1\ngo\n").size());
        struct Case {
            const char* what;
            std::function<void(const std::string&)> change;
            bool runs;  // the second batch still runs as loaded
        };
        const Case cases[] = {
            {"truncated", [](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), 4), 0); }, false},
            {"extended", [](const std::string& path) { Overwrite(path, "\nselect 4\n", 10000); }, false},
            // Same size, and the modification time put back: only the batch's own
            // bytes tell.
            {"rewritten in place, time kept",
             [&](const std::string& path) {
                 struct stat before;
                 ASSERT_EQ(stat(path.c_str(), &before), 0);
                 Overwrite(path, "delete from t     \n", secondAt);
                 const struct timespec times[2] = {before.st_atim, before.st_mtim};
                 ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
             },
             false},
            // A new file under the same name is not the file that was loaded.
            {"replaced by rename",
             [&](const std::string& path) {
                 const std::string other = path + ".new";
                 FILE* out = std::fopen(other.c_str(), "wb");
                 ASSERT_NE(out, nullptr);
                 std::fputs("delete from t\n", out);
                 std::fclose(out);
                 ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
             },
             true},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            Setup run;
            const std::string path = run.dir.write("run.sql", text);
            SqlScript script(run.handle);
            script.setMapWindow(window);
            script.setFileCheckInterval(0);  // the file's size and time before every batch
            ASSERT_EQ(script.load(path.c_str(), nullptr), 0) << script.lastError();
            script.setEcho(false);
            script.rewind();
            ASSERT_EQ(script.executeCurrent(), 0) << script.currentError();
            c.change(path);
            ASSERT_TRUE(script.advance());
            const std::vector<std::string> sentBefore = testdb::CallLogLines(run.dsn, "SQLExecDirect");
            if (c.runs) {
                EXPECT_EQ(script.executeCurrent(), 0) << script.currentError();
                EXPECT_EQ(testdb::CallLogLines(run.dsn, "SQLExecDirect").back(), "SQLExecDirect update t set a = 2\\n");
                continue;
            }
            EXPECT_EQ(script.executeCurrent(), -1);
            EXPECT_EQ(script.currentStatus(), -1);
            ASSERT_NE(script.currentError(), nullptr);
            EXPECT_EQ(std::string(script.currentError()), path + " changed after it was loaded; batch 2 was not executed");
            EXPECT_EQ(testdb::CallLogLines(run.dsn, "SQLExecDirect"), sentBefore) << "nothing more was sent";
            // Nothing of the changed file is shown as the batch text either.
            EXPECT_STREQ(script.currentSql(), "");
            // The third batch is refused too: the file stays changed.
            ASSERT_TRUE(script.advance());
            EXPECT_EQ(script.executeCurrent(), -1);
        }
    }
}

// Batches sent within the check interval of each other share one reading of
// the file's size and time; the last batch always reads them. A change that
// leaves the batches' bytes alone lets the next batch run (its loaded text),
// never the last one, so the run fails before it could commit.
TEST_F(ScriptFileChange, AChangeBesideTheBatchesIsMetAtTheLastBatchAtTheLatest) {
    Setup run;
    const std::string path = run.dir.write("run.sql", "select 1\ngo\nselect 2\ngo\nselect 3\n");
    SqlScript script(run.handle);
    script.setFileCheckInterval(60000);
    ASSERT_EQ(script.load(path.c_str(), nullptr), 0) << script.lastError();
    script.setEcho(false);
    script.rewind();
    ASSERT_EQ(script.executeCurrent(), 0) << script.currentError();
    Overwrite(path, "\nselect 4\n", 10000);  // extended: every batch's bytes as loaded
    ASSERT_TRUE(script.advance());
    EXPECT_EQ(script.executeCurrent(), 0) << script.currentError();
    EXPECT_EQ(testdb::CallLogLines(run.dsn, "SQLExecDirect").back(), "SQLExecDirect select 2\\n");
    const std::vector<std::string> sentBefore = testdb::CallLogLines(run.dsn, "SQLExecDirect");
    ASSERT_TRUE(script.advance());
    EXPECT_EQ(script.executeCurrent(), -1);
    ASSERT_NE(script.currentError(), nullptr);
    EXPECT_EQ(std::string(script.currentError()), path + " changed after it was loaded; batch 3 was not executed");
    EXPECT_EQ(testdb::CallLogLines(run.dsn, "SQLExecDirect"), sentBefore);
}

// A read of a page the file no longer backs (as a driver reading the text
// would make after a truncation) sees zeros instead of killing the process,
// and the file reads as changed.
TEST(ScriptFileGuard, ReadAfterTruncationSeesZerosAndReportsTheChange) {
    TempDir dir;
    const std::string path = dir.write("big.sql", std::string(3 * 4096, 'x'));
    script::ScriptFile file;
    ASSERT_EQ(file.open(path.c_str()), 0);
    EXPECT_TRUE(file.unchanged());
    EXPECT_EQ(file.data()[2 * 4096], 'x');
    ASSERT_EQ(truncate(path.c_str(), 0), 0);
    volatile const char* lost = file.data() + 2 * 4096 + 10;
    EXPECT_EQ(*lost, '\0');
    EXPECT_FALSE(file.unchanged());
}

// A file mapped a window at a time: a page lost to a truncation reads as
// zeros in whichever window meets it, and the file stays changed after that
// window has been unmapped.
TEST(ScriptFileGuard, WindowedFileRemembersAFaultAfterItsWindowMoved) {
    TempDir dir;
    const std::string path = dir.write("windows.sql", std::string(4 * 4096, 'x'));
    script::ScriptFile file;
    file.setWindowSize(4096);
    ASSERT_EQ(file.open(path.c_str()), 0);
    EXPECT_FALSE(file.whole());
    EXPECT_EQ(file.data(), nullptr);
    const char* third = file.view(2 * 4096, 10);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third[9], 'x');
    EXPECT_EQ(file.view(4 * 4096 - 1, 2), nullptr);  // outside the file
    ASSERT_EQ(truncate(path.c_str(), 4096), 0);
    volatile const char* lost = file.view(3 * 4096, 10);
    ASSERT_NE(lost, nullptr);
    EXPECT_EQ(lost[5], '\0');
    EXPECT_TRUE(file.faulted());
    ASSERT_NE(file.view(0, 10), nullptr);  // the faulted window is unmapped
    EXPECT_TRUE(file.faulted());
    EXPECT_FALSE(file.unchanged());
}

// CR LF batches are read as LF where they run; plain ones go as they stand.
TEST_F(ScriptFileChange, TranslatedAndSubstitutedBatchesAreSentAsLoaded) {
    Setup run;
    const std::string path = run.dir.write("mixed.sql", "select 1\r\nfrom t\r\ngo\r\nselect $v\ngo\nselect 3");
    SqlScript script(run.handle);
    ASSERT_EQ(script.setVariable("v", "42"), 0);
    ASSERT_EQ(script.load(path.c_str(), nullptr), 0) << script.lastError();
    EXPECT_EQ(script.runAll(false), 0) << script.lastError();
    EXPECT_EQ(testdb::CallLogLines(run.dsn, "SQLExecDirect"),
              (std::vector<std::string>{"SQLExecDirect select 1\\nfrom t\\n", "SQLExecDirect select 42\\n",
                                        "SQLExecDirect select 3"}));
}

}  // namespace
