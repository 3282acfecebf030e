#pragma once
// Benchmark support: a private SQLite data source and a bare ODBC connection
// to measure the pool against.
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace benchodbc {

inline bool OdbcOk(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// The SQLite 3 ODBC driver library, or null when it is not installed.
inline const char* SqliteDriverPath() {
    const char* candidates[] = {"/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so",
                                "/usr/lib/aarch64-linux-gnu/odbc/libsqlite3odbc.so",
                                "/usr/lib/odbc/libsqlite3odbc.so"};
    for (const char* path : candidates) {
        if (access(path, R_OK) == 0) return path;
    }
    return nullptr;
}

// Defines DSN `dsn` on a fresh database file in a new temporary directory and
// points the driver manager at it (call before any ODBC use). False when the
// driver is missing or the directory cannot be made.
inline bool DefineSqliteDsn(const std::string& dsn) {
    const char* driver = SqliteDriverPath();
    if (driver == nullptr) return false;
    std::string dir = "/tmp/" + dsn + "-bench.XXXXXX";
    if (mkdtemp(&dir[0]) == nullptr) return false;
    std::ofstream(dir + "/odbcinst.ini") << "[SQLite3]\nDriver=" << driver << "\n";
    std::ofstream(dir + "/odbc.ini") << "[" << dsn << "]\nDriver=SQLite3\nDatabase=" << dir << "/" << dsn << ".db\n";
    setenv("ODBCSYSINI", dir.c_str(), 1);
    setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
    return true;
}

// An environment, a connection and one statement, straight on the driver
// manager: the floor the pool's own path is compared with.
struct BareConnection {
    SQLHENV henv = SQL_NULL_HENV;
    SQLHDBC hdbc = SQL_NULL_HDBC;
    SQLHSTMT hstmt = SQL_NULL_HSTMT;
    bool ok = false;

    explicit BareConnection(const std::string& dsn) {
        SQLAllocEnv(&henv);
        SQLSetEnvAttr(henv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocConnect(henv, &hdbc);
        std::string text = "DSN=" + dsn + ";";
        ok = OdbcOk(SQLDriverConnect(hdbc, nullptr, reinterpret_cast<SQLCHAR*>(&text[0]), SQL_NTS, nullptr, 0,
                                     nullptr, SQL_DRIVER_NOPROMPT)) &&
             SQLAllocStmt(hdbc, &hstmt) == SQL_SUCCESS;
    }
    ~BareConnection() {
        if (hstmt != SQL_NULL_HSTMT) SQLFreeStmt(hstmt, SQL_DROP);
        SQLDisconnect(hdbc);
        SQLFreeConnect(hdbc);
        SQLFreeEnv(henv);
    }
    BareConnection(const BareConnection&) = delete;
    BareConnection& operator=(const BareConnection&) = delete;
};

}  // namespace benchodbc
