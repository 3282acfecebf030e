// scrivane: runs an SQL script file against an ODBC data source, batch by
// batch, by default inside one transaction.
//
// Standard output carries the banner, the progress line and the success
// line; every error goes to the standard error stream. Exit code 0 when every
// batch ran and the transaction (if any) was committed, -1 otherwise.
#include <cstdio>
#include <exception>
#include <memory>

#include "app/batchreport.h"
#include "app/options.h"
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

// Wipes the console line the progress text stands on; the next text starts
// with "\r" and so at column 0.
void EraseProgress() {
    std::fputs("\r                                                                          ", stdout);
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

struct OptionsRelease {
    void operator()(Dictionary* options) const { Dictionary::destroy(options); }
};

// Runs the batches under the cursor one after another; 0 when all succeeded.
int RunBatches(SqlScript& script, bool useTransaction, bool ddlCommits) {
    const int32_t count = script.batchCount();
    platform::Time64 lastProgress = 0;
    script.setEcho(false);
    script.rewind();
    for (;;) {
        if (platform::InterruptRequested()) {
            std::fputs("\n", stdout);
            std::fflush(stdout);
            std::fprintf(stderr, "Batch execution (%d of %d) canceled.  %s", script.currentNumber(), count,
                         useTransaction ? "ALL changes rolled back" : "");
            if (useTransaction) ReportDdlCommitted(ddlCommits, false);
            return -1;
        }
        // One clock read per batch; the line is redrawn at most once a second.
        const platform::Time64 now = platform::CurrentTime64();
        if (now != lastProgress) {
            EraseProgress();
            std::printf("\rExecuting batch %d of %d (%0.2f%%)", script.currentNumber(), count,
                        static_cast<double>(script.currentNumber()) / count * 100.0);
            std::fflush(stdout);
            lastProgress = now;
        }
        if (script.executeCurrent() != 0) {
            std::fflush(stdout);
            std::fputs("SQL:", stderr);
            WriteReportedSql(stderr, script);
            std::fprintf(stderr, "\nQuery execution failed (batch %d of %d) %s\n\n%s\n\n", script.currentNumber(),
                         count, useTransaction ? "ALL changes rolled back" : "Statement level rollback",
                         script.currentError() != nullptr ? script.currentError() : "");
            WriteBatchPlace(stderr, script);
            if (useTransaction) ReportDdlCommitted(ddlCommits, true);
            return -1;
        }
        if (!script.advance()) return 0;
    }
}

int Run(int argc, char** argv) {
    std::printf("%s version %s  %s\n", ProgramName, ProgramVersion, Notice);

    std::unique_ptr<Dictionary, OptionsRelease> options(ParseCommandLine(argc, argv));
    const RunSettings settings = ResolveSettings(options.get());
    if (!HasRequiredSettings(settings)) {
        std::fflush(stdout);
        std::fputs(UsageLine, stderr);
        return -1;
    }

    platform::ResetInterrupt();
    platform::InstallInterruptHandler();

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
        std::fflush(stdout);
        std::fprintf(stderr, "Pool initialization failed: %s\n", e.what());
        return -1;
    }
    if (pool->addConnections(settings.dataSource, settings.user, settings.password, 0) != 0) {
        std::fflush(stdout);
        std::fputs("Pool initialization failed", stderr);
        return -1;
    }

    int result = 0;
    {
        DbHandle handle(pool.get(), 0, 1000);
        std::unique_ptr<SqlScript> script;
        try {
            script.reset(new SqlScript(handle));
        } catch (const std::exception& e) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s\n", e.what());
            return -1;
        }

        std::printf("Loading %.64s ...", settings.scriptPath);
        std::fflush(stdout);
        if (script->load(settings.scriptPath, "Scrivane") != 0) {
            std::fprintf(stderr, "Failed to load script file %s: %s", settings.scriptPath, script->lastError());
            WriteLoadFailurePlace(stderr, *script, settings.scriptPath);
            result = -1;
        } else if (script->batchCount() == 0) {
            std::fprintf(stderr, "No query batches loaded from script file %s", settings.scriptPath);
            result = -1;
        }

        bool ddlCommits = false;
        if (result == 0) {
            EraseProgress();
            std::printf("\rStarting transaction ...");
            std::fflush(stdout);
            if (settings.useTransaction) {
                if (script->begin() != 0) {
                    std::fprintf(stderr, "Failed to begin transaction: %s", script->lastError());
                    result = -1;
                } else {
                    ddlCommits = handle.commitsDdlImmediately();
                }
            }
        }

        if (result == 0) result = RunBatches(*script, settings.useTransaction, ddlCommits);

        if (result == 0 && settings.useTransaction && script->commit() != 0) {
            std::fflush(stdout);
            std::fprintf(stderr, "Query commit failed.  ALL changes rolled back: %s", script->lastError());
            ReportDdlCommitted(ddlCommits, false);
            result = -1;
        }
        if (result == 0) {
            EraseProgress();
            std::printf("\rAll %d batches successfully committed\n", script->batchCount());
        }
        std::fflush(stdout);
        script.reset();
    }
    pool.reset();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const int result = Run(argc, argv);
    std::fflush(stdout);
    return result;
}
