// Library drill: many threads share a small pool and insert rows with unique
// keys through every road the library offers (autocommit statements,
// transactions, data sent at execution), while the driving script
// (libdrill.py) disturbs the server. The program records, per key, what the
// library said:
//
//   A <key>   acknowledged: the statement (or the commit of its transaction)
//             succeeded, so the row must be there exactly once
//   F <key>   failed: the library reported a failure that leaves nothing
//             behind, so the row must not be there
//   D <key>   in doubt: the failure broke the connection while or after the
//             text was sent (or the commit's answer was lost), so the row may
//             be there once or not at all, never twice
//
// each followed by the road ('s' autocommit statement, 't' transaction, 'd'
// data at execution), the connection index and the failure's SQLSTATE ("-"
// on success); then "E <text>" for each fault the program saw itself and
// "X <road> <SQLSTATE> <text>" for the first error of each road and state.
//
// A sampler thread checks that no thread waits for a checkout while a
// connection of the group is free: a slot seen free (enabled, not held back
// after a failed connect) for longer than --free-bound-ms while some thread
// is still waiting is a fault. Most of the time the threads come back for a
// connection at once, which would hide a waiter left asleep (another thread
// takes the free slot), so every cycle of the workload ends in a burst
// window: each thread makes one checkout, holds its connection to a common
// instant and keeps away until the window ends. Half of them wait, the
// holders release together, and a waiter that misses its wake leaves a
// connection free for the rest of the window.
//
//   libdrill --dsn DSN [--user U --password P] --seed N --ms DURATION
//            [--threads 16] [--connections 8] [--violation SQL]
//            [--connect-statement SQL] [--free-bound-ms 200] --out FILE
//
// --violation is a statement with %k for the key that runs but makes the
// commit fail (a deferred constraint); some transactions carry it.
// Standard output: "started" when the workload begins, "finished" when every
// worker has stopped, then a summary line. Exit 0 when the program itself saw
// nothing wrong (the rows are checked by the caller), 1 on a fault, 2 on bad
// arguments or when the pool cannot be set up.
#include <scrivane/dbpool/handle.h>
#include <scrivane/dbpool/pool.h>
#include <scrivane/platform/clock.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using scrivane::DbHandle;
using scrivane::DbPool;

struct Options {
    std::string dsn, user, password, violation, connectStatement, out;
    uint64_t seed = 1;
    int durationMs = 2000;
    int threads = 16;
    int connections = 8;
    int freeBoundMs = 200;
    int checkoutWaitMs = 10000;
};

// One outcome per key; written by its worker only, read after the join.
struct Outcome {
    int64_t key;
    char status;  // 'A', 'F' or 'D'
    char road;    // 's' autocommit statement, 't' transaction, 'd' data at execution
    int32_t index;  // connection used
    std::string state;  // SQLSTATE of a failure, empty on success
};

// Per worker: whether it is inside a checkout, and its thread id, so the
// sampler can tell a thread still waiting from one that already holds a slot
// (and is connecting on it).
struct WorkerState {
    std::atomic<bool> checkingOut{false};
    std::atomic<std::thread::id> id{};
};

struct Shared {
    std::mutex faultsLock;
    std::vector<std::string> faults;  // guarded by faultsLock
    std::atomic<int64_t> timeouts{0};
    std::atomic<int64_t> checkouts{0};
    // First error text seen for each road and SQLSTATE; guarded by faultsLock.
    std::vector<std::string> firstErrors;

    void noteError(char road, const DbHandle& db) {
        const std::string tag = std::string(1, road) + " " + db.sqlState() + " ";
        std::lock_guard<std::mutex> hold(faultsLock);
        for (const std::string& e : firstErrors) {
            if (e.compare(0, tag.size(), tag) == 0) return;
        }
        std::string text = db.errorText();
        for (char& ch : text) {
            if (ch == '\n' || ch == '\r') ch = ' ';
        }
        firstErrors.push_back(tag + text);
    }

    void fault(const std::string& text) {
        std::lock_guard<std::mutex> hold(faultsLock);
        faults.push_back(text);
    }
};

int64_t MsSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// True when the connection at `position` of group 0 is free and may be
// handed out: enabled, and not held back after a failed connect (a waiter
// rightly waits for a healthy connection then).
bool Offerable(DbPool& pool, int32_t position) {
    const int32_t index = pool.slotIndex(0, position);
    scrivane::DbSlot* slot = pool.slotAt(index);
    const scrivane::DbConnection* c = pool.connectionAt(index);
    return slot != nullptr && slot->busy.load() == 0 && slot->enabled.load() == 1 &&
           (c == nullptr || c->retryAfterMs.load() <= scrivane::platform::TickMilliseconds());
}

bool AnySlotFree(DbPool& pool, std::string* which) {
    for (int32_t p = 0; p < pool.maxConnections; ++p) {
        if (Offerable(pool, p)) {
            if (which != nullptr) *which = std::to_string(p);
            return true;
        }
    }
    return false;
}

// Watches for a thread waiting while a slot is free. Samples every 2 ms; a
// gap longer than 50 ms between samples (the sampler itself not scheduled)
// restarts every measurement, so only continuously observed freedom counts.
void Sampler(DbPool& pool, std::vector<WorkerState>& workers, std::atomic<bool>& stop, Shared& shared,
             const Options& opt, std::atomic<int64_t>& worstFreeMs) {
    const int32_t n = pool.maxConnections;
    std::vector<Clock::time_point> freeSince(n);
    std::vector<bool> tracking(n, false);
    Clock::time_point last = Clock::now();
    bool reported = false;
    while (!stop.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        Clock::time_point now = Clock::now();
        const bool gap = now - last > std::chrono::milliseconds(50);
        last = now;
        std::vector<std::thread::id> holders;
        for (int32_t p = 0; p < n; ++p) {
            scrivane::DbSlot* slot = pool.slotAt(pool.slotIndex(0, p));
            if (slot != nullptr && slot->busy.load() != 0) holders.push_back(slot->holder.load());
        }
        int waiting = 0;
        for (WorkerState& w : workers) {
            if (!w.checkingOut.load()) continue;
            bool holds = false;
            for (const std::thread::id& h : holders) holds = holds || h == w.id.load();
            if (!holds) ++waiting;
        }
        for (int32_t p = 0; p < n; ++p) {
            const bool free = Offerable(pool, p);
            if (gap || waiting == 0 || !free) {
                tracking[p] = false;
                continue;
            }
            if (!tracking[p]) {
                tracking[p] = true;
                freeSince[p] = now;
                continue;
            }
            const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - freeSince[p]).count();
            if (ms > worstFreeMs.load()) worstFreeMs = ms;
            if (ms > opt.freeBoundMs && !reported) {
                reported = true;
                shared.fault("connection " + std::to_string(p) + " stayed free for " + std::to_string(ms) +
                             " ms while " + std::to_string(waiting) + " thread(s) waited for a checkout");
            }
        }
    }
}

std::string Replace(const std::string& text, const std::string& what, const std::string& with) {
    std::string out = text;
    for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + with.size())) {
        out.replace(at, what.size(), with);
    }
    return out;
}

std::string InsertText(int64_t key) {
    return "insert into libdrill_rows (k, v) values (" + std::to_string(key) + ", 'x')";
}

// A failure that broke the connection may have happened after the server
// ran the text: its effect is unknown.
char FailureStatus(const DbHandle& db) {
    const scrivane::DbConnection* c = db.connection();
    return c != nullptr && c->broken == -1 ? 'D' : 'F';
}

// The workload's cycle: the steady part, then the burst window.
constexpr int SteadyMs = 300;
constexpr int BurstMs = 400;
constexpr int HoldMs = 60;  // burst checkouts keep their connections until this far into the window
constexpr int WaiterHoldMs = 340;  // and those that waited for them, until this far

// Start of the burst window the moment lies in, or the epoch when it lies in
// the steady part.
Clock::time_point BurstWindowStart(Clock::time_point start, Clock::time_point now) {
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
    const int64_t into = ms % (SteadyMs + BurstMs);
    if (into < SteadyMs) return Clock::time_point();
    return now - std::chrono::milliseconds(into - SteadyMs);
}

void Worker(int number, DbPool& pool, WorkerState& state, Shared& shared, const Options& opt,
            Clock::time_point start, Clock::time_point deadline, std::vector<Outcome>& outcomes) {
    state.id = std::this_thread::get_id();
    std::mt19937_64 rng(opt.seed * 1000003ULL + static_cast<uint64_t>(number));
    int64_t sequence = 0;
    auto nextKey = [&] { return static_cast<int64_t>(number + 1) * 10000000LL + ++sequence; };
    while (Clock::now() < deadline) {
        const Clock::time_point burst = BurstWindowStart(start, Clock::now());
        const int road = static_cast<int>(rng() % 10);
        state.checkingOut = true;
        const Clock::time_point t0 = Clock::now();
        DbHandle db(&pool, 0, opt.checkoutWaitMs);
        state.checkingOut = false;
        const bool waitedForRelease = burst != Clock::time_point() &&
                                      Clock::now() >= burst + std::chrono::milliseconds(HoldMs);
        ++shared.checkouts;
        if (db.index() == scrivane::DbNoConnection) {
            ++shared.timeouts;
            std::string which;
            if (AnySlotFree(pool, &which)) {
                shared.fault("checkout gave up after " + std::to_string(MsSince(t0)) + " ms while connection " +
                             which + " was free");
            }
            continue;
        }
        if (road < 4) {
            // Autocommit statement.
            const int64_t key = nextKey();
            const bool ok = db.execute(InsertText(key).c_str());
            if (!ok) shared.noteError('s', db);
            outcomes.push_back({key, ok ? 'A' : FailureStatus(db), 's', db.index(), ok ? "" : db.sqlState()});
        } else if (road < 7) {
            // A transaction of one to three rows; one in four also breaks a
            // deferred constraint so that its commit fails.
            if (db.beginTransaction() != 0) continue;  // nothing sent for any key
            const int rows = 1 + static_cast<int>(rng() % 3);
            const bool violate = !opt.violation.empty() && rng() % 4 == 0;
            std::vector<int64_t> keys;
            bool ok = true;
            for (int r = 0; r < rows && ok; ++r) {
                keys.push_back(nextKey());
                ok = db.execute(InsertText(keys.back()).c_str());
            }
            if (ok && violate) ok = db.execute(Replace(opt.violation, "%k", std::to_string(keys[0])).c_str());
            char status = 'F';
            std::string failState;
            if (!ok) {
                shared.noteError('t', db);
                failState = db.sqlState();
                // Nothing of an unfinished transaction is ever committed.
                db.rollback();
            } else if (db.commit() == 0) {
                status = 'A';
                if (violate) {
                    shared.fault("the commit of a transaction that broke a deferred constraint succeeded (key " +
                                 std::to_string(keys[0]) + ")");
                }
            } else {
                shared.noteError('c', db);
                failState = db.sqlState();
                if (db.commitOutcome() == DbHandle::CommitOutcome::Unknown) status = 'D';
            }
            for (int64_t key : keys) outcomes.push_back({key, status, 't', db.index(), failState});
        } else {
            // The value travels as data at execution.
            const int64_t key = nextKey();
            const std::string value = "data-" + std::to_string(key) + std::string(rng() % 40, 'd');
            const std::string sql = "insert into libdrill_rows (k, b) values (" + std::to_string(key) + ", ?)";
            const bool ok = db.executeWithData(sql.c_str(), value.data(), static_cast<SQLLEN>(value.size()));
            if (!ok) shared.noteError('d', db);
            outcomes.push_back({key, ok ? 'A' : FailureStatus(db), 'd', db.index(), ok ? "" : db.sqlState()});
        }
        // A thread whose connection broke pauses briefly, as a client would,
        // instead of spinning on a server that is away.
        const scrivane::DbConnection* c = db.connection();
        if (c != nullptr && c->broken == -1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (burst != Clock::time_point()) {
            // The first holders of the window give their connections back at
            // one instant, so the waiters' wakes come in a burst. The waiters
            // keep what they got until late in the window: no release of
            // theirs wakes a waiter that missed its wake, which then leaves a
            // connection free for longer than the bound.
            std::this_thread::sleep_until(burst + std::chrono::milliseconds(waitedForRelease ? WaiterHoldMs : HoldMs));
            db.release();
            std::this_thread::sleep_until(burst + std::chrono::milliseconds(BurstMs));
        }
    }
}

bool ParseOptions(int argc, char** argv, Options* opt) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        if (name == "--dsn") opt->dsn = value;
        else if (name == "--user") opt->user = value;
        else if (name == "--password") opt->password = value;
        else if (name == "--violation") opt->violation = value;
        else if (name == "--connect-statement") opt->connectStatement = value;
        else if (name == "--out") opt->out = value;
        else if (name == "--seed") opt->seed = std::strtoull(value, nullptr, 10);
        else if (name == "--ms") opt->durationMs = std::atoi(value);
        else if (name == "--threads") opt->threads = std::atoi(value);
        else if (name == "--connections") opt->connections = std::atoi(value);
        else if (name == "--free-bound-ms") opt->freeBoundMs = std::atoi(value);
        else return false;
    }
    return !opt->dsn.empty() && !opt->out.empty() && opt->threads > 0 && opt->connections > 0 &&
           opt->durationMs > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!ParseOptions(argc, argv, &opt)) {
        std::fprintf(stderr,
                     "usage: %s --dsn DSN [--user U --password P] --seed N --ms DURATION [--threads N]\n"
                     "       [--connections N] [--violation SQL] [--connect-statement SQL] [--free-bound-ms N]\n"
                     "       --out FILE\n",
                     argv[0]);
        return 2;
    }
    std::unique_ptr<DbPool> pool;
    try {
        pool.reset(new DbPool(opt.connections, 1, "libdrill"));
    } catch (const scrivane::DbPoolError& e) {
        std::fprintf(stderr, "libdrill: %s\n", e.what());
        return 2;
    }
    // Short connects: a restarting server should fail a connect quickly, not
    // hold a thread for the default 15 s.
    pool->setLoginTimeout(5);
    if (!opt.connectStatement.empty() && pool->setConnectStatement(opt.connectStatement.c_str()) != 0) return 2;
    std::string dsns;
    for (int i = 0; i < opt.connections; ++i) dsns += (i ? " " : "") + opt.dsn;
    const char* user = opt.user.empty() ? nullptr : opt.user.c_str();
    const char* password = opt.password.empty() ? nullptr : opt.password.c_str();
    if (pool->addConnections(dsns.c_str(), user, password, 0) != 0) {
        std::fprintf(stderr, "libdrill: could not register %s\n", opt.dsn.c_str());
        return 2;
    }
    {
        // Every connection opened before the workload: a disturbance aimed at
        // the run then finds sessions to end.
        std::vector<std::unique_ptr<DbHandle>> warm;
        for (int i = 0; i < opt.connections; ++i) {
            warm.emplace_back(new DbHandle(pool.get(), 0, 5000));
            if (!warm.back()->ensureConnection()) {
                std::fprintf(stderr, "libdrill: cannot connect to %s: %s\n", opt.dsn.c_str(),
                             warm.back()->errorText());
                return 2;
            }
        }
    }

    Shared shared;
    std::vector<WorkerState> states(opt.threads);
    std::vector<std::vector<Outcome>> outcomes(opt.threads);
    std::atomic<bool> stopSampler{false};
    std::atomic<int64_t> worstFreeMs{0};
    std::thread sampler(Sampler, std::ref(*pool), std::ref(states), std::ref(stopSampler), std::ref(shared),
                        std::cref(opt), std::ref(worstFreeMs));
    std::printf("started\n");
    std::fflush(stdout);
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + std::chrono::milliseconds(opt.durationMs);
    std::vector<std::thread> workers;
    for (int t = 0; t < opt.threads; ++t) {
        workers.emplace_back(Worker, t, std::ref(*pool), std::ref(states[t]), std::ref(shared), std::cref(opt),
                             start, deadline, std::ref(outcomes[t]));
    }
    for (std::thread& w : workers) w.join();
    stopSampler = true;
    sampler.join();
    std::printf("finished\n");
    std::fflush(stdout);
    pool->destroy();

    FILE* out = std::fopen(opt.out.c_str(), "w");
    if (out == nullptr) {
        std::perror(opt.out.c_str());
        return 2;
    }
    int64_t counts[3] = {0, 0, 0};
    for (const std::vector<Outcome>& list : outcomes) {
        for (const Outcome& o : list) {
            std::fprintf(out, "%c %lld %c %d %s\n", o.status, static_cast<long long>(o.key), o.road, o.index,
                         o.state.empty() ? "-" : o.state.c_str());
            ++counts[o.status == 'A' ? 0 : o.status == 'F' ? 1 : 2];
        }
    }
    for (const std::string& f : shared.faults) std::fprintf(out, "E %s\n", f.c_str());
    for (const std::string& e : shared.firstErrors) std::fprintf(out, "X %s\n", e.c_str());
    const bool closed = std::fclose(out) == 0;
    std::printf("acknowledged=%lld failed=%lld in_doubt=%lld checkouts=%lld timeouts=%lld worst_free_ms=%lld "
                "faults=%zu\n",
                static_cast<long long>(counts[0]), static_cast<long long>(counts[1]),
                static_cast<long long>(counts[2]), static_cast<long long>(shared.checkouts.load()),
                static_cast<long long>(shared.timeouts.load()), static_cast<long long>(worstFreeMs.load()),
                shared.faults.size());
    return closed && shared.faults.empty() ? 0 : 1;
}
