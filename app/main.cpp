// scrivane: runs an SQL script file against an ODBC data source, batch by
// batch, by default inside one transaction.
//
// Standard output carries the banner, the progress line and the success
// line; every error goes to the standard error stream. Exit code 0 when every
// batch ran and the transaction (if any) was committed, -1 otherwise.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "app/batchreport.h"
#include "app/console.h"
#include "app/options.h"
#include "app/watcher.h"
#include "scrivane/dbpool/handle.h"
#include "scrivane/dbpool/pool.h"
#include "scrivane/platform/interrupt.h"
#include "scrivane/platform/time64.h"
#include "scrivane/script/script.h"

using namespace scrivane;

namespace {

const char* const ProgramName = "Scrivane";
const char* const ProgramVersion = "1.0.0";
const char* const Notice = "runs SQL scripts over ODBC, all or nothing";

// Read when no password option is given, so that it need not show in the
// process list.
const char* const PasswordVariable = "SCRIVANE_PASSWORD";

// A descriptor 0-2 that the caller closed would be the next one the process
// opens: the database socket would then receive the banner. Each closed one
// is opened on /dev/null first. False when that is impossible.
bool OpenClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is taken, which is `fd` itself.
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd) return false;
    }
    return true;
}

// Products that commit DDL immediately leave executed DDL in place whatever
// the rollback does; say so next to every "rolled back" report.
// The reports before it end without a line feed unless `afterLineEnd`.
void ReportDdlCommitted(bool ddlCommits, bool afterLineEnd) {
    if (ddlCommits) {
        if (!afterLineEnd) std::fputs("\n", stderr);
        std::fputs("Note: this data source commits DDL statements immediately, so DDL statements "
                   "already executed, and the changes made before them, were not rolled back.\n",
                   stderr);
    }
}

std::string CancelReport(int32_t number, int32_t count, bool useTransaction) {
    char text[128];
    std::snprintf(text, sizeof text, "Batch execution (%d of %d) canceled.  %s", number, count,
                  useTransaction ? "ALL changes rolled back" : "");
    return text;
}

// Why the pool would not take the data source, in the user's terms.
const char* PoolFailureReason(const char* dataSource) {
    if (dataSource[strspn(dataSource, " \t")] == '\0') return "the data source name is empty";
    if (strpbrk(dataSource, " \t") != nullptr) {
        return "the data source name holds a blank, which separates data source names, and one is used";
    }
    return "the data source could not be registered";
}

// Why `path` cannot be read, for a load that could not open it; empty when
// it now looks readable.
std::string UnreadableReason(const char* path) {
    struct stat status {};
    if (stat(path, &status) != 0) return std::strerror(errno);
    if (S_ISDIR(status.st_mode)) return "it is a directory";
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    close(fd);
    return std::string();
}

void ReportLoadFailure(const char* path, const char* error) {
    std::string text = error;
    if (text.compare(0, 11, "Can't open ") == 0) {
        const std::string reason = UnreadableReason(path);
        if (!reason.empty()) text += ": " + reason;
    }
    std::fprintf(stderr, "Failed to load script file %s: %s", path, text.c_str());
}

struct OptionsRelease {
    void operator()(Dictionary* options) const { Dictionary::destroy(options); }
};

// Runs the batches under the cursor one after another; 0 when all succeeded.
int RunBatches(SqlScript& script, DbHandle& handle, Console& console, InterruptWatcher& watcher,
               bool useTransaction, bool ddlCommits) {
    const int32_t count = script.batchCount();
    script.setEcho(false);
    script.rewind();
    auto reportCancel = [&](int32_t number) {
        console.freshLine();
        std::fputs(CancelReport(number, count, useTransaction).c_str(), stderr);
        if (useTransaction) ReportDdlCommitted(ddlCommits, false);
        return -1;
    };
    for (;;) {
        if (platform::InterruptRequested()) return reportCancel(script.currentNumber());
        // One clock read per batch; the console decides whether to draw.
        console.progress(script.currentNumber(), count, platform::CurrentTime64());
        watcher.executing(handle.cancelHandle());
        const int executed = script.executeCurrent();
        watcher.idle();
        // A batch that the driver was asked to stop ends the run as a
        // cancellation, whatever the driver made of the request.
        const bool canceled = watcher.cancelSent();
        if (executed != 0) {
            if (canceled) return reportCancel(script.currentNumber());
            console.freshLine();
            std::fputs("SQL:", stderr);
            WriteReportedSql(stderr, script);
            std::fprintf(stderr, "\nQuery execution failed (batch %d of %d) %s\n\n%s\n\n", script.currentNumber(),
                         count, useTransaction ? "ALL changes rolled back" : "Statement level rollback",
                         script.currentError() != nullptr ? script.currentError() : "");
            WriteBatchPlace(stderr, script);
            if (useTransaction) ReportDdlCommitted(ddlCommits, true);
            return -1;
        }
        const int32_t finished = script.currentNumber();
        if (!script.advance()) {
            // The last batch finished before the cancel reached it; what it
            // did is still uncommitted inside a transaction, and the user
            // asked to stop.
            if (canceled && useTransaction) return reportCancel(finished);
            return 0;
        }
    }
}

int Run(int argc, char** argv) {
    Console console;
    char banner[160];
    std::snprintf(banner, sizeof banner, "%s version %s  %s\n", ProgramName, ProgramVersion, Notice);
    console.line(banner);

    std::unique_ptr<Dictionary, OptionsRelease> options(ParseCommandLine(argc, argv));
    if (HelpRequested(options.get())) {
        console.line(UsageLine);
        console.line(OptionTable);
        return 0;
    }
    if (VersionRequested(options.get())) return 0;
    RunSettings settings = ResolveSettings(options.get());
    if (!HasRequiredSettings(settings)) {
        std::fputs(UsageLine, stderr);
        std::fputs(MissingSettingsText(settings).c_str(), stderr);
        return -1;
    }
    const char* transactionText = TransactionText(options.get());
    if (transactionText != nullptr && !TransactionWordRecognised(transactionText)) {
        std::fprintf(stderr,
                     "Warning: the transaction option's value \"%s\" is not a true or false word "
                     "(true, yes, on, 1 / false, no, off, 0); running without a single transaction\n",
                     transactionText);
    }
    if (settings.password == nullptr) settings.password = std::getenv(PasswordVariable);

    const SplitSetting split = SplitFromText(settings.split);
    if (split == SplitSetting::Unknown) {
        std::fprintf(stderr, "Unknown -split value '%s': use statements, or batches for go lines only", settings.split);
        return -1;
    }

    platform::ResetInterrupt();
    platform::InstallInterruptHandler();
    // Until the first batch runs nothing has reached the database: an
    // interrupt ends the run at once, even inside a connect that hangs.
    InterruptWatcher watcher;
    watcher.setup("", "Batch execution canceled while connecting.  Nothing was run");

    // Teardown order is the reverse of construction: script (rolls back an
    // open transaction), handle (gives the connection back), pool
    // (disconnects), options.
    std::unique_ptr<DbPool> pool;
    try {
        pool.reset(new DbPool(1, 1, "scrivane"));
        // The script is sent exactly as written and must mean what the
        // server's own settings make of it.
        pool->setStandardStringLiterals(false);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Pool initialization failed: %s\n", e.what());
        return -1;
    }
    if (pool->addConnections(settings.dataSource, settings.user, settings.password, 0) != 0) {
        std::fprintf(stderr, "Pool initialization failed: %s", PoolFailureReason(settings.dataSource));
        return -1;
    }

    int result = 0;
    {
        DbHandle handle(pool.get(), 0, 1000);
        std::unique_ptr<SqlScript> script;
        try {
            script.reset(new SqlScript(handle));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return -1;
        }

        // MySQL reads a backslash in a quoted text as an escape.
        if (split == SplitSetting::Statements) script->setSplitStatements(true, handle.dbmsKind() == DbmsKind::MySql);
        console.loading(settings.scriptPath);
        watcher.setup(console.terminal() ? "\n" : "", "Batch execution canceled while loading the script.  Nothing was run");
        if (script->load(settings.scriptPath, "Scrivane") != 0) {
            console.freshLine();
            ReportLoadFailure(settings.scriptPath, script->lastError());
            WriteLoadFailurePlace(stderr, *script, settings.scriptPath);
            result = -1;
        } else if (script->batchCount() == 0) {
            console.freshLine();
            std::fprintf(stderr, "No query batches loaded from script file %s", settings.scriptPath);
            result = -1;
        }

        bool ddlCommits = false;
        if (result == 0) {
            console.stage("Starting transaction ...");
            watcher.setup(console.terminal() ? "\n" : "",
                          CancelReport(1, script->batchCount(), settings.useTransaction));
            if (settings.useTransaction) {
                if (script->begin() != 0) {
                    console.freshLine();
                    std::fprintf(stderr, "Failed to begin transaction: %s", script->lastError());
                    result = -1;
                } else {
                    ddlCommits = handle.commitsDdlImmediately();
                }
            }
        }
        watcher.idle();

        if (result == 0) result = RunBatches(*script, handle, console, watcher, settings.useTransaction, ddlCommits);

        bool committedDespiteLoss = false;
        if (result == 0 && settings.useTransaction) {
            if (script->commit() != 0) {
                console.freshLine();
                if (handle.commitOutcome() == DbHandle::CommitOutcome::Unknown) {
                    // A lost answer is no rollback: the server may have
                    // committed everything.
                    std::fprintf(stderr,
                                 "Query commit failed.  The connection was lost while committing; the changes may "
                                 "or may not have been applied: %s",
                                 script->lastError());
                } else {
                    std::fprintf(stderr, "Query commit failed.  ALL changes rolled back: %s", script->lastError());
                    ReportDdlCommitted(ddlCommits, false);
                }
                result = -1;
            } else {
                committedDespiteLoss = handle.commitOutcome() == DbHandle::CommitOutcome::LostButCommitted;
            }
        }
        if (result == 0) console.success(script->batchCount());
        if (committedDespiteLoss) {
            const char* lostText = handle.errorText();
            const size_t length = std::strlen(lostText);
            std::fprintf(stderr,
                         "Note: the connection was lost while committing, but a new session found the "
                         "transaction committed: %s%s",
                         lostText, length > 0 && lostText[length - 1] == '\n' ? "" : "\n");
        }
        script.reset();
    }
    pool.reset();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (!OpenClosedStandardDescriptors()) return -1;
    // A reader that went away must not end the run: writes then fail and
    // the console stops writing.
    platform::IgnoreBrokenPipe();
    const int result = Run(argc, argv);
    std::fflush(stdout);
    return result;
}
