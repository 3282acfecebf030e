// Runs SQL scripts through the script library with the caller driving the
// batches: one transaction, progress printed before each batch, the first
// failure reported and everything rolled back.
//
//   run_script <dsn> [user] [password]
#include <scrivane/dbpool/handle.h>
#include <scrivane/script/script.h>

#include <cstdio>
#include <cstring>

namespace {

// Two scripts in memory; load() reads the same format from a file. "go" lines
// separate batches, "-- !" lines annotate the next batch, $amount is a
// script variable.
const char kSetup[] =
    "-- ! the table\n"
    "CREATE TABLE example_orders (id INTEGER, amount INTEGER)\n"
    "go\n"
    "INSERT INTO example_orders VALUES (1, $amount)\n"
    "go\n"
    "INSERT INTO example_orders VALUES (2, $amount + 5)\n"
    "go\n";
const char kFailing[] =
    "INSERT INTO example_orders VALUES (3, 30)\n"
    "go\n"
    "INSERT INTO example_missing_table VALUES (1)\n"
    "go\n"
    "INSERT INTO example_orders VALUES (4, 40)\n"
    "go\n";

// Loads `text` and executes its batches in one transaction. 0 when every batch
// ran and the transaction was committed; -1 after a rollback.
int RunScript(scrivane::DbHandle& db, const char* name, const char* text) {
    scrivane::SqlScript script(db);  // throws only when memory runs out
    script.setEcho(false);           // the caller prints its own progress
    script.setVariable("amount", 10);
    if (script.loadBuffer(text, std::strlen(text), name, name) != 0) {
        std::fprintf(stderr, "%s: %s\n", name, script.lastError());
        return -1;
    }
    if (script.begin() != 0) {
        std::fprintf(stderr, "%s: cannot begin the transaction: %s\n", name, script.lastError());
        return -1;
    }
    const int32_t count = script.batchCount();
    script.rewind();
    for (bool more = count > 0; more; more = script.advance()) {
        std::printf("%s: batch %d of %d (%.0f%% done)\n", name, script.currentNumber(), count,
                    100.0 * (script.currentNumber() - 1) / count);
        // A note keeps the line end of its last line.
        if (script.currentNote() != nullptr) std::printf("  note:%s", script.currentNote());
        if (script.executeCurrent() != 0) {
            std::fprintf(stderr, "%s: batch %d failed:\n%s\n%s\n", name, script.currentNumber(), script.currentSql(),
                         script.currentError());
            script.rollback();
            std::fprintf(stderr, "%s: all changes rolled back\n", name);
            return -1;
        }
    }
    if (script.commit() != 0) {
        std::fprintf(stderr, "%s: commit failed: %s\n", name, script.lastError());
        return -1;
    }
    std::printf("%s: all %d batches committed\n", name, count);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <dsn> [user] [password]\n", argv[0]);
        return 2;
    }
    scrivane::DbPool pool(1, 1, "run_script example");
    if (pool.addConnections(argv[1], argc > 2 ? argv[2] : nullptr, argc > 3 ? argv[3] : nullptr, 0) != 0) return 1;
    scrivane::DbHandle db(&pool, 0, 1000);
    if (!db.execute("DROP TABLE IF EXISTS example_orders")) {
        std::fprintf(stderr, "%s\n", db.errorText());
        return 1;
    }

    if (RunScript(db, "setup.sql", kSetup) != 0) return 1;
    if (RunScript(db, "failing.sql", kFailing) == 0) {
        std::fprintf(stderr, "failing.sql was expected to fail\n");
        return 1;
    }

    // The failed script's first insert went with the rollback.
    if (!db.execute("SELECT COUNT(*), SUM(amount) FROM example_orders") || !db.fetch(nullptr)) {
        std::fprintf(stderr, "%s\n", db.errorText());
        return 1;
    }
    const int32_t rows = db.getIntAt(1);
    const int32_t total = db.getIntAt(2);
    std::printf("example_orders holds %d rows, amounts summing to %d\n", rows, total);
    db.execute("DROP TABLE example_orders");
    return rows == 2 && total == 25 ? 0 : 1;
}
