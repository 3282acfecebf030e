// DbHandle transactions: manual-commit mode on the held connection.
#include <cstdint>

#include "scrivane/dbpool/diagnostics.h"
#include "scrivane/dbpool/handle.h"

namespace scrivane {

namespace {

SQLRETURN SetAutocommit(SQLHDBC hdbc, SQLULEN mode) { return SQLSetConnectOption(hdbc, SQL_AUTOCOMMIT, mode); }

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

int DbHandle::commit() { return endTransaction(SQL_COMMIT); }

int DbHandle::rollback() { return endTransaction(SQL_ROLLBACK); }

}  // namespace scrivane
