// Inserts a block of bytes through a parameter marker (sent at execution
// time, never written into the SQL text) and reads it back whole.
//
//   blob_insert <dsn> [user] [password]
#include <scrivane/dbpool/handle.h>

#include <cstdio>
#include <vector>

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
    scrivane::DbPool pool(1, 1, "blob_insert example");
    if (pool.addConnections(argv[1], argc > 2 ? argv[2] : nullptr, argc > 3 ? argv[3] : nullptr, 0) != 0) return 1;
    scrivane::DbHandle db(&pool, 0, 1000);
    if (!Run(db, "DROP TABLE IF EXISTS example_files")) return 1;
    // The binary column type differs between products; the connection knows its own.
    const char* create = "CREATE TABLE example_files (id INTEGER, content BLOB)";
    if (db.dbmsKind() == scrivane::DbmsKind::Postgres) {
        create = "CREATE TABLE example_files (id INTEGER, content BYTEA)";
    } else if (db.dbmsKind() == scrivane::DbmsKind::MySql) {
        create = "CREATE TABLE example_files (id INTEGER, content LONGBLOB)";
    }
    if (!Run(db, create)) return 1;

    // 100 000 bytes holding every byte value, quotes and NULs included.
    std::vector<unsigned char> content(100000);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<unsigned char>(i * 31 + i / 256);

    const char* insert = "INSERT INTO example_files (id, content) VALUES (1, ?)";
    if (!db.executeWithData(insert, content.data(), static_cast<SQLLEN>(content.size()))) {
        std::fprintf(stderr, "%s\n  failed: [%s] %s\n", insert, db.sqlState(), db.errorText());
        return 1;
    }

    if (!Run(db, "SELECT content FROM example_files WHERE id = 1") || !db.fetch(nullptr)) return 1;
    std::vector<unsigned char> back(content.size() + 1);
    // The driver's length of the whole value; more than the buffer when cut.
    const SQLLEN length = db.getBinaryAt(1, back.data(), static_cast<SQLLEN>(back.size()));
    back.resize(length >= 0 && static_cast<size_t>(length) < back.size() ? static_cast<size_t>(length) : 0);
    const bool same = back == content;
    std::printf("wrote %zu bytes, read back %lld: %s\n", content.size(), static_cast<long long>(length),
                same ? "identical" : "DIFFERENT");

    if (!Run(db, "DROP TABLE example_files")) return 1;
    return same ? 0 : 1;
}
