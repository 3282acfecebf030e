/*
 * Sums 40 and a number on the server through a pool with one connection: it builds the SELECT
 * text, runs it, binds and fetches the one column, and returns it, or -1 after printing the error.
 */
#include "queries.h"

#include <cstdio>
#include <cstring>

#include <scrivane/dbpool/handle.h>
#include <scrivane/dbpool/literals.h>

extern "C" int AddOnServer(const char* dsn, int number) {
    scrivane::DbPool pool(1, 1, "consumer");
    if (pool.addConnections(dsn, nullptr, nullptr, 0) != 0) return -1;
    scrivane::DbHandle db(&pool, 0, 1000);
    char sql[128] = "SELECT 40 + ";
    // With number 2 the text becomes SELECT 40 + 2 AS total, so the fetched row holds 42.
    scrivane::SqlCatInt(sql, false, number);
    std::strcat(sql, " AS total");
    if (!db.execute(sql) || db.bindInt("total") != 0 || !db.fetch(nullptr)) {
        std::fprintf(stderr, "%s: %s\n", sql, db.errorText());
        return -1;
    }
    return db.getInt("total");
}
