// DbHandle transactions: manual-commit mode on the held connection, and
// what a commit whose answer was lost really did.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "scrivane/dbpool/diagnostics.h"
#include "scrivane/dbpool/handle.h"
#include "scrivane/platform/sleep.h"

namespace scrivane {

namespace {

SQLRETURN SetAutocommit(SQLHDBC hdbc, SQLULEN mode) { return SQLSetConnectOption(hdbc, SQL_AUTOCOMMIT, mode); }

// Runs `sql` on the connection's statement (which must hold no bound
// columns) and reads column 1 of the first row as text into `out`. True when
// a value (not NULL) was read. Nothing goes to the error record, and the
// cursor is closed again.
bool QueryText(DbConnection* c, const char* sql, char* out, SQLLEN capacity) {
    if (c->hstmt == SQL_NULL_HSTMT) return false;
    SQLFreeStmt(c->hstmt, SQL_CLOSE);
    bool read = false;
    if (OdbcSucceeded(SQLExecDirect(c->hstmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS)) &&
        OdbcSucceeded(SQLFetch(c->hstmt))) {
        SQLLEN indicator = 0;
        read = OdbcSucceeded(SQLGetData(c->hstmt, 1, SQL_C_CHAR, out, capacity, &indicator)) &&
               indicator != SQL_NULL_DATA;
    }
    SQLFreeStmt(c->hstmt, SQL_CLOSE);
    c->statementOpen = 0;
    return read;
}

// A transaction still finishing on the old session shows "in progress":
// ask again for up to this long.
constexpr int InProgressWaitMs = 5000;
constexpr int InProgressStepMs = 100;

}  // namespace

int DbHandle::beginTransaction() {
    if (pool_ == nullptr) return -1;
    if (index_ < 0) {
        index_ = pool_->acquire(DbCheckoutOnly, group_, waitMs_, nullptr, queryTimeout_);
        if (hasFailed()) return -1;
    }
    DbConnection* c = connection();
    if (c == nullptr) return -1;
    if (c->inTransaction == 1) rollback();
    c->inTransaction = 0;
    if (c->broken == -1) {
        reacquire(nullptr);
        c = connection();
        if (c == nullptr || c->broken == -1) return -1;
    }
    if (c->statementOpen == 1) closeStatement(c);
    for (int attempt = 0;; ++attempt) {
        if (OdbcSucceeded(SetAutocommit(c->hdbc, SQL_AUTOCOMMIT_OFF))) {
            c->inTransaction = 1;
            c->failed = 0;
            return 0;
        }
        recordConnectionDiagnostics();
        if (attempt > 0) {
            c->failed = -1;
            return -1;
        }
        // Maybe a dead session: reopen it once and try again.
        rollback();
        c->broken = -1;
        reacquire(nullptr);
        c = connection();
        if (c == nullptr || c->broken == -1) return -1;
        if (c->statementOpen == 1) closeStatement(c);
    }
}

int DbHandle::endTransaction(SQLUSMALLINT completionType) {
    DbConnection* c = connection();
    if (c == nullptr) return -1;
    bool wasInTransaction = c->inTransaction == 1;
    c->inTransaction = 0;
    int result = 0;
    // Whether the driver is known to hold no open transaction any more. Only
    // then may autocommit go back on: switching it on commits whatever is
    // still open, which after a failed COMMIT or ROLLBACK would commit the
    // very work that was reported as rolled back.
    bool settled = true;
    if (completionType == SQL_COMMIT && wasInTransaction && c->broken == -1) {
        // NOTE: after the server ended a PostgreSQL session the driver answers
        // SUCCESS to COMMIT although nothing was committed. A transaction
        // whose connection broke cannot be committed whole, so it is rolled
        // back and the commit fails.
        settled = OdbcSucceeded(SQLTransact(c->henv, c->hdbc, SQL_ROLLBACK));
        DbStoreError(c, "08007", 0, "[dbpool] Connection failure during the transaction; nothing was committed");
        c->failed = -1;
        result = -1;
    } else if (!OdbcSucceeded(SQLTransact(c->henv, c->hdbc, completionType))) {
        recordConnectionDiagnostics();
        c->failed = -1;
        result = -1;
        // The link failed while COMMIT was on its way or being answered:
        // the server may well have committed.
        if (completionType == SQL_COMMIT && wasInTransaction &&
            DbClassifyExecutionFailure(c->sqlState, c->nativeError, c->dbmsKind) == DbFailureClass::ConnectionFailure) {
            commitAnswerLost_ = true;
        }
        // NOTE: a failed COMMIT can leave the transaction open in the driver
        // (SQLite: "database is locked"); roll it back explicitly.
        settled = completionType == SQL_COMMIT && OdbcSucceeded(SQLTransact(c->henv, c->hdbc, SQL_ROLLBACK));
    }
    if (!settled) {
        // The transaction may still be open: leave autocommit off and have the
        // connection reopened before its next use, so the work is discarded
        // with the session instead of committed.
        c->broken = -1;
        return result;
    }
    if (!OdbcSucceeded(SetAutocommit(c->hdbc, SQL_AUTOCOMMIT_ON))) c->broken = -1;
    return result;
}

int DbHandle::commit() {
    DbConnection* c = connection();
    const unsigned long long xid = c != nullptr ? currentTransactionId(c) : 0;
    commitAnswerLost_ = false;
    if (endTransaction(SQL_COMMIT) == 0) {
        commitOutcome_ = CommitOutcome::Committed;
        return 0;
    }
    if (!commitAnswerLost_) {
        commitOutcome_ = CommitOutcome::RolledBack;
        return -1;
    }
    commitOutcome_ = xid != 0 ? lostCommitOutcome(xid) : CommitOutcome::Unknown;
    return commitOutcome_ == CommitOutcome::LostButCommitted ? 0 : -1;
}

unsigned long long DbHandle::currentTransactionId(DbConnection* c) {
    if (c->dbmsKind != DbmsKind::Postgres || c->inTransaction != 1 || c->broken == -1) return 0;
    // Bound columns of the caller would receive the id: unbind them first.
    if (c->statementOpen == 1) closeStatement(c);
    char text[32] = {0};
    if (!QueryText(c, "SELECT txid_current()", text, sizeof text)) {
        // NOTE: after a failed call the PostgreSQL driver knows its session
        // is gone, yet answers SUCCESS to the COMMIT that follows; the broken
        // mark makes the commit fail as the lost transaction requires.
        SQLUINTEGER dead = SQL_CD_FALSE;
        if (OdbcSucceeded(SQLGetConnectAttr(c->hdbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
            dead == SQL_CD_TRUE) {
            c->broken = -1;
        }
        return 0;
    }
    return std::strtoull(text, nullptr, 10);
}

DbHandle::CommitOutcome DbHandle::lostCommitOutcome(unsigned long long xid) {
    DbConnection* c = connection();
    if (c == nullptr) return CommitOutcome::Unknown;
    // The report must name the commit's failure, not whatever the
    // look-up meets.
    const std::string state = c->sqlState;
    const int32_t native = c->nativeError;
    const bool hasText = c->errorText != nullptr;
    const std::string text = hasText ? c->errorText : "";

    CommitOutcome outcome = CommitOutcome::Unknown;
    c->broken = -1;
    reacquire(nullptr);
    c = connection();
    if (c != nullptr && c->broken == 0) {
        char query[64];
        std::snprintf(query, sizeof query, "SELECT txid_status(%llu)", xid);
        for (int waited = 0; waited <= InProgressWaitMs; waited += InProgressStepMs) {
            char status[32] = {0};
            if (!QueryText(c, query, status, sizeof status)) break;
            if (std::strcmp(status, "committed") == 0) {
                outcome = CommitOutcome::LostButCommitted;
                break;
            }
            if (std::strcmp(status, "aborted") == 0) {
                outcome = CommitOutcome::LostAndRolledBack;
                break;
            }
            platform::SleepMs(InProgressStepMs);  // "in progress"
        }
    }
    if (c != nullptr) {
        DbStoreError(c, state.c_str(), native, hasText ? text.c_str() : nullptr);
        c->failed = outcome == CommitOutcome::LostButCommitted ? 0 : -1;
    }
    return outcome;
}

int DbHandle::rollback() { return endTransaction(SQL_ROLLBACK); }

}  // namespace scrivane
