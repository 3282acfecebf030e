// Builds an INSERT statement with the SQL literal writers, runs it, and reads
// the row back by column number. The writers check the buffer's capacity, so
// a value that does not fit is refused instead of overrunning the buffer.
//
//   literals_insert <dsn> [user] [password]
#include <scrivane/dbpool/handle.h>
#include <scrivane/dbpool/literals.h>

#include <cstdio>
#include <cstring>

namespace {

bool Run(scrivane::DbHandle& db, const char* sql) {
    if (db.execute(sql)) return true;
    std::fprintf(stderr, "%s\n  failed: [%s] %s\n", sql, db.sqlState(), db.errorText());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <dsn> [user] [password]\n", argv[0]);
        return 2;
    }
    scrivane::DbPool pool(1, 1, "literals_insert example");
    if (pool.addConnections(argv[1], argc > 2 ? argv[2] : nullptr, argc > 3 ? argv[3] : nullptr, 0) != 0) return 1;
    scrivane::DbHandle db(&pool, 0, 1000);
    if (!Run(db, "DROP TABLE IF EXISTS example_people") ||
        !Run(db, "CREATE TABLE example_people (id INTEGER, name VARCHAR(60), height DOUBLE PRECISION, nickname VARCHAR(20))")) {
        return 1;
    }

    // The values arrive from outside: the name holds a quote, which the text
    // writer doubles, so it cannot end the literal early.
    const int id = 7;
    const char* name = "Dara O'Neill";
    const double height = 1.8;
    const char* nickname = nullptr;  // written as NULL

    char sql[160];
    std::strcpy(sql, "INSERT INTO example_people VALUES (");
    int32_t pos = static_cast<int32_t>(std::strlen(sql));
    const int32_t cap = sizeof sql;
    if (scrivane::SqlPutInt(sql, cap, &pos, false, id) != 0 ||
        scrivane::SqlPutText(sql, cap, &pos, true, name) != 0 ||
        scrivane::SqlPutDouble(sql, cap, &pos, true, height) != 0 ||
        scrivane::SqlPutText(sql, cap, &pos, true, nickname) != 0 || pos + 2 > cap) {
        std::fprintf(stderr, "the statement does not fit in %d bytes\n", cap);
        return 1;
    }
    std::strcpy(sql + pos, ")");
    std::printf("%s\n", sql);
    if (!Run(db, sql)) return 1;

    // Read back by column number: each getter asks the driver for one value.
    if (!Run(db, "SELECT id, name, height, nickname FROM example_people") || !db.fetch(nullptr)) return 1;
    char text[64];
    char nick[21];
    const int32_t readId = db.getIntAt(1);
    db.getTextAt(2, text, sizeof text);
    const double readHeight = db.getDoubleAt(3);
    const SQLLEN nickLength = db.getTextAt(4, nick, sizeof nick);  // 0 and "" for NULL
    std::printf("read back: id %d, name %s, height %.2f, nickname %s\n", readId, text, readHeight,
                nickLength == 0 ? "NULL" : nick);
    const bool same = readId == id && std::strcmp(text, name) == 0 && readHeight == height && nickLength == 0;

    if (!Run(db, "DROP TABLE example_people")) return 1;
    if (!same) std::fprintf(stderr, "the row read back differs from the one written\n");
    return same ? 0 : 1;
}
