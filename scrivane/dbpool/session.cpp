// Connect-time session setup.
#include "scrivane/dbpool/session.h"

#include <sql.h>
#include <sqlext.h>

#include <string>

#include "scrivane/dbpool/diagnostics.h"

namespace scrivane {

namespace {

// Appends the mode to whatever the session already runs with; NULLIF keeps an
// empty mode from leaving a stray leading comma, and naming the mode twice
// is harmless, so a reconnect may run this again.
const char NoBackslashEscapes[] =
    "SET SESSION sql_mode = CONCAT_WS(',', NULLIF(@@SESSION.sql_mode, ''), 'NO_BACKSLASH_ESCAPES')";
// PostgreSQL's default, which a server's or a role's settings may turn off.
const char StandardConformingStrings[] = "SET standard_conforming_strings = on";

// Runs `sql` on a statement of its own so the connection's statement keeps
// whatever state the connect left on it. On failure the driver's diagnostic
// is in the record.
bool RunSetup(DbConnection* c, const char* sql) {
    SQLHSTMT setup = SQL_NULL_HSTMT;
    if (!OdbcSucceeded(SQLAllocHandle(SQL_HANDLE_STMT, c->hdbc, &setup))) {
        DbRecordSqlError(c, SQL_NULL_HENV, c->hdbc, SQL_NULL_HSTMT, DbTextStatementAlloc);
        return false;
    }
    SQLRETURN rc = SQLExecDirect(setup, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);
    bool ok = OdbcSucceeded(rc);
    if (!ok) DbRecordSqlError(c, SQL_NULL_HENV, SQL_NULL_HDBC, setup, DbTextSqlErrorFailed);
    SQLFreeHandle(SQL_HANDLE_STMT, setup);
    return ok;
}

}  // namespace

int DbPrepareSession(DbConnection* c, bool standardStringLiterals) {
    if (!standardStringLiterals) return 0;
    const char* setup;
    const char* what;
    switch (c->dbmsKind) {
        case DbmsKind::MySql:
            setup = NoBackslashEscapes;
            what = "add NO_BACKSLASH_ESCAPES to the session's sql_mode";
            break;
        case DbmsKind::Postgres:
            setup = StandardConformingStrings;
            what = "turn standard_conforming_strings on";
            break;
        default: return 0;
    }
    if (RunSetup(c, setup)) return 0;
    std::string message = std::string("[dbpool] Could not ") + what + ": ";
    message += c->errorText != nullptr ? c->errorText : DbTextNotAvailable;
    const std::string state = c->sqlState;
    DbStoreError(c, state.c_str(), c->nativeError, message.c_str());
    c->failed = -1;
    c->broken = -1;
    return -1;
}

}  // namespace scrivane
