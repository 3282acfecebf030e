// Reading a large result through the column cache on the embedded SQLite
// driver: 1,000,000 rows of 5 columns (two integers, a double, a short text
// and a 64-bit integer).
//  - ReadRatio: per iteration, one full read with a bare SQLBindCol + SQLFetch
//    loop on its own connection, one with DbHandle's typed binds and by-name
//    getters, and one with the by-number getters (SQLGetData per value).
//    Counters: "by_name_ratio" = by-name CPU time / bare CPU time (target
//    <= 1.25), "by_number_ratio" likewise, the wall-time ratio of the by-name
//    read, and the CPU milliseconds of each read.
// The three reads are interleaved within each iteration so drift of the
// machine hits them alike. The program writes a private ODBC configuration
// for the SQLite driver, so nothing system-wide is needed.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include "scrivane/dbpool/handle.h"
#include "bench/sqlitedsn.h"
#include "scrivane/dbpool/pool.h"

using namespace scrivane;

namespace {

constexpr int Rows = 1000000;
const char* const Select = "SELECT a, b, c, d, e FROM wide";

// Milliseconds of process CPU time and of wall time. The ratios use CPU time:
// the reads are single-threaded and CPU-bound, and on a shared machine the
// wall time mostly measures the other processes.
struct Stamp {
    double cpu;
    double wall;
};
Stamp Now() {
    timespec cpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    auto wall = std::chrono::steady_clock::now().time_since_epoch();
    return {static_cast<double>(cpu.tv_sec) * 1e3 + static_cast<double>(cpu.tv_nsec) / 1e6,
            std::chrono::duration<double, std::milli>(wall).count()};
}

using benchodbc::OdbcOk;

// Once per process: DSN "columns" on a fresh database file holding the table.
bool SetupData() {
    static bool ready = [] {
        if (!benchodbc::DefineSqliteDsn("columns")) return false;
        DbPool pool(1, 1, "bench");
        pool.addConnections("columns", nullptr, nullptr, 0);
        DbHandle h(&pool, 0, 1000);
        return h.execute("CREATE TABLE wide (a INTEGER, b INTEGER, c DOUBLE, d VARCHAR(16), e BIGINT)") &&
               h.execute(("INSERT INTO wide WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s "
                          "WHERE i < " + std::to_string(Rows) +
                          ") SELECT i, -i, i * 0.5, 'row ' || i, i * 4294967296 FROM s")
                             .c_str());
    }();
    return ready;
}

// The whole result through bound buffers; the sum keeps every read alive.
double ReadBare(benchodbc::BareConnection& bare) {
    SQLHSTMT hstmt = bare.hstmt;
    SQLINTEGER a = 0, b = 0;
    double c = 0;
    char d[32] = "";
    SQLBIGINT e = 0;
    SQLLEN ia, ib, ic, id, ie;
    SQLExecDirect(hstmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(Select)), SQL_NTS);
    SQLBindCol(hstmt, 1, SQL_C_LONG, &a, 0, &ia);
    SQLBindCol(hstmt, 2, SQL_C_LONG, &b, 0, &ib);
    SQLBindCol(hstmt, 3, SQL_C_DOUBLE, &c, 0, &ic);
    SQLBindCol(hstmt, 4, SQL_C_CHAR, d, sizeof d, &id);
    SQLBindCol(hstmt, 5, SQL_C_SBIGINT, &e, 0, &ie);
    double sum = 0;
    while (OdbcOk(SQLFetch(hstmt))) sum += a + b + c + d[4] + static_cast<double>(e);
    SQLFreeStmt(hstmt, SQL_CLOSE);
    SQLFreeStmt(hstmt, SQL_UNBIND);
    return sum;
}

double ReadByName(DbHandle& h) {
    if (!h.execute(Select)) return -1;
    if (h.bindInt("a") != 0 || h.bindInt("b") != 0 || h.bindDouble("c") != 0 || h.bindText("d") != 0 ||
        h.bindInt64("e") != 0) {
        return -1;
    }
    double sum = 0;
    SQLRETURN rc;
    while (h.fetch(&rc)) {
        sum += h.getInt("a") + h.getInt("b") + h.getDouble("c") + h.getText("d")[4] +
               static_cast<double>(h.getInt64("e"));
    }
    return sum;
}

double ReadByNumber(DbHandle& h) {
    if (!h.execute(Select)) return -1;
    double sum = 0;
    SQLRETURN rc;
    char d[32];
    while (h.fetch(&rc)) {
        h.getTextAt(4, d, sizeof d);
        sum += h.getIntAt(1) + h.getIntAt(2) + h.getDoubleAt(3) + d[4] + static_cast<double>(h.getInt64At(5));
    }
    return sum;
}

void ReadRatio(benchmark::State& state) {
    if (!SetupData()) return state.SkipWithError("SQLite ODBC driver not installed or table not made");
    benchodbc::BareConnection bare("columns");
    DbPool pool(1, 1, "bench");
    pool.addConnections("columns", nullptr, nullptr, 0);
    DbHandle h(&pool, 0, 1000);
    if (!bare.ok || !h.succeeded()) return state.SkipWithError("cannot connect to the SQLite DSN");
    double bareCpu = 0, nameCpu = 0, numberCpu = 0, bareWall = 0, nameWall = 0;
    for (auto _ : state) {
        Stamp t0 = Now();
        double expected = ReadBare(bare);
        Stamp t1 = Now();
        double byName = ReadByName(h);
        Stamp t2 = Now();
        double byNumber = ReadByNumber(h);
        Stamp t3 = Now();
        if (byName != expected || byNumber != expected) return state.SkipWithError("the reads disagree");
        bareCpu += t1.cpu - t0.cpu;
        nameCpu += t2.cpu - t1.cpu;
        numberCpu += t3.cpu - t2.cpu;
        bareWall += t1.wall - t0.wall;
        nameWall += t2.wall - t1.wall;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["by_name_ratio"] = nameCpu / bareCpu;
    state.counters["by_number_ratio"] = numberCpu / bareCpu;
    state.counters["by_name_wall_ratio"] = nameWall / bareWall;
    state.counters["bare_cpu_ms"] = bareCpu / n;
    state.counters["by_name_cpu_ms"] = nameCpu / n;
    state.counters["by_number_cpu_ms"] = numberCpu / n;
}
BENCHMARK(ReadRatio)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
