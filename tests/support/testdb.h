#pragma once
// Test support for everything that talks to a database.
//
// Each test program gets a private ODBC configuration: a temporary directory
// holding odbcinst.ini and odbc.ini, with ODBCSYSINI and ODBCINI pointing at it.
// It is made before main() runs (and by the first call of any function here), so
// no ODBC call of the program can see the system's or the user's DSNs. Child
// processes inherit the variables. The directory is removed at exit.
//
// DSNs it defines:
//   "sqlite"       SQLite 3, a fresh empty database file per test program
//   "pg", "maria"  the servers of scripts/dbenv.sh, when SCRIVANE_DB_SERVERS=1
//                  (they hold no credentials: pass Postgres()/MariaDb() user and
//                  password in the connection)
//   "fake_*"       the scriptable test driver, one DSN per product (below);
//                  its rules and call log are described in tests/support/README.md
#include <string>
#include <vector>

namespace testdb {

inline constexpr const char* SqliteDsn = "sqlite";
inline constexpr const char* PostgresDsn = "pg";
inline constexpr const char* MariaDbDsn = "maria";

// Scriptable-driver DSNs and the DBMS name each reports (SQL_DBMS_NAME).
inline constexpr const char* FakeMsSqlDsn = "fake_mssql";    // "Microsoft SQL Server"
inline constexpr const char* FakeAccessDsn = "fake_access";  // "ACCESS"
inline constexpr const char* FakeSybaseDsn = "fake_sybase";  // "SQL Server"
inline constexpr const char* FakeOracleDsn = "fake_oracle";  // "Oracle"
inline constexpr const char* FakeMySqlDsn = "fake_mysql";    // "MySQL"
inline constexpr const char* FakePostgresDsn = "fake_pg";    // "PostgreSQL"
inline constexpr const char* FakeOtherDsn = "fake_other";    // "Adaptive Server Enterprise"
inline constexpr const char* FakeMariaDbDsn = "fake_mariadb";  // "MariaDB"

// Creates the private configuration once per process (later calls return at
// once) and returns its directory. Exits the program with a message on stderr
// when the directory cannot be written: no test could run without it.
const std::string& Setup();

// Database file of the "sqlite" DSN.
std::string SqliteDatabasePath();

// Adds a DSN to the private odbc.ini: a SQLite DSN on a new empty file (its path
// through `path` when not null), or a scriptable-driver DSN reporting dbmsName,
// with its own rules file and call log. False when the DSN exists or the file
// cannot be written.
bool AddSqliteDsn(const std::string& dsn, std::string* path);
bool AddFakeDsn(const std::string& dsn, const std::string& dbmsName);

// Connection data of a server started by scripts/dbenv.sh.
struct ServerAccount {
    std::string host;       // 127.0.0.1
    std::string port;
    std::string database;
    std::string user;       // the test account, password-checked over TCP
    std::string password;
    std::string socket;     // Unix socket (MariaDB) or socket directory (PostgreSQL)
    std::string adminUser;  // superuser, reached over the socket without password
};

// True when the servers must be there: CI is set or SCRIVANE_DB_SERVERS=1. Then a
// missing server fails a test instead of skipping it (TESTDB_REQUIRE_*).
bool ServersRequired();
bool HavePostgres();
bool HaveMariaDb();
// Empty fields when the server is not configured.
const ServerAccount& Postgres();
const ServerAccount& MariaDb();

// ---- scriptable driver control (format in tests/support/README.md)

// Path of the driver's shared library.
const char* DriverPath();
// Replaces the rules of a fake DSN (atomically: the driver never sees half a
// file) and forgets how often counted rules have fired. Empty text = no rules.
// False for a DSN that is not one of the scriptable driver's.
bool SetRules(const std::string& dsn, const std::string& rules);
// The call log of a fake DSN: the whole text, or one entry per line.
std::string CallLog(const std::string& dsn);
std::vector<std::string> CallLogLines(const std::string& dsn);
// Only the entries that start with `prefix` (for example "SQLExecDirect ").
std::vector<std::string> CallLogLines(const std::string& dsn, const std::string& prefix);
// Empties the call log; false for a DSN that is not the scriptable driver's.
bool ClearCallLog(const std::string& dsn);
std::string RulesPath(const std::string& dsn);
std::string CallLogPath(const std::string& dsn);

// ---- independent clients: read a database back without our code or ODBC

// Output of a command-line client: one line per row, columns separated by '|',
// NULL shown as NULL, no headers. `status` is the exit status (0 = success;
// -1 when the client could not be started or had to be killed after 60 s).
struct ClientResult {
    int status = -1;
    std::string out;
    std::string err;
    bool ok() const { return status == 0; }
};
// sqlite3 on `databasePath` (the "sqlite" DSN's file when empty).
ClientResult QuerySqlite(const std::string& sql, const std::string& databasePath = "");
// psql / mariadb as the test account over TCP, or as the superuser over the
// socket when asAdmin (for pg_terminate_backend, KILL, ...).
ClientResult QueryPostgres(const std::string& sql, bool asAdmin = false);
ClientResult QueryMariaDb(const std::string& sql, bool asAdmin = false);

// Ends, from the server side, every session of the test account (as the
// superuser): the next statement on such a connection fails as after a server
// restart. Returns the number of sessions ended, -1 when the client failed.
int KillPostgresSessions();
int KillMariaDbSessions();

}  // namespace testdb

// Use at the top of a test body (GoogleTest): skips the test when the server is
// not configured, or fails it when the servers are required (ServersRequired).
#define TESTDB_REQUIRE_POSTGRES()                                                   \
    do {                                                                            \
        if (!::testdb::HavePostgres()) {                                            \
            if (::testdb::ServersRequired())                                        \
                FAIL() << "PostgreSQL is required (CI or SCRIVANE_DB_SERVERS=1) "   \
                          "but not configured: run scripts/dbenv.sh start";          \
            GTEST_SKIP() << "PostgreSQL not configured (scripts/dbenv.sh start)";   \
        }                                                                           \
    } while (0)

#define TESTDB_REQUIRE_MARIADB()                                                    \
    do {                                                                            \
        if (!::testdb::HaveMariaDb()) {                                             \
            if (::testdb::ServersRequired())                                        \
                FAIL() << "MariaDB is required (CI or SCRIVANE_DB_SERVERS=1) "      \
                          "but not configured: run scripts/dbenv.sh start";          \
            GTEST_SKIP() << "MariaDB not configured (scripts/dbenv.sh start)";      \
        }                                                                           \
    } while (0)
