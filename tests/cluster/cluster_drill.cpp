// Cluster drill: one pool group over the three nodes of scripts/cluster.sh,
// worker threads doing checkout -> insert -> release while one node is killed
// and started again and another is frozen for a while. Every insert carries
// its own key; afterwards every node is read back with the engine's own client
// and each outcome the library reported is checked against what is there:
//   acknowledged  present exactly once
//   failed        absent (the server refused it)
//   in doubt      the connection failed while the statement was out: present
//                 once or absent, never twice
// It prints the figures (stalls, failures, throughput before, during and after
// the disturbances) and exits 0 only when every check holds.
//
// Usage: cluster_drill CLUSTER_DIR [seconds] [threads] [seed]
// (the environment of CLUSTER_DIR/cluster.env must be sourced).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "scrivane/dbpool/handle.h"
#include "scrivane/dbpool/pool.h"

using namespace scrivane;

namespace {

constexpr int LoginTimeoutSeconds = 5;

using Clock = std::chrono::steady_clock;

enum class Outcome { Acknowledged, Failed, InDoubt };

struct Record {
    long long key;
    Outcome outcome;
    std::string why;  // SQLSTATE, native error and text of a failure
};

std::string Shell(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The rows of `sql` on node n, read with the engine's own client over the
// node's socket, after the node has applied everything the cluster committed.
std::string ReadNode(int n, const std::string& sql) {
    return Shell("mariadb --no-defaults -N -B -u root -S '" + Env(("SCRIVANE_CLUSTER_SOCKET" + std::to_string(n)).c_str()) +
                 "' scrivane -e 'SET SESSION wsrep_sync_wait=1; " + sql + "' 2>&1");
}

bool ConnectionClass(const char* state, int32_t native) {
    return (state[0] == '0' && state[1] == '8') || native == 2013 || native == 2006 || native == 5014;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CLUSTER_DIR [seconds] [threads] [seed]\n", argv[0]);
        return 2;
    }
    const std::string clusterDir = argv[1];
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 40;
    const int threads = argc > 3 ? std::atoi(argv[3]) : 8;
    const unsigned seed = argc > 4 ? static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10))
                                   : static_cast<unsigned>(std::random_device{}());
    const std::string script = Env("SCRIVANE_SOURCE_DIR").empty() ? "scripts/cluster.sh"
                                                                     : Env("SCRIVANE_SOURCE_DIR") + "/scripts/cluster.sh";
    std::printf("cluster drill: %d s, %d threads, seed %u\n", seconds, threads, seed);
    std::mt19937 random(seed);

    const std::string user = Env("SCRIVANE_CLUSTER_USER");
    const std::string password = Env("SCRIVANE_CLUSTER_PASSWORD");
    ReadNode(1, "DROP TABLE IF EXISTS drill_c; CREATE TABLE drill_c (id BIGINT PRIMARY KEY, worker INT)");

    DbPool pool(threads, 1, "scrivane");
    pool.setLoginTimeout(LoginTimeoutSeconds);
    // A frozen node holds a statement it received until it thaws: the reply
    // timeout ends that wait (the insert is then in doubt).
    pool.setReplyTimeout(3);
    for (int i = 0; i < threads; ++i) {
        const std::string node = "scrivane_node" + std::to_string(1 + i % 3);
        if (pool.addConnections(node.c_str(), user.c_str(), password.c_str(), 0) != 0) {
            std::fprintf(stderr, "cannot register %s\n", node.c_str());
            return 1;
        }
    }

    // The disturbances, at moments drawn from the seed: node 2 killed and
    // started again after a few seconds, node 3 frozen for 10-15 s.
    const int killAt = 5 + static_cast<int>(random() % 5);
    const int restartAfter = 3 + static_cast<int>(random() % 4);
    const int freezeDelay = 5 + static_cast<int>(random() % 3);  // after node 2 is back
    const int freezeFor = 10 + static_cast<int>(random() % 6);
    const Clock::time_point start = Clock::now();
    // Workers run until the disturbances are over and a few seconds more
    // (at most `seconds` plus two minutes, should a node not come back).
    const Clock::time_point limit = start + std::chrono::seconds(seconds + 120);
    std::atomic<bool> stop{false};
    std::atomic<bool> workersDone{false};
    std::atomic<long long> disturbedFromMs{-1}, disturbedToMs{-1};
    auto sinceStartMs = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    };

    std::thread disturber([&] {
        auto sleepUntil = [&](int second) {
            while (!stop && Clock::now() < start + std::chrono::seconds(second)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        };
        sleepUntil(killAt);
        disturbedFromMs = sinceStartMs();
        std::printf("t=%.1fs kill node 2\n", disturbedFromMs / 1000.0);
        Shell("bash " + script + " node kill 2 " + clusterDir + " >/dev/null 2>&1");
        sleepUntil(killAt + restartAfter);
        std::printf("t=%.1fs start node 2\n", sinceStartMs() / 1000.0);
        Shell("bash " + script + " node start 2 " + clusterDir + " >/dev/null 2>&1");
        const long long readyMs = sinceStartMs();
        std::printf("t=%.1fs node 2 ready\n", readyMs / 1000.0);
        const int freezeAt = static_cast<int>(readyMs / 1000) + freezeDelay;
        sleepUntil(freezeAt);
        std::printf("t=%.1fs freeze node 3 for %d s\n", sinceStartMs() / 1000.0, freezeFor);
        Shell("bash " + script + " node freeze 3 " + clusterDir);
        sleepUntil(freezeAt + freezeFor);
        Shell("bash " + script + " node thaw 3 " + clusterDir);
        disturbedToMs = sinceStartMs();
        std::printf("t=%.1fs thaw node 3\n", disturbedToMs / 1000.0);
        sleepUntil(std::max(freezeAt + freezeFor + 8, seconds));
        workersDone = true;
    });

    std::mutex recordsLock;
    std::vector<Record> records;
    std::vector<long long> doneAtMs;  // completion time of each acknowledged insert
    std::atomic<long long> longestMs{0};
    std::string longestWhat;  // where the longest took its time; guarded by recordsLock
    std::vector<std::thread> workers;
    for (int w = 0; w < threads; ++w) {
        workers.emplace_back([&, w] {
            std::vector<Record> mine;
            std::vector<long long> times;
            for (long long n = 0; !workersDone && Clock::now() < limit; ++n) {
                const long long key = static_cast<long long>(w) * 100000000LL + n;
                const Clock::time_point begun = Clock::now();
                Outcome outcome;
                std::string why;
                long long checkoutMs = 0;
                {
                    DbHandle h(&pool, 0, 30000);
                    checkoutMs =
                        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun).count();
                    const std::string sql = "INSERT INTO drill_c VALUES (" + std::to_string(key) + ", " +
                                            std::to_string(w) + ")";
                    if (h.execute(sql.c_str())) {
                        outcome = Outcome::Acknowledged;
                    } else if (h.index() >= 0 && ConnectionClass(h.sqlState(), h.nativeError())) {
                        outcome = Outcome::InDoubt;
                    } else {
                        outcome = Outcome::Failed;
                    }
                    if (outcome != Outcome::Acknowledged) {
                        why = h.index() < 0 ? std::string("no connection within the wait")
                                            : std::string(h.sqlState()) + " " + std::to_string(h.nativeError()) + " " +
                                                  h.errorText();
                    }
                }
                const long long took =
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun).count();
                long long seen = longestMs.load();
                while (took > seen && !longestMs.compare_exchange_weak(seen, took)) {
                }
                if (took == longestMs.load()) {
                    std::lock_guard<std::mutex> guard(recordsLock);
                    longestWhat = "checkout " + std::to_string(checkoutMs) + " ms, insert " +
                                  std::to_string(took - checkoutMs) + " ms" + (why.empty() ? "" : ": " + why);
                }
                mine.push_back({key, outcome, why});
                if (outcome == Outcome::Acknowledged) times.push_back(sinceStartMs());
                if (outcome != Outcome::Acknowledged) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            std::lock_guard<std::mutex> guard(recordsLock);
            records.insert(records.end(), mine.begin(), mine.end());
            doneAtMs.insert(doneAtMs.end(), times.begin(), times.end());
        });
    }
    for (std::thread& worker : workers) worker.join();
    stop = true;
    disturber.join();

    // Every node must be back in the cluster before the read-back (a node
    // frozen long enough is evicted and has to rejoin): bounded wait.
    for (int n = 1; n <= 3; ++n) {
        for (int i = 0; i < 240; ++i) {
            if (ReadNode(n, "SHOW STATUS LIKE \"wsrep_ready\"").find("ON") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }
    // Read back from every node; all three must agree.
    std::map<long long, int> present;
    std::string first;
    bool agree = true;
    for (int n = 1; n <= 3; ++n) {
        const std::string rows = ReadNode(n, "SELECT id FROM drill_c ORDER BY id");
        if (n == 1) first = rows;
        else if (rows != first) agree = false;
    }
    for (const char* line = first.c_str(); *line != '\0';) {
        present[std::strtoll(line, nullptr, 10)]++;
        const char* next = std::strchr(line, '\n');
        if (next == nullptr) break;
        line = next + 1;
    }
    long long acknowledged = 0, failed = 0, inDoubt = 0, lost = 0, twice = 0, failedButPresent = 0, doubtPresent = 0;
    for (const Record& r : records) {
        const int count = present.count(r.key) != 0 ? present[r.key] : 0;
        if (count > 1) ++twice;
        switch (r.outcome) {
        case Outcome::Acknowledged:
            ++acknowledged;
            if (count != 1) ++lost;
            break;
        case Outcome::Failed:
            ++failed;
            if (count != 0) {
                ++failedButPresent;
                std::printf("failed but present: key %lld: %s\n", r.key, r.why.c_str());
            }
            break;
        case Outcome::InDoubt:
            ++inDoubt;
            if (count == 1) ++doubtPresent;
            break;
        }
    }
    const long long from = disturbedFromMs.load(), to = disturbedToMs.load();
    long long before = 0, during = 0, after = 0;
    for (long long at : doneAtMs) (at < from ? before : at <= to ? during : after)++;
    const long long total = sinceStartMs();
    auto rate = [](long long count, long long ms) { return ms > 0 ? count * 1000.0 / ms : 0.0; };
    std::printf("inserts: %lld acknowledged, %lld failed, %lld in doubt (%lld of them applied)\n", acknowledged, failed,
                inDoubt, doubtPresent);
    std::map<std::string, int> reasons;
    for (const Record& r : records) {
        if (r.outcome != Outcome::Acknowledged) reasons[(r.outcome == Outcome::Failed ? "failed: " : "in doubt: ") + r.why]++;
    }
    for (const auto& reason : reasons) std::printf("  %5d x %s\n", reason.second, reason.first.c_str());
    std::printf("longest single checkout+insert: %lld ms (%s)\n", longestMs.load(), longestWhat.c_str());
    std::printf("acknowledged per second: before %.0f, during %.0f, after %.0f\n", rate(before, from),
                rate(during, to - from), rate(after, total - to));
    std::printf("nodes agree: %s; rows: %zu\n", agree ? "yes" : "NO", present.size());
    // No thread may be held longer than the cluster takes to change its view
    // (about 6.5 s here: a frozen node is suspected, then evicted) plus one
    // login timeout (a connect to the frozen node that cannot complete).
    constexpr long long StallBoundMs = 6500 + LoginTimeoutSeconds * 1000LL;
    const bool stalled = longestMs.load() > StallBoundMs;
    const bool ok = agree && lost == 0 && twice == 0 && failedButPresent == 0 && acknowledged > 0 && !stalled;
    if (!ok) {
        std::printf("FAILED: %lld acknowledged inserts missing, %lld keys present twice, %lld failed inserts present%s\n",
                    lost, twice, failedButPresent, stalled ? "; a thread was held past the stall bound" : "");
        std::printf("repeat: %s %s %d %d %u\n", argv[0], clusterDir.c_str(), seconds, threads, seed);
    } else {
        std::printf("cluster drill passed\n");
    }
    ReadNode(1, "DROP TABLE IF EXISTS drill_c");
    return ok ? 0 : 1;
}
