// Prepared execution with one streamed byte parameter, and the procedure
// catalog.
#include <sql.h>
#include <sqlext.h>

#include "scrivane/dbpool/columns.h"
#include "scrivane/dbpool/diagnostics.h"
#include "scrivane/dbpool/handle.h"

namespace scrivane {

namespace {

const char* const TextBadDataBlock = "[dbpool] Invalid data block: null data or negative length";

}  // namespace

void DbHandle::closeCursor(DbConnection* c) {
    // A cursor left open by an earlier result would make the next prepare or
    // catalog call fail on drivers that check the cursor state.
    if (c->statementOpen == 1 && c->hstmt != SQL_NULL_HSTMT) SQLFreeStmt(c->hstmt, SQL_CLOSE);
    DbDropColumns(c);
}

bool DbHandle::executeWithData(const char* sqlText, const void* data, SQLLEN length) {
    if (index_ < 0) execute(nullptr);
    DbConnection* c = connection();
    if (c == nullptr) return false;
    // The same step as before execute() sends: a dead or idle session is
    // reopened first (never inside a transaction, whose work died with it).
    if (!pool_->prepareConnection(c, false, true, queryTimeout_)) return false;
    if ((data == nullptr && length != 0) || length < 0) {
        DbStoreError(c, "HY009", 0, TextBadDataBlock);
        c->failed = -1;
        return false;
    }
    if (c->hstmt == SQL_NULL_HSTMT) {
        // Never connected: the connect failure stays the recorded reason.
        c->failed = -1;
        return false;
    }
    closeCursor(c);
    // The value pointer doubles as the token SQLParamData hands back, so it
    // must not be null even for an empty block.
    static unsigned char emptyBlock = 0;
    SQLPOINTER value = data != nullptr ? const_cast<void*>(data) : &emptyBlock;
    // NOTE: the SQLite driver sizes the value from the length announced
    // here and stores an empty blob for SQL_LEN_DATA_AT_EXEC(0); announcing
    // the real length is right for every driver.
    SQLLEN atExec = SQL_LEN_DATA_AT_EXEC(length);

    bool ok = true;
    if (!OdbcSucceeded(SQLPrepare(c->hstmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sqlText)), SQL_NTS))) {
        recordStatementDiagnostics();
        ok = false;
    }
    if (ok && !OdbcSucceeded(SQLBindParameter(c->hstmt, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY,
                                              static_cast<SQLULEN>(length), 0, value, length, &atExec))) {
        recordStatementDiagnostics();
        ok = false;
    }
    if (ok) {
        c->statementOpen = 1;  // the statement may now hold a result or a pending exchange
        SQLRETURN rc = SQLExecute(c->hstmt);
        if (rc == SQL_NEED_DATA) {
            SQLPOINTER token = nullptr;
            rc = SQLParamData(c->hstmt, &token);
            while (rc == SQL_NEED_DATA && token == value) {
                SQLRETURN put = SQLPutData(c->hstmt, value, length);
                if (!OdbcSucceeded(put)) {
                    recordConnectionDiagnostics();
                    ok = false;
                    break;
                }
                rc = SQLParamData(c->hstmt, &token);
            }
            // The last SQLParamData runs the statement: its result is the
            // statement's outcome, and its diagnostic sits on the statement.
            if (ok && !OdbcExecuted(rc)) {
                recordStatementDiagnostics();
                ok = false;
            }
            // Leave no half-finished exchange on the statement.
            if (!ok) SQLCancel(c->hstmt);
        } else if (!OdbcExecuted(rc)) {
            recordStatementDiagnostics();
            ok = false;
        }
    }
    // The bound parameter points at the caller's block, which need not
    // outlive this call.
    SQLFreeStmt(c->hstmt, SQL_RESET_PARAMS);
    c->failed = ok ? 0 : -1;
    // A lost link may have run the statement (the caller must treat it as in
    // doubt) and leaves a dead session: reopen it before the next use, as
    // after any other execution.
    if (!ok && DbExecutionBreaksConnection(c->sqlState, c->nativeError, c->dbmsKind)) c->broken = -1;
    return ok;
}

int DbHandle::putData(const void* data, SQLLEN length) {
    DbConnection* c = connection();
    if (c == nullptr) return -1;
    if (OdbcSucceeded(SQLPutData(c->hstmt, const_cast<void*>(data), length))) return 0;
    recordConnectionDiagnostics();
    return -1;
}

bool DbHandle::catalogCall(const char* namePattern, bool columns) {
    if (!ensureConnection()) return false;
    DbConnection* c = connection();
    closeCursor(c);
    SQLCHAR* pattern = reinterpret_cast<SQLCHAR*>(const_cast<char*>(namePattern));
    SQLSMALLINT patternLength = namePattern != nullptr ? SQL_NTS : 0;
    SQLRETURN rc = columns ? SQLProcedureColumns(c->hstmt, nullptr, 0, nullptr, 0, pattern, patternLength, nullptr, 0)
                           : SQLProcedures(c->hstmt, nullptr, 0, nullptr, 0, pattern, patternLength);
    // Only plain success counts; nothing is recorded either way.
    if (rc != SQL_SUCCESS) return false;
    c->statementOpen = 1;
    return true;
}

bool DbHandle::listProcedures(const char* namePattern) { return catalogCall(namePattern, false); }
bool DbHandle::listAllProcedures() { return catalogCall(nullptr, false); }
bool DbHandle::listProcedureColumns(const char* namePattern) { return catalogCall(namePattern, true); }

}  // namespace scrivane
