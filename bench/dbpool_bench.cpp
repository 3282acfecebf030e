// The connection pool's hot paths on the embedded SQLite driver:
//  - DbHandle::execute of a trivial statement against a bare loop of
//    SQLExecDirect + SQLFreeStmt(SQL_CLOSE) on its own connection (target:
//    ratio <= 1.10, reported as the counter "ratio" of ExecuteRatio);
//  - checkout and release of a connected handle (construct + destroy) with
//    1 and 2 threads, in microseconds per cycle.
// The program writes a private ODBC configuration for the SQLite driver and
// points the driver manager at it, so nothing system-wide is needed.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <time.h>

#include "scrivane/dbpool/handle.h"
#include "bench/sqlitedsn.h"
#include "scrivane/dbpool/pool.h"

using namespace scrivane;

namespace {

const char* const Statement = "SELECT 1";

// Once per process: a temporary directory with odbcinst.ini and odbc.ini
// defining DSN "bench" on a fresh database file.
bool SetupOdbc() {
    static bool ready = [] {
        return benchodbc::DefineSqliteDsn("bench");
    }();
    return ready;
}

bool RunBare(benchodbc::BareConnection& bare) {
    SQLRETURN rc = SQLExecDirect(bare.hstmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(Statement)), SQL_NTS);
    SQLFreeStmt(bare.hstmt, SQL_CLOSE);
    return benchodbc::OdbcOk(rc);
}

void BareExecDirect(benchmark::State& state) {
    if (!SetupOdbc()) return state.SkipWithError("SQLite ODBC driver not installed");
    benchodbc::BareConnection bare("bench");
    if (!bare.ok) return state.SkipWithError("cannot connect to the SQLite DSN");
    for (auto _ : state) {
        if (!RunBare(bare)) return state.SkipWithError("bare execution failed");
    }
}
BENCHMARK(BareExecDirect);

void HandleExecute(benchmark::State& state) {
    if (!SetupOdbc()) return state.SkipWithError("SQLite ODBC driver not installed");
    DbPool pool(1, 1, "bench");
    pool.addConnections("bench", nullptr, nullptr, 0);
    DbHandle h(&pool, 0, 1000);
    if (!h.succeeded()) return state.SkipWithError(h.errorText());
    for (auto _ : state) {
        if (!h.execute(Statement)) return state.SkipWithError(h.errorText());
    }
}
BENCHMARK(HandleExecute);

// Thread CPU time in nanoseconds: the machine may be shared, and wall time
// would charge other processes' load to whichever loop was running.
int64_t ThreadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Both loops interleaved in blocks within one run, so drift of the machine
// hits them alike; "ratio" = handle CPU time / bare CPU time.
void ExecuteRatio(benchmark::State& state) {
    if (!SetupOdbc()) return state.SkipWithError("SQLite ODBC driver not installed");
    benchodbc::BareConnection bare("bench");
    DbPool pool(1, 1, "bench");
    pool.addConnections("bench", nullptr, nullptr, 0);
    DbHandle h(&pool, 0, 1000);
    if (!bare.ok || !h.succeeded()) return state.SkipWithError("cannot connect to the SQLite DSN");
    constexpr int Block = 2000;
    int64_t bareNs = 0, handleNs = 0;
    bool bareFirst = true;
    for (auto _ : state) {
        // The order alternates so neither loop always runs on a warmer cache.
        for (int pass = 0; pass < 2; ++pass) {
            int64_t t0 = ThreadCpuNs();
            if ((pass == 0) == bareFirst) {
                for (int i = 0; i < Block; ++i) RunBare(bare);
                bareNs += ThreadCpuNs() - t0;
            } else {
                for (int i = 0; i < Block; ++i) h.execute(Statement);
                handleNs += ThreadCpuNs() - t0;
            }
        }
        bareFirst = !bareFirst;
    }
    double calls = static_cast<double>(state.iterations()) * Block;
    state.counters["ratio"] = static_cast<double>(handleNs) / static_cast<double>(bareNs);
    state.counters["bare_cpu_us"] = static_cast<double>(bareNs) / 1000.0 / calls;
    state.counters["handle_cpu_us"] = static_cast<double>(handleNs) / 1000.0 / calls;
}
BENCHMARK(ExecuteRatio)->Iterations(100)->Unit(benchmark::kMillisecond);

// One pool per process, one connected connection per benchmark thread.
DbPool* SharedPool() {
    static DbPool* pool = [] {
        auto* p = new DbPool(2, 1, "bench");
        p->addConnections("bench bench", nullptr, nullptr, 0);
        DbHandle a(p, 0, 1000), b(p, 0, 1000);  // connect both once
        return p;
    }();
    return pool;
}

void CheckoutRelease(benchmark::State& state) {
    if (!SetupOdbc()) return state.SkipWithError("SQLite ODBC driver not installed");
    DbPool* pool = SharedPool();
    for (auto _ : state) {
        DbHandle h(pool, 0, 1000);
        if (h.index() < 0) return state.SkipWithError("no connection");
        benchmark::DoNotOptimize(h.index());
    }
}
BENCHMARK(CheckoutRelease)->Threads(1)->Threads(2)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
