// Checkout with one bounded wait, lazy connect and reconnect, product
// detection, and direct execution with a single retry on a fresh connection.
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "scrivane/dbpool/columns.h"
#include "scrivane/dbpool/connstring.h"
#include "scrivane/dbpool/diagnostics.h"
#include "scrivane/dbpool/login.h"
#include "scrivane/dbpool/pool.h"
#include "scrivane/dbpool/session.h"
#include "scrivane/platform/clock.h"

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

namespace {

constexpr int32_t FirstBackoffMs = 500;
// MySQL family: "WSREP has not yet prepared node for application use".
constexpr int32_t DbNativeNodeNotReady = 1047;
constexpr int32_t LongestBackoffMs = 30000;

int64_t NowMs() { return platform::TickMilliseconds(); }

// Checkouts leave the connection alone for a while: 0.5 s after the first
// failure, doubling with each further one up to 30 s, until a statement
// succeeds on it again.
void StartBackoff(DbConnection* c) {
    c->backoffMs = c->backoffMs == 0 ? FirstBackoffMs : std::min(c->backoffMs * 2, LongestBackoffMs);
    c->retryAfterMs = NowMs() + c->backoffMs;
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
    bool composed = false;
    SQLRETURN rc = DbDriverConnect(c->henv, c->hdbc, c->dsn, c->user, c->password, applicationName, loginTimeout,
                                   replyTimeout, &composed);
    if (!composed) {
        c->failed = -1;
        c->broken = -1;
        DbStoreError(c, "HY001", 0, "[dbpool] Out of memory composing the connection string");
        return;
    }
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
        StartBackoff(c);
        return;
    }
    c->connected = 1;
    c->retryAfterMs = 0;
    // A connect is never made inside a transaction, so the session starts in
    // autocommit. NOTE: a driver may carry manual-commit mode over from the
    // session it replaces (seen with the MariaDB driver after a failed COMMIT),
    // so it is set and read back; a session that cannot be shown to be in
    // autocommit is not used.
    SQLSetConnectOption(c->hdbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON);
    SQLUINTEGER autocommit = SQL_AUTOCOMMIT_OFF;
    if (!OdbcSucceeded(SQLGetConnectAttr(c->hdbc, SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr)) ||
        autocommit != SQL_AUTOCOMMIT_ON) {
        DbRecordSqlError(c, SQL_NULL_HENV, c->hdbc, SQL_NULL_HSTMT, DbTextAutocommitUnknown);
        Disconnect(c);
        c->connected = 0;
        c->failed = -1;
        c->broken = -1;
        return;
    }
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
    c->lastUsedMs = NowMs();
}

bool DbPool::sessionAlive(DbConnection* c) {
    if (c->hstmt == SQL_NULL_HSTMT) return false;
    if (c->dbmsKind != DbmsKind::Postgres) {
        SQLUINTEGER dead = SQL_CD_FALSE;
        if (OdbcSucceeded(SQLGetConnectAttr(c->hdbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr))) {
            return dead != SQL_CD_TRUE;
        }
    }
    // NOTE: the PostgreSQL driver answers SQL_ATTR_CONNECTION_DEAD from its
    // own state, which changes only after a call has failed; a session the
    // server ended shows only in a round trip. Drivers without the attribute
    // get the round trip too.
    if (c->statementOpen == 1) {
        SQLFreeStmt(c->hstmt, SQL_CLOSE);
        DbUnbindColumns(c);
    }
    c->statementOpen = 1;
    return OdbcExecuted(SQLExecDirect(c->hstmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT 1")), SQL_NTS));
}

bool DbPool::prepareConnection(DbConnection* c, bool checkout, bool sending, int32_t queryTimeout) {
    if (c->inTransaction == 1) return true;
    if (c->broken == -1) {
        // A checkout respects the back-off after any failed connect; a
        // caller that already holds the connection may try once more
        // straight away (it may have fixed the cause), and is held back
        // from the second consecutive failure on.
        const bool heldBack = checkout || c->backoffMs > FirstBackoffMs;
        if (heldBack && c->retryAfterMs.load() > NowMs()) {
            // In back-off: the failure on record is the answer, and the
            // server is not asked again yet.
            c->failed = -1;
            return false;
        }
        connect(c, queryTimeout);
    } else if (sending && idleWindowMs >= 0 && NowMs() - c->lastUsedMs > idleWindowMs && !sessionAlive(c)) {
        connect(c, queryTimeout);
    }
    return true;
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
    // NOTE: the PostgreSQL driver measures the text with strlen whatever
    // length it is given. A text that does not end in a NUL (a batch sent
    // from a mapped script) would be read on up to the next NUL byte: a cost
    // that grows with whatever follows the text in memory, and a crash where
    // nothing readable does. That driver gets a NUL-terminated copy.
    if (sqlLength != SQL_NTS && c->dbmsKind == DbmsKind::Postgres) {
        const size_t need = static_cast<size_t>(sqlLength) + 1;
        if (need > c->textCopyRoom) {
            char* room = static_cast<char*>(realloc(c->textCopy, need));
            if (room == nullptr) {
                c->failed = -1;
                DbStoreError(c, "HY001", 0, "[dbpool] Out of memory copying the statement text");
                return false;
            }
            c->textCopy = room;
            c->textCopyRoom = need;
        }
        memcpy(c->textCopy, sqlText, static_cast<size_t>(sqlLength));
        c->textCopy[sqlLength] = '\0';
        sqlText = c->textCopy;
    }
    SQLRETURN rc = SQLExecDirect(c->hstmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sqlText)), sqlLength);
    c->lastUsedMs = NowMs();
    releaseColumns(c->columns);
    c->columns = nullptr;
    // Inside a transaction a broken mark is kept until the transaction ends:
    // whatever follows a lost session (a driver's silent reconnect included)
    // cannot make the transaction whole again.
    bool keepBroken = c->inTransaction == 1 && c->broken == -1;
    if (OdbcExecuted(rc)) {
        c->failed = 0;
        c->backoffMs = 0;
        if (!keepBroken) c->broken = 0;
        return false;
    }
    c->failed = -1;
    DbRecordSqlError(c, SQL_NULL_HENV, SQL_NULL_HDBC, c->hstmt,
                     rc == SQL_INVALID_HANDLE ? DbTextInvalidStatement : DbTextSqlErrorFailed);
    DbFailureClass failure = DbClassifyExecutionFailure(c->sqlState, c->nativeError, c->dbmsKind);
    c->broken = (failure != DbFailureClass::Usable || keepBroken) ? -1 : 0;
    if (c->dbmsKind == DbmsKind::MySql && c->nativeError == DbNativeNodeNotReady) {
        // A cluster node that answers but is not ready (joining, or cut off
        // from the cluster's primary part) refuses every statement: leave it
        // to the back-off like a refused connect, so checkouts go elsewhere
        // until it may have caught up.
        StartBackoff(c);
    }
    return c->broken == -1 && DbFailureNeverSent(c->sqlState, c->nativeError, c->dbmsKind);
}

bool DbPool::healthyElsewhere(int32_t group, const char* avoidDsn) const {
    const int64_t now = NowMs();
    for (int32_t position = 0; position < maxConnections; ++position) {
        DbSlot* slot = slots[group][position].load(std::memory_order_acquire);
        if (slot == nullptr || slot->enabled.load() != 1) continue;
        const DbConnection* c = connections[slotIndex(group, position)].load(std::memory_order_acquire);
        if (c == nullptr || c->retryAfterMs.load() > now) continue;
        if (c->hasDsn(avoidDsn)) continue;
        return true;
    }
    return false;
}

int64_t DbPool::nextBackoffEnd(int32_t group) const {
    const int64_t now = NowMs();
    int64_t earliest = 0;
    for (int32_t position = 0; position < maxConnections; ++position) {
        DbSlot* slot = slots[group][position].load(std::memory_order_acquire);
        if (slot == nullptr || slot->enabled.load() != 1 || slot->busy.load() != 0) continue;
        const DbConnection* c = connections[slotIndex(group, position)].load(std::memory_order_acquire);
        if (c == nullptr) continue;
        const int64_t ends = c->retryAfterMs.load();
        if (ends > now && (earliest == 0 || ends < earliest)) earliest = ends;
    }
    return earliest;
}

// Waits at most `waitMs` in all (negative: no limit) for a connection of the
// group to be released. The wake event is auto-reset and also set by
// registrations and releases that nobody waited for, so a wake-up may find
// nothing free (a stale signal, or another thread was faster): the caller then
// waits again for the time that is left instead of giving up early.
int32_t DbPool::waitForFreeSlot(int32_t group, int32_t waitMs, const char* avoidDsn) {
    using Clock = std::chrono::steady_clock;
    const bool unlimited = waitMs < 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(unlimited ? 0 : waitMs);
    for (;;) {
        int remaining = platform::AutoResetEvent::Infinite;
        if (!unlimited) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            remaining = left > 0 ? static_cast<int>(left) : 0;
        }
        // A free connection held back after a failed connect is offered
        // again when its back-off ends, which no release announces: the wait
        // ends then too.
        const int64_t backoffEnds = nextBackoffEnd(group);
        bool upToBackoff = false;
        if (backoffEnds != 0) {
            const int64_t until = std::max<int64_t>(1, backoffEnds - NowMs());
            if (remaining == platform::AutoResetEvent::Infinite || until < remaining) {
                remaining = static_cast<int>(until);
                upToBackoff = true;
            }
        }
        const bool woken = groupInfo[group]->wakeEvent.wait(remaining);
        const int32_t index = lockFreeSlotAvoiding(group, 0, avoidDsn);
        if (index != DbNoConnection || (!woken && !upToBackoff)) return index;
        if (!unlimited && Clock::now() >= deadline) return DbNoConnection;
    }
}

// Steps: validate the arguments; give up at once when no connection of the
// group is enabled; check out (index < 0) with one bounded wait; reopen a
// broken connection, or validate an idle one, outside a transaction; send the
// text once. Only a failure that proves the text never left the client sends
// it a second time, on a reopened connection. Any other failure stands: the
// server may have run the text (or part of a batch) before the answer was
// lost, and running it again would apply it twice.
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

    using Clock = std::chrono::steady_clock;
    const Clock::time_point begun = Clock::now();
    int32_t used = index;
    if (index < 0) {
        used = lockFreeSlot(group, 0);
        if (used == DbNoConnection) used = waitForFreeSlot(group, waitMs);
        if (used == DbNoConnection) return DbNoConnection;
    }
    DbConnection* c = connectionAt(used);
    if (c == nullptr) return DbNoConnection;

    const bool sending = index != DbCheckoutOnly && sqlText != nullptr;
    bool prepared = prepareConnection(c, index < 0, sending, queryTimeout);
    // A checkout whose connect just failed goes on, within what is left of its
    // wait, to a connection to another data source of the group that is not
    // in back-off (a cluster's other nodes), rather than hand the caller a
    // connection that cannot work: the failed one is in back-off now, and a
    // sibling on the same server would most likely cost another login
    // timeout. With no such connection the failure is the answer, as before.
    // Each step puts one more connection into back-off, so this ends.
    for (int32_t tries = 1; index < 0 && tries < maxConnections; ++tries) {
        const bool connectFailed = prepared && c->broken == -1 && c->inTransaction == 0;
        if (!connectFailed || !healthyElsewhere(group, c->dsn)) break;
        int32_t left = -1;  // what is left of the wait, -1 for no limit
        if (waitMs >= 0) {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun).count();
            left = spent >= waitMs ? 0 : waitMs - static_cast<int32_t>(spent);
        }
        int32_t next = lockFreeSlotAvoiding(group, 0, c->dsn);
        if (next == DbNoConnection && left != 0) next = waitForFreeSlot(group, left, c->dsn);
        if (next == DbNoConnection) break;
        DbConnection* other = connectionAt(next);
        if (other == nullptr) {
            unlockSlot(next);
            break;
        }
        unlockSlot(used);
        used = next;
        c = other;
        prepared = prepareConnection(c, true, sending, queryTimeout);
    }
    if (!prepared) {
        if (index == DbCheckoutOnly) c->statementOpen = 1;
        return used;
    }
    if (index == DbCheckoutOnly) {
        // The next execution closes whatever a previous user left open.
        c->statementOpen = 1;
        c->failed = c->broken == -1 ? -1 : 0;
        return used;
    }
    if (!sending || (c->broken == -1 && c->inTransaction == 0)) return used;
    if (executeText(c, sqlText, sqlLength, queryTimeout) && c->inTransaction == 0) {
        connect(c, queryTimeout);
        if (c->broken == 0) executeText(c, sqlText, sqlLength, queryTimeout);
    }
    return used;
}

}  // namespace scrivane
