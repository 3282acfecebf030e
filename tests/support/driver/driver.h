#pragma once
// The scriptable ODBC driver's handles and the helpers its entry points share.
//
// Handles are heap objects whose first field is a tag, so a handle of the wrong
// kind or a dangling pointer to a freed one (tag cleared) answers
// SQL_INVALID_HANDLE instead of being used. A statement refers to its connection,
// a connection to its environment; the driver manager frees them in reverse.
//
// NOTE: the driver lives in a process that also has the driver manager loaded,
// which exports the same SQL* names. Entry points therefore never call one
// another: shared work goes through the functions below (and the library is
// linked with -Bsymbolic).
#include "tests/support/driver/rules.h"

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

namespace testdriver {

enum class Tag : unsigned { Env = 0x454e5631, Dbc = 0x44424331, Stmt = 0x53544d31, Freed = 0 };

struct DiagRecord {
    std::string sqlState;
    int native = 0;
    std::string message;
};

// Diagnostics of one handle: cleared at the start of every call on it, read by
// SQLGetDiagRec/SQLGetDiagField (by number) and SQLError (consumed in order).
struct Diagnostics {
    std::vector<DiagRecord> records;
    size_t nextForSqlError = 0;
    SQLRETURN lastReturn = SQL_SUCCESS;
    SQLLEN rowCount = 0;

    void clear() {
        records.clear();
        nextForSqlError = 0;
    }
    void add(const std::string& state, int native, const std::string& message) {
        records.push_back(DiagRecord{state, native, message});
    }
};

struct Env {
    Tag tag = Tag::Env;
    Diagnostics diag;
    SQLINTEGER odbcVersion = SQL_OV_ODBC3;
};

struct Dbc {
    Tag tag = Tag::Dbc;
    Env* env = nullptr;
    Diagnostics diag;
    bool connected = false;
    bool lost = false;          // the "server" went away; see README
    int lostNative = 0;
    std::string lostMessage;
    bool autocommit = true;
    std::string dsn;
    std::string user;
    std::string password;
    std::string rulesPath;
    std::string logPath;
    std::string dbmsName;       // from the DSN; a rules "dbmsname" line wins
    int statements = 0;         // live statement handles
    SQLULEN loginTimeout = 0;
};

struct Binding {
    SQLSMALLINT cType = 0;
    SQLPOINTER target = nullptr;
    SQLLEN bufferLength = 0;
    SQLLEN* indicator = nullptr;
};

struct Parameter {
    bool bound = false;
    SQLSMALLINT ioType = 0;
    SQLSMALLINT cType = 0;
    SQLSMALLINT sqlType = 0;
    SQLULEN columnSize = 0;
    SQLPOINTER value = nullptr;
    SQLLEN bufferLength = 0;
    SQLLEN* indicator = nullptr;
};

struct Stmt {
    Tag tag = Tag::Stmt;
    Dbc* dbc = nullptr;
    Diagnostics diag;
    std::string prepared;        // text of the last SQLPrepare
    bool isPrepared = false;

    // Current result.
    bool cursorOpen = false;     // a result set is open (until closed or moved past)
    std::vector<Column> columns;
    std::vector<Row> rows;
    long long position = -1;     // index of the current row; -1 before the first
    SQLLEN rowCount = 0;
    std::vector<Outcome> pending;  // results still to come through SQLMoreResults

    // Column bindings by 1-based number (index 0 unused).
    std::vector<Binding> bindings;
    // SQLGetData progress: column last read and bytes of it already returned.
    int getDataColumn = 0;
    size_t getDataOffset = 0;

    std::vector<Parameter> parameters;  // by 1-based number
    // Data-at-execution exchange.
    bool needData = false;
    size_t needParameter = 0;    // parameter being asked for; 0 = none asked yet
    std::vector<std::string> putData;  // collected per parameter number
    std::string executing;       // statement text the exchange will execute

    SQLULEN queryTimeout = 0;
};

// Handle checks: null when `handle` is not a live handle of that kind.
Env* AsEnv(SQLHANDLE handle);
Dbc* AsDbc(SQLHANDLE handle);
Stmt* AsStmt(SQLHANDLE handle);

// Text of an (SQLCHAR*, length) argument: SQL_NTS, a length, or null.
std::string ArgText(const SQLCHAR* text, SQLINTEGER length);

// Appends one line "<call> <detail>" to the connection's call log. Newlines,
// carriage returns and backslashes in `detail` are written as \n, \r and \\, so
// one call is always one line.
void LogCall(const Dbc* dbc, const std::string& call, const std::string& detail = "");

// The connection's rules, re-read from its file now.
Rules CurrentRules(const Dbc* dbc);

// Re-reads the rules into `rules`, looks up the rule for `call`/`subject` (into
// `rule`, null when none) and applies the common part of its outcome to `diag`:
// sleeps for its delay, records the diagnostic of info, error and lost outcomes,
// marks the connection lost for `lost`. Returns the return code the outcome
// stands for, SQL_SUCCESS when no rule applies. A malformed rules file gives
// SQL_ERROR with HY000 and the parse message.
SQLRETURN ApplyRule(Dbc* dbc, Diagnostics& diag, const std::string& call,
                    const std::string& subject, Rules& rules, const Rule*& rule);

// Applies an outcome that was already chosen (a `then` result, a failing row).
SQLRETURN ApplyOutcome(Dbc* dbc, Diagnostics& diag, const Outcome& outcome);
// Ends the `delay=` sleep of a call running on `dbc` in another thread (that
// call then fails with HY008); false when none is sleeping.
bool RequestCancel(const Dbc* dbc);

// After the connection was lost every call that would reach the server fails:
// records 08S01 and returns true.
bool FailIfLost(Dbc* dbc, Diagnostics& diag);

// Copies text into an output buffer of `capacity` bytes (NUL-terminated) and
// stores the full length; SQL_SUCCESS_WITH_INFO with 01004 when cut.
SQLRETURN CopyOut(const std::string& text, SQLCHAR* buffer, SQLLEN capacity,
                  SQLSMALLINT* length, Diagnostics& diag);
SQLRETURN CopyOutLen(const std::string& text, SQLCHAR* buffer, SQLLEN capacity,
                     SQLINTEGER* length, Diagnostics& diag);

// Converts a text value of a column with SQL type `sqlType` to the C type
// `cType` at `target` (capacity `capacity` for text and binary), starting at byte
// `offset` of the value for text and binary (SQLGetData in pieces). Stores the
// length or SQL_NULL_DATA through `indicator`, advances `offset`. Returns
// SQL_SUCCESS, SQL_SUCCESS_WITH_INFO (01004 truncated) or SQL_ERROR (22018,
// 22002, 22003, HY003) with the diagnostic recorded.
SQLRETURN ConvertValue(const std::string& value, bool isNull, int sqlType, SQLSMALLINT cType,
                       SQLPOINTER target, SQLLEN capacity, SQLLEN* indicator, size_t* offset,
                       Diagnostics& diag);

// Column size SQLDescribeCol reports for a column of a result.
SQLULEN ColumnSize(const Column& column, const std::vector<Row>& rows, size_t index);

// The answer to SQLGetInfo.
SQLRETURN GetInfo(Dbc* dbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT capacity,
                  SQLSMALLINT* length);

}  // namespace testdriver
