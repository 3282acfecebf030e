// A connection pool with two groups: group 0 holds two connections shared by
// four worker threads, and a third to a data source that cannot be reached
// (as a server that is down would be); group 1 one connection kept for set-up
// and tear-down. Each worker checks a connection out of its group (waiting
// while both working ones are busy; a checkout whose connect to the dead
// source fails goes on to a working one), runs its queries and reads each
// row through typed column bindings.
//
//   pool_threads <dsn> [user] [password]
#include <scrivane/dbpool/handle.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kItems = 8;
constexpr int kWorkers = 4;

// Runs each statement in turn on a connection of `group`; false at the first
// failure, with its reason printed.
bool RunAll(scrivane::DbPool& pool, int group, const std::vector<std::string>& statements) {
    scrivane::DbHandle db(&pool, group, 1000);
    for (const std::string& sql : statements) {
        if (!db.execute(sql.c_str())) {
            std::fprintf(stderr, "%s\n  failed: [%s] %s\n", sql.c_str(), db.sqlState(), db.errorText());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <dsn> [user] [password]\n", argv[0]);
        return 2;
    }
    const char* dsn = argv[1];
    const char* user = argc > 2 ? argv[2] : nullptr;
    const char* password = argc > 3 ? argv[3] : nullptr;

    // Three connections per group at most, two groups. Throws only when its
    // arguments are invalid or memory runs out.
    scrivane::DbPool pool(3, 2, "pool_threads example");
    // Blank-separated: one connection each. The last names no configured
    // data source, so every connect to it fails.
    const std::string group0 = std::string(dsn) + " " + dsn + " pool_threads_unreachable";
    if (pool.addConnections(group0.c_str(), user, password, 0) != 0 ||
        pool.addConnections(dsn, user, password, 1) != 0) {
        std::fprintf(stderr, "could not register %s\n", dsn);
        return 1;
    }

    std::vector<std::string> setup = {"DROP TABLE IF EXISTS example_items",
                                      "CREATE TABLE example_items (id INTEGER, name VARCHAR(40), price FLOAT)"};
    for (int id = 1; id <= kItems; ++id) {
        setup.push_back("INSERT INTO example_items VALUES (" + std::to_string(id) + ", 'item " +
                        std::to_string(id) + "', " + std::to_string(id) + ".25)");
    }
    if (!RunAll(pool, 1, setup)) return 1;

    std::atomic<int> rowsRead{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&pool, &rowsRead, &failures, w] {
            // The handle holds one of the group's two working connections
            // until it goes out of scope; a third and fourth worker wait (at
            // most 5000 ms) until one is given back.
            scrivane::DbHandle db(&pool, 0, 5000);
            for (int id = 1 + w; id <= kItems; id += kWorkers) {
                const std::string sql = "SELECT id, name, price FROM example_items WHERE id = " + std::to_string(id);
                if (!db.execute(sql.c_str()) || db.bindInt("id") != 0 || db.bindText("name") != 0 ||
                    db.bindDouble("price") != 0 || !db.fetch(nullptr)) {
                    std::fprintf(stderr, "worker %d: %s: %s\n", w, sql.c_str(), db.errorText());
                    ++failures;
                    continue;
                }
                std::printf("worker %d on connection %d: id %d, %s, price %.2f\n", w, db.index(),
                            db.getInt("id"), db.getText("name"), db.getDouble("price"));
                if (db.getInt("id") == id && db.getDouble("price") == id + 0.25) ++rowsRead;
            }
        });
    }
    for (std::thread& worker : workers) worker.join();

    if (!RunAll(pool, 1, {"DROP TABLE example_items"})) return 1;
    std::printf("%d of %d rows read as written\n", rowsRead.load(), kItems);
    return failures == 0 && rowsRead == kItems ? 0 : 1;
}
