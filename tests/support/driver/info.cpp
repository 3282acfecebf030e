// SQLGetInfo answers: what the database layer asks (DBMS name, transaction
// capability) and what the driver manager asks while connecting.
#include "tests/support/driver/driver.h"

#include <cstring>

namespace testdriver {
namespace {

// Text answers go through CopyOut, so a too-small buffer records 01004 on the connection and
// returns SQL_SUCCESS_WITH_INFO.
SQLRETURN Text(Dbc* dbc, const std::string& text, SQLPOINTER value, SQLSMALLINT capacity,
               SQLSMALLINT* length) {
    return CopyOut(text, static_cast<SQLCHAR*>(value), capacity, length, dbc->diag);
}

// A 16-bit answer copied with memcpy, so the caller's buffer need not be aligned; the capacity is
// not checked.
SQLRETURN Small(SQLUSMALLINT answer, SQLPOINTER value, SQLSMALLINT* length) {
    if (value) std::memcpy(value, &answer, sizeof answer);
    if (length) *length = sizeof answer;
    return SQL_SUCCESS;
}

// The same for 32-bit answers.
SQLRETURN Large(SQLUINTEGER answer, SQLPOINTER value, SQLSMALLINT* length) {
    if (value) std::memcpy(value, &answer, sizeof answer);
    if (length) *length = sizeof answer;
    return SQL_SUCCESS;
}

}  // namespace

SQLRETURN GetInfo(Dbc* dbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT capacity,
                  SQLSMALLINT* length) {
    // Only the answers that depend on the rules re-read them.
    switch (type) {
    // Precedence: a dbmsname line in the rules, then the DBMSNAME from the connection string or
    // DSN, then "Scriptable".
    case SQL_DBMS_NAME: {
        LogCall(dbc, "SQLGetInfo", "DBMS_NAME");
        // The rules are re-read on each call, so a test can change the rules file between calls
        // and see the new answer.
        const Rules rules = CurrentRules(dbc);
        const std::string name = rules.hasDbmsName ? rules.dbmsName
                                 : dbc->dbmsName.empty() ? "Scriptable"
                                                         : dbc->dbmsName;
        return Text(dbc, name, value, capacity, length);
    }
    case SQL_TXN_CAPABLE: {
        LogCall(dbc, "SQLGetInfo", "TXN_CAPABLE");
        const Rules rules = CurrentRules(dbc);
        // Without a txncapable line the Rules default is returned.
        return Small(static_cast<SQLUSMALLINT>(rules.txnCapable), value, length);
    }
    case SQL_DBMS_VER: return Text(dbc, "01.00.0000", value, capacity, length);
    case SQL_DRIVER_NAME: return Text(dbc, "libscrivane_testdriver.so", value, capacity, length);
    case SQL_DRIVER_VER: return Text(dbc, "01.00.0000", value, capacity, length);
    case SQL_DRIVER_ODBC_VER: return Text(dbc, "03.00", value, capacity, length);
    case SQL_ODBC_VER: return Text(dbc, "03.00", value, capacity, length);
    // The DSN and user recorded by the latest connect attempt.
    case SQL_DATA_SOURCE_NAME: return Text(dbc, dbc->dsn, value, capacity, length);
    case SQL_USER_NAME: return Text(dbc, dbc->user, value, capacity, length);
    case SQL_SERVER_NAME: return Text(dbc, "scriptable", value, capacity, length);
    case SQL_DATABASE_NAME: return Text(dbc, "scriptable", value, capacity, length);
    case SQL_IDENTIFIER_QUOTE_CHAR: return Text(dbc, "\"", value, capacity, length);
    case SQL_DATA_SOURCE_READ_ONLY: return Text(dbc, "N", value, capacity, length);
    case SQL_PROCEDURES: return Text(dbc, "Y", value, capacity, length);
    case SQL_MULT_RESULT_SETS: return Text(dbc, "Y", value, capacity, length);
    case SQL_NEED_LONG_DATA_LEN: return Text(dbc, "N", value, capacity, length);
    case SQL_SEARCH_PATTERN_ESCAPE: return Text(dbc, "\\", value, capacity, length);
    case SQL_CURSOR_COMMIT_BEHAVIOR:
    // SQL_CB_PRESERVE tells the caller that commit and rollback keep cursors and prepared
    // statements.
    case SQL_CURSOR_ROLLBACK_BEHAVIOR: return Small(SQL_CB_PRESERVE, value, length);
    case SQL_MAX_CONCURRENT_ACTIVITIES:
    // ODBC reads 0 here as no fixed limit.
    case SQL_MAX_DRIVER_CONNECTIONS: return Small(0, value, length);
    case SQL_GETDATA_EXTENSIONS: return Large(SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER, value, length);
    case SQL_DEFAULT_TXN_ISOLATION: return Large(SQL_TXN_READ_COMMITTED, value, length);
    case SQL_TXN_ISOLATION_OPTION: return Large(SQL_TXN_READ_COMMITTED, value, length);
    case SQL_ASYNC_MODE: return Large(SQL_AM_NONE, value, length);
    case SQL_ODBC_INTERFACE_CONFORMANCE: return Large(SQL_OIC_CORE, value, length);
    case SQL_SCROLL_OPTIONS: return Large(SQL_SO_FORWARD_ONLY, value, length);
    case SQL_STATIC_CURSOR_ATTRIBUTES1:
    case SQL_STATIC_CURSOR_ATTRIBUTES2:
    case SQL_DYNAMIC_CURSOR_ATTRIBUTES1:
    case SQL_DYNAMIC_CURSOR_ATTRIBUTES2:
    case SQL_KEYSET_CURSOR_ATTRIBUTES1:
    case SQL_KEYSET_CURSOR_ATTRIBUTES2: return Large(0, value, length);
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1: return Large(SQL_CA1_NEXT, value, length);
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2: return Large(SQL_CA2_READ_ONLY_CONCURRENCY, value, length);
    // Unsupported types are logged by number, so the log shows exactly what the caller asked for.
    default:
        LogCall(dbc, "SQLGetInfo", std::to_string(type));
        dbc->diag.add("HY096", 0, "[Scrivane][TestDriver] Information type out of range");
        return SQL_ERROR;
    }
}

}  // namespace testdriver
