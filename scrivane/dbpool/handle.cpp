// DbHandle: checkout for the handle's life, execution, fetching and the
// error queries.
#include "scrivane/dbpool/handle.h"

#include <cstdlib>

#include "scrivane/dbpool/columns.h"
#include "scrivane/dbpool/diagnostics.h"

namespace scrivane {

// DbCheckoutOnly takes a connection without running a text. With a null pool the handle stays at
// DbNoConnection, and every later call answers as with no connection.
DbHandle::DbHandle(DbPool* pool, int32_t group, int32_t waitMs)
    : pool_(pool), index_(DbNoConnection), group_(group), waitMs_(waitMs), queryTimeout_(0) {
    if (pool_ != nullptr) index_ = pool_->acquire(DbCheckoutOnly, group_, waitMs_, nullptr, 0);
}

DbHandle::DbHandle(DbPool* pool, int32_t group, int32_t waitMs, const char* sqlText)
    : pool_(pool), index_(DbNoConnection), group_(group), waitMs_(waitMs), queryTimeout_(0) {
    if (pool_ != nullptr) index_ = pool_->acquire(DbAnyConnection, group_, waitMs_, sqlText, 0);
}

DbHandle::~DbHandle() { release(); }

// This re-reads the pool's record on each call rather than caching a pointer, so callers must
// fetch it again after any reacquire.
DbConnection* DbHandle::connection() const {
    if (pool_ == nullptr || index_ < 0) return nullptr;
    return pool_->connectionAt(index_);
}

// The cursor is closed before columns are unbound, then parameters are reset. statementOpen is
// cleared even when there is no statement handle.
void DbHandle::closeStatement(DbConnection* c) {
    if (c->hstmt != SQL_NULL_HSTMT) {
        SQLFreeStmt(c->hstmt, SQL_CLOSE);
        DbUnbindColumns(c);
        SQLFreeStmt(c->hstmt, SQL_RESET_PARAMS);
    }
    c->statementOpen = 0;
}

// An open transaction is rolled back before inTransaction is cleared. Driver calls to close the
// statement are made only on a connected, unbroken connection. The error text and column cache are
// dropped before the slot is unlocked, so the next holder starts clean.
void DbHandle::release() {
    if (pool_ == nullptr || index_ < 0) return;
    DbConnection* c = connection();
    if (c != nullptr) {
        if (c->inTransaction == 1) rollback();
        c->inTransaction = 0;
        if (c->connected.load() == 1 && c->broken == 0 && c->statementOpen == 1) closeStatement(c);
        free(c->errorText);
        c->errorText = nullptr;
        DbPool::releaseColumns(c->columns);
        c->columns = nullptr;
    }
    pool_->unlockSlot(index_);
    index_ = DbNoConnection;
}

void DbHandle::discard() {
    if (pool_ == nullptr || index_ < 0) return;
    pool_->removeConnection(index_);
    index_ = DbNoConnection;
}

// Passing the held index as the target keeps the same connection across executions; only a handle
// that holds none asks for any connection. The pool runs the text as part of the acquire.
int32_t DbHandle::reacquire(const char* sqlText, size_t length) {
    if (pool_ == nullptr) return DbNoConnection;
    int32_t held = index_;
    const int32_t target = held >= 0 ? held : DbAnyConnection;
    int32_t result = length == kNulTerminated
                         ? pool_->acquire(target, group_, waitMs_, sqlText, queryTimeout_)
                         : pool_->acquire(target, group_, waitMs_, sqlText, length, queryTimeout_);
    // Only a position emptied under the handle yields no index here; its
    // slot is no longer the handle's to keep.
    if (result < 0 && held >= 0) pool_->unlockSlot(held);
    index_ = result;
    return result;
}

// The return value of reacquire is ignored; the outcome is read from the record's failed flag, so
// a missing connection gives false.
bool DbHandle::execute(const char* sqlText) {
    reacquire(sqlText);
    return succeeded();
}

// The length is checked before anything is sent. Without a held connection the call fails with
// nothing recorded.
bool DbHandle::execute(const char* sqlText, size_t length) {
    if (length > static_cast<size_t>(INT32_MAX)) {
        if (DbConnection* c = connection()) {
            c->failed = -1;
            DbStoreError(c, "HY090", 0, "[dbpool] Statement text longer than ODBC can pass");
        }
        return false;
    }
    reacquire(sqlText, length);
    return succeeded();
}

bool DbHandle::executeBatch(const char* sqlText) {
    if (!execute(sqlText)) return false;
    return consumeResults();
}

bool DbHandle::executeBatch(const char* sqlText, size_t length) {
    if (!execute(sqlText, length)) return false;
    return consumeResults();
}

// Without a connection or statement this returns the plain execute result. Each extra result set
// that succeeds has its columns dropped before the next call to SQLMoreResults. The first failure
// ends the loop after it is recorded and classified.
bool DbHandle::consumeResults() {
    DbConnection* c = connection();
    if (c == nullptr || c->hstmt == SQL_NULL_HSTMT) return succeeded();
    for (;;) {
        SQLRETURN rc = SQLMoreResults(c->hstmt);
        if (rc == SQL_NO_DATA) return true;
        if (OdbcSucceeded(rc)) {
            DbDropColumns(c);
            continue;
        }
        c->failed = -1;
        DbRecordSqlError(c, SQL_NULL_HENV, SQL_NULL_HDBC, c->hstmt,
                         rc == SQL_INVALID_HANDLE ? DbTextInvalidStatement : DbTextSqlErrorFailed);
        if (DbExecutionBreaksConnection(c->sqlState, c->nativeError, c->dbmsKind)) c->broken = -1;
        return false;
    }
}

// Neither this nor hasFailed is the other's negation. Without a connection succeeded is false and
// hasFailed true, and a failed value other than 0 or -1 makes both false.
bool DbHandle::succeeded() const {
    DbConnection* c = connection();
    return c != nullptr && c->failed == 0;
}

bool DbHandle::hasFailed() const {
    DbConnection* c = connection();
    return c == nullptr || c->failed == -1;
}

// A null text makes reacquire only revalidate or reconnect the connection, with no statement run.
bool DbHandle::ensureConnection() {
    if (succeeded()) return true;
    reacquire(nullptr);
    return succeeded();
}

DbHandle& DbHandle::setQueryTimeout(int32_t seconds) {
    queryTimeout_ = seconds;
    return *this;
}

// With no connection the code reported is SQL_ERROR. When the diagnostics themselves cannot be
// read, the code is turned into SQL_NO_DATA so the caller's loop ends as at a normal end of rows.
bool DbHandle::fetch(SQLRETURN* returnCode) {
    DbConnection* c = connection();
    SQLRETURN rc = SQL_ERROR;
    bool row = false;
    if (c != nullptr) {
        rc = SQLFetch(c->hstmt);
        if (OdbcSucceeded(rc)) {
            row = true;
        } else if (rc != SQL_NO_DATA) {
            if (!DbRecordSqlError(c, SQL_NULL_HENV, SQL_NULL_HDBC, c->hstmt, DbTextSqlErrorFailed)) {
                rc = SQL_NO_DATA;
            } else if (c->inTransaction == 0 && DbFetchBreaksConnection(c->sqlState)) {
                c->broken = -1;
            }
        }
    }
    if (returnCode != nullptr) *returnCode = rc;
    return row;
}

// On any code other than success the column cache is left as it was.
bool DbHandle::moreResults(SQLRETURN* returnCode) {
    DbConnection* c = connection();
    SQLRETURN rc = c != nullptr ? SQLMoreResults(c->hstmt) : SQL_ERROR;
    if (returnCode != nullptr) *returnCode = rc;
    if (!OdbcSucceeded(rc)) return false;
    DbDropColumns(c);
    return true;
}

int32_t DbHandle::columnCount() {
    DbConnection* c = connection();
    SQLSMALLINT count = 0;
    if (c == nullptr || !OdbcSucceeded(SQLNumResultCols(c->hstmt, &count))) return -1;
    return count;
}

// The Sybase fallback runs a new statement through execute, which replaces the current result. The
// connection is looked up again afterward, and the value of the last row fetched wins; a NULL or
// an unreadable value gives 0.
SQLLEN DbHandle::rowCount() {
    DbConnection* c = connection();
    if (c == nullptr) return -1;
    SQLLEN count = -1;
    if (OdbcSucceeded(SQLRowCount(c->hstmt, &count)) && count >= 0) return count;
    SQLLEN result = -1;
    // NOTE: Sybase drivers may answer -1 for a statement that did affect
    // rows; the server still knows the count.
    if (c->dbmsKind == DbmsKind::Sybase && execute("SELECT @@ROWCOUNT")) {
        c = connection();
        SQLRETURN rc;
        while (c != nullptr && fetch(&rc)) {
            SQLINTEGER value = 0;
            SQLLEN indicator = 0;
            SQLRETURN got = SQLGetData(c->hstmt, 1, SQL_C_LONG, &value, 0, &indicator);
            result = (OdbcSucceeded(got) && indicator != SQL_NULL_DATA) ? value : 0;
        }
    }
    return result;
}

// The error text is freed after the columns are dropped, so errorText() then answers "N/A".
void DbHandle::reset() {
    DbConnection* c = connection();
    if (c == nullptr) return;
    DbDropColumns(c);  // unbinds first: a later fetch must not write into freed buffers
    free(c->errorText);
    c->errorText = nullptr;
}

// Setting columnsBound makes the next execution unbind whatever the caller bound here.
SQLHSTMT DbHandle::statementHandle() const {
    DbConnection* c = connection();
    if (c == nullptr) return SQL_NULL_HSTMT;
    c->columnsBound = 1;  // the caller may bind columns on it directly
    return c->hstmt;
}

SQLHSTMT DbHandle::cancelHandle() const {
    DbConnection* c = connection();
    return c != nullptr ? c->hstmt : SQL_NULL_HSTMT;
}

SQLHDBC DbHandle::connectionHandle() const {
    DbConnection* c = connection();
    return c != nullptr ? c->hdbc : SQL_NULL_HDBC;
}

SQLHENV DbHandle::environmentHandle() const {
    DbConnection* c = connection();
    return c != nullptr ? c->henv : SQL_NULL_HENV;
}

int32_t DbHandle::nativeError() const {
    DbConnection* c = connection();
    return c != nullptr ? c->nativeError : 0;
}

// "IM400" is the fixed state reported when no connection is held.
const char* DbHandle::sqlState() const {
    DbConnection* c = connection();
    return c != nullptr ? c->sqlState : "IM400";
}

const char* DbHandle::errorText() const {
    DbConnection* c = connection();
    if (c == nullptr) return DbTextNoConnection;
    return c->errorText != nullptr ? c->errorText : DbTextNotAvailable;
}

DbmsKind DbHandle::dbmsKind() const {
    DbConnection* c = connection();
    return c != nullptr ? c->dbmsKind : DbmsKind::Unknown;
}

// Connecting is attempted only when the held connection is missing or not marked connected; if
// that still fails, the driver is not asked.
bool DbHandle::commitsDdlImmediately() {
    DbConnection* c = connection();
    if (c == nullptr || c->connected.load() != 1) {
        ensureConnection();
        c = connection();
    }
    if (c == nullptr || c->connected.load() != 1) return false;
    SQLUSMALLINT capability = 0;
    SQLRETURN rc = SQLGetInfo(c->hdbc, SQL_TXN_CAPABLE, &capability, sizeof capability, nullptr);
    return OdbcSucceeded(rc) && capability == SQL_TC_DDL_COMMIT;
}

void DbHandle::recordStatementDiagnostics() {
    DbConnection* c = connection();
    if (c != nullptr) DbRecordDiagRec(c, SQL_HANDLE_STMT, c->hstmt);
}

void DbHandle::recordConnectionDiagnostics() {
    DbConnection* c = connection();
    if (c != nullptr) DbRecordSqlError(c, c->henv, c->hdbc, SQL_NULL_HSTMT, DbTextSqlErrorFailed);
}

bool DbHandle::inTransaction() const {
    DbConnection* c = connection();
    return c != nullptr && c->inTransaction == 1;
}

}  // namespace scrivane
