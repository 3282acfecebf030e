// Loading a large generated script against `wc -l` on the same file, in one
// run. Targets: load throughput at least 1/8 of `wc -l`, and peak memory of a
// process that loads the file no more than 2x the file size.
//
// The file (SCRIVANE_SCRIPT_BENCH_MB megabytes, default 200) mixes one-line
// batches, 50-line procedure batches, comments, notes, blank lines, `go` and
// `/` separators, `$variables` and the product prefix. A second file holds one
// batch of 64 MB to show that a single large batch loads in linear time.
// Peak memory is read (VmHWM) in a child process started from this program
// with --load-child, so the benchmark's own memory does not count.
// `--generate PATH MB` only writes the mixed script (for profiling).
#include "scrivane/core/dictionary.h"
#include "scrivane/script/script.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace scrivane;

extern char** environ;

namespace {

// The loader never touches the handle; the script only keeps the reference.
DbHandle& UnusedHandle() {
    alignas(64) static unsigned char storage[64];
    return *reinterpret_cast<DbHandle*>(storage);
}

std::string gMixedPath;
std::string gHugePath;
double gBestWcSeconds = 0;
double gBestLoadSeconds = 0;
// CPU time, which a busy machine disturbs less than elapsed time.
double gBestWcCpuSeconds = 0;
double gBestLoadCpuSeconds = 0;
double gBestHashSeconds = 0;
// The same with the checksum taken after the load.
double gBestLoadSumSeconds = 0;
double gBestLoadSumCpuSeconds = 0;

void KeepBest(double& best, double seconds) {
    if (best == 0 || seconds < best) best = seconds;
}

bool WriteAll(FILE* out, const std::string& text) { return std::fwrite(text.data(), 1, text.size(), out) == text.size(); }

// Appends one cycle of the mix (about 4.4 KB): three one-line batches, one
// 50-line procedure, notes, comments and blank lines.
void AppendCycle(std::string& out, long i) {
    const std::string n = std::to_string(i);
    if (i % 4 == 0) out += "-- !Step " + n + ": orders and their totals\n";
    out += "-- refresh customer " + n + "\n\n";
    out += "insert into $schema.orders (id, customer, amount) values (" + n + ", 'customer " + n + "', " + n +
           ".50)\ngo\n";
    out += "update $schema.totals set amount = amount + 1 where customer = " + n + "\n/\n";
    out += "create procedure $schema.report_" + n + " (@from datetime, @to datetime) as\nbegin\n";
    for (int line = 0; line < 46; ++line) {
        if (line % 3 == 0) {
            out += "    select o.id, o.amount from Tarnvik..Orders o where o.customer = '$owner' and o.id > " +
                   std::to_string(line) + "\n";
        } else if (line % 7 == 0) {
            out += "    -- keep the running total in step with the order lines\n";
        } else {
            out += "    update r set r.total = r.total + o.amount from report r join orders o on o.id = r.id\n";
        }
    }
    out += "end\ngo\n\n";
    out += "delete from $schema.staging where batch = " + n + "\ngo\n";
}

bool GenerateMixed(const std::string& path, long megabytes) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    const long target = megabytes << 20;
    long written = 0;
    std::string chunk;
    for (long i = 0; written < target; ++i) {
        AppendCycle(chunk, i);
        if (chunk.size() >= (1u << 20)) {
            if (!WriteAll(out, chunk)) break;
            written += static_cast<long>(chunk.size());
            chunk.clear();
        }
    }
    const bool ok = WriteAll(out, chunk) && std::fclose(out) == 0;
    return ok;
}

bool GenerateHuge(const std::string& path, long megabytes) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    bool ok = WriteAll(out, "-- !one large batch\ninsert into $schema.blob values\n");
    const std::string row = "    (1, 'a row of the one large batch that grows the batch buffer'),\n";
    std::string chunk;
    for (long size = 0; ok && size < (megabytes << 20); size += static_cast<long>(row.size())) {
        chunk += row;
        if (chunk.size() >= (1u << 20)) {
            ok = WriteAll(out, chunk);
            chunk.clear();
        }
    }
    ok = ok && WriteAll(out, chunk + "    (2, 'end')\ngo\n");
    return std::fclose(out) == 0 && ok;
}

// Runs a program to completion with its output discarded; true on exit 0.
// `cpuSeconds` (when given) receives the child's user and system time.
bool Run(const char* const argv[], double* cpuSeconds = nullptr) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) return false;
    if (cpuSeconds != nullptr) {
        *cpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                      usage.ru_stime.tv_usec / 1e6;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int LoadInto(SqlScript& script, const std::string& path) {
    script.setVariable("schema", "dbo");
    script.setVariable("owner", "reporting");
    script.setVariable("deverudud", "proddb");
    return script.load(path.c_str(), "Scrivane");
}

double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_WcLines(benchmark::State& state) {
    const char* argv[] = {"wc", "-l", gMixedPath.c_str(), nullptr};
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        double cpu = 0;
        if (!Run(argv, &cpu)) state.SkipWithError("wc -l failed");
        const double seconds = Seconds(begin);
        state.SetIterationTime(seconds);
        KeepBest(gBestWcSeconds, seconds);
        KeepBest(gBestWcCpuSeconds, cpu);
    }
    struct stat info;
    if (stat(gMixedPath.c_str(), &info) == 0) state.SetBytesProcessed(state.iterations() * info.st_size);
}

// `withChecksum`: the timed part also takes the script's checksum, which is
// summed on its first request.
void LoadBenchmark(benchmark::State& state, const std::string& path, bool withChecksum, double* best,
                   double* bestCpu) {
    for (auto _ : state) {
        SqlScript script(UnusedHandle());
        const auto begin = std::chrono::steady_clock::now();
        const double cpu = CpuSeconds();
        if (LoadInto(script, path) != 0) state.SkipWithError(script.lastError());
        if (withChecksum) benchmark::DoNotOptimize(script.checksum());
        const double seconds = Seconds(begin);
        state.SetIterationTime(seconds);
        if (best != nullptr) KeepBest(*best, seconds);
        if (bestCpu != nullptr) KeepBest(*bestCpu, CpuSeconds() - cpu);
        state.counters["batches"] = script.batchCount();
    }
    struct stat info;
    if (stat(path.c_str(), &info) == 0) state.SetBytesProcessed(state.iterations() * info.st_size);
}

void BM_LoadMixed(benchmark::State& state) {
    LoadBenchmark(state, gMixedPath, false, &gBestLoadSeconds, &gBestLoadCpuSeconds);
}
void BM_LoadMixedAndChecksum(benchmark::State& state) {
    LoadBenchmark(state, gMixedPath, true, &gBestLoadSumSeconds, &gBestLoadSumCpuSeconds);
}
void BM_LoadOneLargeBatch(benchmark::State& state) { LoadBenchmark(state, gHugePath, false, nullptr, nullptr); }

// The checksum on its own: the text hash over every loaded batch, checked
// against the script's own sum.
void BM_ChecksumOfLoadedBatches(benchmark::State& state) {
    SqlScript script(UnusedHandle());
    if (LoadInto(script, gMixedPath) != 0) {
        state.SkipWithError(script.lastError());
        return;
    }
    for (auto _ : state) {
        const double cpu = CpuSeconds();
        uint32_t sum = 0;
        script.rewind();
        do {
            size_t length = 0;
            const char* text = script.currentText(&length);
            sum += TextHash16Bytes(text, length);
        } while (script.advance());
        benchmark::DoNotOptimize(sum);
        KeepBest(gBestHashSeconds, CpuSeconds() - cpu);
        if (sum != script.checksum()) state.SkipWithError("checksum differs");
    }
}

// Child mode: load the file and print the peak resident size before and after, in kB.
long PeakKilobytes() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return -1;
    char line[256];
    long kilobytes = -1;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) kilobytes = std::strtol(line + 6, nullptr, 10);
    }
    std::fclose(status);
    return kilobytes;
}

int LoadChild(const char* path) {
    const long before = PeakKilobytes();
    SqlScript script(UnusedHandle());
    const double cpu = CpuSeconds();
    if (LoadInto(script, path) != 0) {
        std::fprintf(stderr, "load failed: %s\n", script.lastError());
        return 1;
    }
    const double loadCpu = CpuSeconds() - cpu;
    std::printf("%ld %ld %d %u %.3f\n", before, PeakKilobytes(), script.batchCount(), script.checksum(), loadCpu);
    return 0;
}

// Starts this program in child mode; fills the figures or returns false.
bool MeasureChild(const std::string& path, long& before, long& peak, int& batches) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    const char* argv[] = {"/proc/self/exe", "--load-child", path.c_str(), nullptr};
    pid_t child;
    const int spawned = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (spawned != 0) {
        close(pipeEnds[0]);
        return false;
    }
    char text[256] = {};
    size_t got = 0;
    ssize_t count;
    while (got < sizeof text - 1 && (count = read(pipeEnds[0], text + got, sizeof text - 1 - got)) > 0) got += count;
    close(pipeEnds[0]);
    int status = 0;
    unsigned checksum = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
           std::sscanf(text, "%ld %ld %d %u", &before, &peak, &batches, &checksum) == 4;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--load-child") == 0) return LoadChild(argv[2]);
    // For profiling: write the mixed script of the given size and stop.
    if (argc == 4 && std::strcmp(argv[1], "--generate") == 0) return GenerateMixed(argv[2], std::atol(argv[3])) ? 0 : 1;

    long megabytes = 200;
    if (const char* setting = std::getenv("SCRIVANE_SCRIPT_BENCH_MB")) megabytes = std::atol(setting);
    if (megabytes <= 0) megabytes = 200;
    char pattern[] = "/tmp/scrivane-script-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = pattern;
    gMixedPath = dir + "/mixed.sql";
    gHugePath = dir + "/large-batch.sql";
    if (!GenerateMixed(gMixedPath, megabytes) || !GenerateHuge(gHugePath, 64)) {
        std::fprintf(stderr, "could not write the generated scripts in %s\n", dir.c_str());
        return 1;
    }
    {
        // Bring the file into the page cache before anything is timed.
        const char* warm[] = {"wc", "-l", gMixedPath.c_str(), nullptr};
        Run(warm);
    }

    // Several rounds each: the ratio compares the best rounds.
    benchmark::RegisterBenchmark("BM_WcLines", BM_WcLines)
        ->UseManualTime()
        ->Iterations(15)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_LoadMixed", BM_LoadMixed)
        ->UseManualTime()
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_LoadMixedAndChecksum", BM_LoadMixedAndChecksum)
        ->UseManualTime()
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ChecksumOfLoadedBatches", BM_ChecksumOfLoadedBatches)
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_LoadOneLargeBatch", BM_LoadOneLargeBatch)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    struct stat info;
    const double fileMb = stat(gMixedPath.c_str(), &info) == 0 ? info.st_size / 1048576.0 : 0;
    if (gBestWcSeconds > 0 && gBestLoadSeconds > 0) {
        std::printf("mixed script %.1f MB: best wc -l %.3f s, best load %.3f s, load/wc throughput ratio %.3f "
                    "(target >= 0.125)\n",
                    fileMb, gBestWcSeconds, gBestLoadSeconds, gBestWcSeconds / gBestLoadSeconds);
    }
    if (gBestWcSeconds > 0 && gBestLoadSumSeconds > 0) {
        std::printf("load and then checksum(): best %.3f s, ratio %.3f\n", gBestLoadSumSeconds,
                    gBestWcSeconds / gBestLoadSumSeconds);
    }
    if (gBestWcCpuSeconds > 0 && gBestLoadCpuSeconds > 0 && gBestLoadSumCpuSeconds > 0) {
        std::printf("in CPU time: best wc -l %.3f s; load %.3f s, ratio %.3f; load and checksum() %.3f s, ratio "
                    "%.3f; the text hash over every batch alone takes %.3f s\n",
                    gBestWcCpuSeconds, gBestLoadCpuSeconds, gBestWcCpuSeconds / gBestLoadCpuSeconds,
                    gBestLoadSumCpuSeconds, gBestWcCpuSeconds / gBestLoadSumCpuSeconds, gBestHashSeconds);
    }
    long before = 0;
    long peak = 0;
    int batches = 0;
    if (MeasureChild(gMixedPath, before, peak, batches)) {
        std::printf("load in a child: %d batches, peak RSS %.1f MB (%.1f MB before loading), %.2fx the file size "
                    "(target <= 2)\n",
                    batches, peak / 1024.0, before / 1024.0, fileMb > 0 ? peak / 1024.0 / fileMb : 0.0);
    } else {
        std::printf("peak memory could not be measured in a child process\n");
    }
    const std::string remove = "rm -rf '" + dir + "'";
    if (std::system(remove.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
    return 0;
}
