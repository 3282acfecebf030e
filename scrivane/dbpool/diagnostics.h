#pragma once
// The error record of a pooled connection: how ODBC diagnostics are read into
// it, its fixed texts, and the rules that decide from an SQLSTATE whether a
// failure leaves the connection usable.
#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "scrivane/dbpool/pool.h"

namespace scrivane {

// Fixed texts of the layer.
extern const char* const DbTextDiagRecFailed;      // "[dbpool] SQLGetDiagRec Failed"
extern const char* const DbTextSqlErrorFailed;     // "[dbpool] SQLError Failed"
extern const char* const DbTextInvalidStatement;   // "[dbpool] Invalid statement handle"
extern const char* const DbTextStatementAlloc;     // "[dbpool] Statement handle allocation failure"
extern const char* const DbTextProbeSqlErrorFailed;  // "[DB Pool] SQLError Failed"
extern const char* const DbTextNoConnection;       // "[DB Pool] Could not allocate database connection."
extern const char* const DbTextNotAvailable;       // "N/A"
// Recorded when a new session cannot be shown to be in autocommit mode.
extern const char* const DbTextAutocommitUnknown;

// Success test of every ODBC call: SQL_SUCCESS or SQL_SUCCESS_WITH_INFO.
inline bool OdbcSucceeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }
// Statement execution also accepts SQL_NO_DATA (an update that matched nothing).
inline bool OdbcExecuted(SQLRETURN rc) { return OdbcSucceeded(rc) || rc == SQL_NO_DATA; }

// Replaces the record: SQLSTATE (first five characters), native error and a
// copy of `message` (errorText null when the copy fails). Any occurrence of
// the connection's password in the message is masked with '*'. `failed` is
// not touched.
void DbStoreError(DbConnection* c, const char* sqlState, int32_t nativeError, const char* message);

// Reads the first diagnostic with SQLError(henv, hdbc, hstmt) (any of them
// may be null) into the record; when SQLError fails (SQL_NO_DATA included)
// stores "IM000", 0 and `fallback`. False when the fallback was used.
bool DbRecordSqlError(DbConnection* c, SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, const char* fallback);
// Same with SQLGetDiagRec(handleType, handle, 1, ...); fallback "[dbpool] SQLGetDiagRec Failed".
bool DbRecordDiagRec(DbConnection* c, SQLSMALLINT handleType, SQLHANDLE handle);

// What a failed statement execution says about its connection.
enum class DbFailureClass {
    Usable,             // the statement failed, the connection is fine
    ConnectionFailure,  // the link failed: reconnect before the next use
    Suspect,            // anything else: reconnect before the next use, but never
                        // run the text again (part of a batch may have taken effect)
};
DbFailureClass DbClassifyExecutionFailure(const char* sqlState, int32_t nativeError, DbmsKind kind);
// True when a failed execution proves that the text never reached the server
// (it could not be written at all), so sending it again cannot run it twice:
// "08003" (no connection), and on the MySQL family the client's "server has
// gone away" (2006) and write errors (5014).
bool DbFailureNeverSent(const char* sqlState, int32_t nativeError, DbmsKind kind);

// True when the failure marks the connection broken (anything but Usable).
inline bool DbExecutionBreaksConnection(const char* sqlState, int32_t nativeError, DbmsKind kind) {
    return DbClassifyExecutionFailure(sqlState, nativeError, kind) != DbFailureClass::Usable;
}
// True when a failed fetch with this SQLSTATE marks a connection outside a
// transaction broken (classes 07 and 24).
bool DbFetchBreaksConnection(const char* sqlState);

// Overwrites every occurrence of `secret` in `text` with '*'. Null or empty
// secret: nothing.
void DbMaskSecret(char* text, const char* secret);

}  // namespace scrivane
