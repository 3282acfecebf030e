// Checkout with one bounded wait, lazy connect and reconnect, product
// detection, and direct execution with a single retry on a fresh connection.
#include <strings.h>

#include <chrono>
#include <cstdint>
#include <cstring>

#include "scrivane/dbpool/columns.h"
#include "scrivane/dbpool/connstring.h"
#include "scrivane/dbpool/diagnostics.h"
#include "scrivane/dbpool/pool.h"
#include "scrivane/dbpool/session.h"

namespace scrivane {

DbmsKind DbmsKindFromName(const char* name) {
    if (name == nullptr) return DbmsKind::MsSql;
    if (strstr(name, "Microsoft SQL Server") != nullptr) return DbmsKind::MsSql;
    if (strstr(name, "Sybase") != nullptr || strcasecmp(name, "SQL Server") == 0 || strcasecmp(name, "ASE") == 0) {
        return DbmsKind::Sybase;
    }
    if (strstr(name, "ACCESS") != nullptr) return DbmsKind::Access;
    if (strstr(name, "Oracle") != nullptr) return DbmsKind::Oracle;
    if (strstr(name, "PostgreSQL") != nullptr) return DbmsKind::Postgres;
    if (strstr(name, "MySQL") != nullptr) return DbmsKind::MySql;
    // The MariaDB driver names its product "MariaDB": same dialect as MySQL.
    if (strstr(name, "MariaDB") != nullptr) return DbmsKind::MySql;
    if (strstr(name, "SQLite") != nullptr) return DbmsKind::Sqlite;
    return DbmsKind::MsSql;
}

namespace {

constexpr SQLSMALLINT CompletedStringCapacity = 2048;
constexpr SQLSMALLINT DbmsNameCapacity = 200;

void SetQueryTimeout(SQLHSTMT hstmt, int32_t seconds, SQLRETURN* rc) {
    *rc = SQLSetStmtAttr(hstmt, SQL_ATTR_QUERY_TIMEOUT,
                         reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(seconds)), SQL_IS_INTEGER);
}

// Disconnects; a connection still inside a transaction refuses, so roll
// back and try once more.
void Disconnect(DbConnection* c) {
    if (!OdbcSucceeded(SQLDisconnect(c->hdbc))) {
        SQLTransact(c->henv, c->hdbc, SQL_ROLLBACK);
        SQLDisconnect(c->hdbc);
    }
    // The driver manager frees the statements of a closed connection.
    c->hstmt = SQL_NULL_HSTMT;
}

}  // namespace

void DbPool::connect(DbConnection* c, int32_t queryTimeout) {
    if (c->connected.load() == 1) {
        if (c->hstmt != SQL_NULL_HSTMT) {
            SQLFreeStmt(c->hstmt, SQL_CLOSE);
            SQLFreeStmt(c->hstmt, SQL_DROP);
            c->hstmt = SQL_NULL_HSTMT;
        }
        Disconnect(c);
        c->statementOpen = 0;
        c->connected = 0;
        c->queryTimeout = 0;
    }
    char* text = DbComposeConnectionString(c->dsn, c->user, c->password, applicationName);
    if (text == nullptr) {
        c->failed = -1;
        c->broken = -1;
        DbStoreError(c, "HY001", 0, "[dbpool] Out of memory composing the connection string");
        return;
    }
    SQLCHAR completed[CompletedStringCapacity];
    SQLSMALLINT completedLength = 0;
    completed[0] = '\0';
    SQLRETURN rc = SQLDriverConnect(c->hdbc, nullptr, reinterpret_cast<SQLCHAR*>(text), SQL_NTS, completed,
                                    CompletedStringCapacity, &completedLength, SQL_DRIVER_NOPROMPT);
    DbFreeSecretText(text);
    // The completed string may echo the password; it is not used further.
    memset(completed, 0, sizeof completed);

    if (!OdbcSucceeded(rc)) {
        c->failed = -1;
        c->broken = -1;
        DbRecordSqlError(c, SQL_NULL_HENV, c->hdbc, SQL_NULL_HSTMT, DbTextSqlErrorFailed);
        if (strcasecmp(c->sqlState, "08002") == 0) {
            // "Connection in use": close it so the next attempt starts clean.
            c->statementOpen = 0;
            c->connected = 0;
            if (c->hstmt != SQL_NULL_HSTMT) SQLFreeStmt(c->hstmt, SQL_CLOSE);
            Disconnect(c);
            c->queryTimeout = 0;
        }
        return;
    }
    c->connected = 1;
    if (c->dbmsKind == DbmsKind::Unknown) {
        char name[DbmsNameCapacity] = {0};
        SQLGetInfo(c->hdbc, SQL_DBMS_NAME, name, DbmsNameCapacity, nullptr);
        name[DbmsNameCapacity - 1] = '\0';
        c->dbmsKind = DbmsKindFromName(name);
    }
    if (!OdbcSucceeded(SQLAllocStmt(c->hdbc, &c->hstmt))) {
        c->hstmt = SQL_NULL_HSTMT;
        c->failed = -1;
        c->broken = -1;
        DbStoreError(c, "IM000", 0, DbTextStatementAlloc);
        return;
    }
    c->columnsBound = 0;  // a new statement has no bindings
    if (connectStatement != nullptr) {
        if (c->queryTimeout != queryTimeout) {
            SQLRETURN timeoutRc;
            SetQueryTimeout(c->hstmt, queryTimeout, &timeoutRc);
            if (OdbcSucceeded(timeoutRc)) c->queryTimeout = queryTimeout;
        }
        // Its outcome is not examined: it prepares the session, nothing more.
        SQLExecDirect(c->hstmt, reinterpret_cast<SQLCHAR*>(connectStatement), SQL_NTS);
        c->statementOpen = 1;
    }
    // After the caller's connect statement, which may replace sql_mode.
    if (DbPrepareSession(c, standardStringLiterals) != 0) return;
    c->broken = 0;
    c->failed = 0;
}

bool DbPool::executeText(DbConnection* c, const char* sqlText, SQLINTEGER sqlLength, int32_t queryTimeout) {
    if (c->hstmt == SQL_NULL_HSTMT) {
        releaseColumns(c->columns);
        c->columns = nullptr;
        c->failed = -1;
        c->broken = -1;
        DbStoreError(c, "IM000", 0, DbTextInvalidStatement);
        return false;
    }
    if (c->statementOpen == 1) {
        if (!OdbcSucceeded(SQLFreeStmt(c->hstmt, SQL_CLOSE)) && !OdbcSucceeded(SQLCancel(c->hstmt))) {
            SQLTransact(c->henv, c->hdbc, SQL_ROLLBACK);
            SQLCancel(c->hstmt);
            // That rollback undid the open transaction's work: it must not
            // be committed as if whole.
            if (c->inTransaction == 1) c->broken = -1;
        }
        DbUnbindColumns(c);
    }
    c->statementOpen = 1;
    if (c->queryTimeout != queryTimeout) {
        SQLRETURN timeoutRc;
        SetQueryTimeout(c->hstmt, queryTimeout, &timeoutRc);
        c->queryTimeout = queryTimeout;
    }
    SQLRETURN rc = SQLExecDirect(c->hstmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sqlText)), sqlLength);
    releaseColumns(c->columns);
    c->columns = nullptr;
    // Inside a transaction a broken mark is kept until the transaction ends:
    // whatever follows a lost session (a driver's silent reconnect included)
    // cannot make the transaction whole again.
    bool keepBroken = c->inTransaction == 1 && c->broken == -1;
    if (OdbcExecuted(rc)) {
        c->failed = 0;
        if (!keepBroken) c->broken = 0;
        return false;
    }
    c->failed = -1;
    DbRecordSqlError(c, SQL_NULL_HENV, SQL_NULL_HDBC, c->hstmt,
                     rc == SQL_INVALID_HANDLE ? DbTextInvalidStatement : DbTextSqlErrorFailed);
    DbFailureClass failure = DbClassifyExecutionFailure(c->sqlState, c->nativeError, c->dbmsKind);
    c->broken = (failure != DbFailureClass::Usable || keepBroken) ? -1 : 0;
    return failure == DbFailureClass::ConnectionFailure;
}

// Waits at most `waitMs` in all (negative: no limit) for a connection of the
// group to be released. The wake event is auto-reset and also set by
// registrations and releases that nobody waited for, so a wake-up may find
// nothing free (a stale signal, or another thread was faster): the caller then
// waits again for the time that is left instead of giving up early.
int32_t DbPool::waitForFreeSlot(int32_t group, int32_t waitMs) {
    using Clock = std::chrono::steady_clock;
    const bool unlimited = waitMs < 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(unlimited ? 0 : waitMs);
    for (;;) {
        int remaining = platform::AutoResetEvent::Infinite;
        if (!unlimited) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            remaining = left > 0 ? static_cast<int>(left) : 0;
        }
        bool woken = groupInfo[group]->wakeEvent.wait(remaining);
        int32_t index = lockFreeSlot(group, 0);
        if (index != DbNoConnection || !woken) return index;
        if (!unlimited && Clock::now() >= deadline) return DbNoConnection;
    }
}

// Steps: validate; give up at once when no connection of the group is
// enabled; check out (index < 0) with one bounded wait; then at most two
// attempts of reconnect-if-broken and execute. The second attempt runs only
// when the connection was healthy and outside a transaction at the start and
// the first attempt failed for a reason that says the link itself failed.
// Other failures that mark the connection broken only get it reopened at
// its next use: re-running a multi-statement batch whose first statements
// already took effect (SQLite reports even a constraint violation as HY000)
// would apply them twice.
int32_t DbPool::acquire(int32_t index, int32_t group, int32_t waitMs, const char* sqlText,
                        int32_t queryTimeout) {
    return acquireText(index, group, waitMs, sqlText, SQL_NTS, queryTimeout);
}

int32_t DbPool::acquire(int32_t index, int32_t group, int32_t waitMs, const char* sqlText, size_t sqlLength,
                        int32_t queryTimeout) {
    // ODBC lengths are 32 bits: a longer text is never sent, not even cut.
    if (sqlLength > static_cast<size_t>(INT32_MAX)) return acquireText(index, group, waitMs, nullptr, SQL_NTS, queryTimeout);
    return acquireText(index, group, waitMs, sqlText, static_cast<SQLINTEGER>(sqlLength), queryTimeout);
}

int32_t DbPool::acquireText(int32_t index, int32_t group, int32_t waitMs, const char* sqlText,
                            SQLINTEGER sqlLength, int32_t queryTimeout) {
    if (initialised == 0 || !groupValid(group)) return DbNoConnection;
    if (index != DbAnyConnection && index != DbCheckoutOnly && (index < 0 || index >= totalConnections)) {
        return DbNoConnection;
    }
    if (index < 0 && !anyEnabled(group)) return DbNoConnection;

    int32_t used = index;
    if (index < 0) {
        used = lockFreeSlot(group, 0);
        if (used == DbNoConnection) used = waitForFreeSlot(group, waitMs);
        if (used == DbNoConnection) return DbNoConnection;
    }
    DbConnection* c = connectionAt(used);
    if (c == nullptr) return DbNoConnection;

    enum { Undecided, Allowed, Used } retry = Undecided;
    for (;;) {
        if (retry == Undecided && c->broken == 0 && c->inTransaction == 0) retry = Allowed;
        if (c->broken == -1 && c->inTransaction == 0) connect(c, queryTimeout);
        bool mayRunAgain = false;
        if ((c->broken == 0 || c->inTransaction == 1) && index != DbCheckoutOnly && sqlText != nullptr) {
            mayRunAgain = executeText(c, sqlText, sqlLength, queryTimeout);
        }
        if (index == DbCheckoutOnly) {
            // The next execution closes whatever a previous user left open.
            c->statementOpen = 1;
            c->failed = c->broken == -1 ? -1 : 0;
        }
        if (retry == Allowed && c->broken == -1 && mayRunAgain) {
            retry = Used;
            continue;
        }
        break;
    }
    return used;
}

}  // namespace scrivane
