// Entry points of the statement: execution (direct, prepared, with data at
// execution), results, fetching, catalog calls and statement attributes.
#include "tests/support/driver/driver.h"

#include <cctype>
#include <cstdio>
#include <cstring>

using namespace testdriver;

namespace {

// Strips leading and trailing whitespace, so exec and prepare rules match the statement text
// regardless of surrounding blanks or newlines; "  select 1\n" becomes "select 1", and an
// all-blank text becomes empty. The cast to unsigned char keeps std::isspace defined for bytes
// above 127.
std::string Trim(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// Records one diagnostic with native code 0 and the driver's message prefix, and always answers
// SQL_ERROR, so callers can write `return Fail(...)` in one step.
SQLRETURN Fail(Diagnostics& diag, const char* state, const char* message) {
    diag.add(state, 0, std::string("[Scrivane][TestDriver] ") + message);
    return SQL_ERROR;
}

// Only the two success codes count; SQL_NO_DATA, SQL_NEED_DATA and the errors do not.
bool Succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// Drops the current result set and puts the cursor before the first row (position -1), so the next
// SQLFetch reads row 0; it also forgets any piecewise SQLGetData progress. The row count and the
// pending further results are left alone; each caller clears those itself where needed.
void CloseResult(Stmt* stmt) {
    stmt->cursorOpen = false;
    stmt->columns.clear();
    stmt->rows.clear();
    stmt->position = -1;
    stmt->getDataColumn = 0;
    stmt->getDataOffset = 0;
}

// The column layout ODBC defines for the result of SQLProcedures and
// SQLProcedureColumns.
std::vector<Column> StandardColumns(bool procedureColumns) {
    // Builds a column with the given name, type and size; decimal digits stay 0.
    auto column = [](const char* name, int type, long long size) {
        Column c;
        c.name = name;
        c.sqlType = type;
        c.size = size;
        return c;
    };
    std::vector<Column> columns = {
        column("PROCEDURE_CAT", SQL_VARCHAR, 128),
        column("PROCEDURE_SCHEM", SQL_VARCHAR, 128),
        column("PROCEDURE_NAME", SQL_VARCHAR, 128),
    };
    // SQLProcedures gets the three name columns plus five more (8 in all); SQLProcedureColumns
    // gets the three name columns plus the sixteen below (19 in all).
    if (!procedureColumns) {
        columns.push_back(column("NUM_INPUT_PARAMS", SQL_INTEGER, 10));
        columns.push_back(column("NUM_OUTPUT_PARAMS", SQL_INTEGER, 10));
        columns.push_back(column("NUM_RESULT_SETS", SQL_INTEGER, 10));
        columns.push_back(column("REMARKS", SQL_VARCHAR, 254));
        columns.push_back(column("PROCEDURE_TYPE", SQL_SMALLINT, 5));
        return columns;
    }
    columns.push_back(column("COLUMN_NAME", SQL_VARCHAR, 128));
    columns.push_back(column("COLUMN_TYPE", SQL_SMALLINT, 5));
    columns.push_back(column("DATA_TYPE", SQL_SMALLINT, 5));
    columns.push_back(column("TYPE_NAME", SQL_VARCHAR, 128));
    columns.push_back(column("COLUMN_SIZE", SQL_INTEGER, 10));
    columns.push_back(column("BUFFER_LENGTH", SQL_INTEGER, 10));
    columns.push_back(column("DECIMAL_DIGITS", SQL_SMALLINT, 5));
    columns.push_back(column("NUM_PREC_RADIX", SQL_SMALLINT, 5));
    columns.push_back(column("NULLABLE", SQL_SMALLINT, 5));
    columns.push_back(column("REMARKS", SQL_VARCHAR, 254));
    columns.push_back(column("COLUMN_DEF", SQL_VARCHAR, 254));
    columns.push_back(column("SQL_DATA_TYPE", SQL_SMALLINT, 5));
    columns.push_back(column("SQL_DATETIME_SUB", SQL_SMALLINT, 5));
    columns.push_back(column("CHAR_OCTET_LENGTH", SQL_INTEGER, 10));
    columns.push_back(column("ORDINAL_POSITION", SQL_INTEGER, 10));
    columns.push_back(column("IS_NULLABLE", SQL_VARCHAR, 3));
    return columns;
}

// Makes `outcome` the statement's current result (after ApplyOutcome succeeded).
// `catalog`: 0 for a statement, 1 for SQLProcedures, 2 for SQLProcedureColumns;
// a catalog call always has a result set, empty unless the rule gives rows.
SQLRETURN InstallResult(Stmt* stmt, const Outcome& outcome, int catalog, SQLRETURN rc) {
    // The row count is the rule's count when given, else 0, and is overwritten below by the number
    // of rows for a Result without a count. A plain statement whose outcome is not a Result gets
    // no cursor. A catalog call always opens a cursor: the rule's columns, the standard layout for
    // a "*" column line, or an empty standard-layout set when the outcome is not a Result.
    CloseResult(stmt);
    stmt->rowCount = outcome.countGiven ? static_cast<SQLLEN>(outcome.count) : 0;
    if (outcome.kind != Outcome::Result && catalog == 0) return rc;
    if (outcome.kind == Outcome::Result) {
        if (outcome.standardColumns) {
            if (catalog == 0)
                return Fail(stmt->diag, "HY000",
                            "rules: a \"*\" column line is only for procedures and procedurecolumns");
            stmt->columns = StandardColumns(catalog == 2);
        } else {
            stmt->columns = outcome.columns;
        }
        // Every non-failing row must have one value per column; failing rows carry no values and
        // are exempt. On a mismatch the columns are already set but the cursor stays closed, so
        // describe calls answer 07005.
        for (const Row& row : outcome.rows)
            if (!row.fails && row.values.size() != stmt->columns.size())
                return Fail(stmt->diag, "HY000", "rules: a row does not match the column count");
        stmt->rows = outcome.rows;
        // A Result without an explicit count reports its row count; for example, three rows and no
        // count give SQLRowCount 3.
        if (!outcome.countGiven) stmt->rowCount = static_cast<SQLLEN>(outcome.rows.size());
    } else {
        stmt->columns = StandardColumns(catalog == 2);
    }
    // Opened only after every check passed; position -1 means the first SQLFetch lands on row 0.
    stmt->cursorOpen = true;
    stmt->position = -1;
    return rc;
}

// Executes `text` by the "exec" rules: the outcome of the first matching rule,
// or success with row count 0 and no result set.
SQLRETURN Execute(Stmt* stmt, const std::string& text) {
    // Pending further results and the old result are cleared first, so a failing or unmatched
    // execution never leaves an earlier statement's results for SQLMoreResults or SQLFetch. With
    // no matching rule the ApplyRule return code is answered as is, with row count 0 and no
    // cursor.
    Dbc* dbc = stmt->dbc;
    stmt->pending.clear();
    CloseResult(stmt);
    stmt->rowCount = 0;
    Rules rules;
    const Rule* rule = nullptr;
    const SQLRETURN rc = ApplyRule(dbc, stmt->diag, "exec", Trim(text), rules, rule);
    if (!rule) return rc;
    // An error outcome installs nothing and leaves no further results.
    if (rc == SQL_ERROR || rc == SQL_INVALID_HANDLE) return rc;
    const SQLRETURN installed = InstallResult(stmt, rule->outcome, 0, rc);
    // The rule's `then` list is queued only when the first result was installed (including a
    // nodata outcome); a column-count mismatch leaves nothing queued.
    if (Succeeded(installed) || installed == SQL_NO_DATA)
        stmt->pending = rule->then;
    return installed;
}

// Common start of a statement call: clears the diagnostics and logs it.
Stmt* Begin(SQLHSTMT handle, const char* call, const std::string& detail = "") {
    // Answers null for a handle AsStmt rejects, which each entry point turns into
    // SQL_INVALID_HANDLE. The diagnostics are cleared before logging, since every ODBC call starts
    // with fresh diagnostics.
    Stmt* stmt = AsStmt(handle);
    if (!stmt) return nullptr;
    stmt->diag.clear();
    LogCall(stmt->dbc, call, detail);
    return stmt;
}

// Lowercase hex of at most the first 4096 bytes, followed by "..." when the data is longer; the
// bytes 0x0A 0xFF give "0aff". The reserve covers 8192 digits plus the three dots.
std::string Hex(const void* data, size_t length) {
    static const char digits[] = "0123456789abcdef";
    const size_t shown = length < 4096 ? length : 4096;
    std::string text;
    text.reserve(shown * 2 + 3);
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < shown; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    if (shown < length) text += "...";
    return text;
}

// The indicator is read now, at execution, not when the parameter was bound.
// SQL_LEN_DATA_AT_EXEC(n) yields SQL_LEN_DATA_AT_EXEC_OFFSET minus n, so every such value is at or
// below the offset; a parameter bound without an indicator pointer never needs data at execution.
bool IsDataAtExecution(const Parameter& parameter) {
    if (!parameter.bound || !parameter.indicator) return false;
    const SQLLEN indicator = *parameter.indicator;
    return indicator == SQL_DATA_AT_EXEC || indicator <= SQL_LEN_DATA_AT_EXEC_OFFSET;
}

// A null argument becomes the literal text "<null>", which a rules pattern can match like any
// other subject.
std::string PatternText(const SQLCHAR* text, SQLSMALLINT length) {
    return text ? ArgText(text, length) : std::string("<null>");
}

// Shared by both catalog calls: a lost connection and an open cursor (24000) are checked first.
// Without a matching rule the default Ok outcome is passed on, which InstallResult turns into an
// empty result with the standard column layout.
SQLRETURN Catalog(Stmt* stmt, const char* call, const std::string& subject, int catalog) {
    if (FailIfLost(stmt->dbc, stmt->diag)) return SQL_ERROR;
    if (stmt->cursorOpen) return Fail(stmt->diag, "24000", "Invalid cursor state");
    stmt->pending.clear();
    Rules rules;
    const Rule* rule = nullptr;
    const SQLRETURN rc = ApplyRule(stmt->dbc, stmt->diag, call, subject, rules, rule);
    if (!Succeeded(rc)) return rc;
    return InstallResult(stmt, rule ? rule->outcome : Outcome(), catalog, rc);
}

}  // namespace

extern "C" {

// A direct execution drops the prepared state, so a later SQLExecute answers HY010 until
// SQLPrepare runs again. Checks run in order: lost connection, an unfinished data-at-execution
// sequence (HY010), then an open cursor (24000).
SQLRETURN SQL_API SQLExecDirect(SQLHSTMT handle, SQLCHAR* text, SQLINTEGER length) {
    const std::string sql = ArgText(text, length);
    Stmt* stmt = Begin(handle, "SQLExecDirect", sql);
    if (!stmt) return SQL_INVALID_HANDLE;
    if (FailIfLost(stmt->dbc, stmt->diag)) return SQL_ERROR;
    if (stmt->needData) return Fail(stmt->diag, "HY010", "Function sequence error");
    if (stmt->cursorOpen) return Fail(stmt->diag, "24000", "Invalid cursor state");
    stmt->isPrepared = false;
    return Execute(stmt, sql);
}

// Only the "prepare" rules are consulted here; nothing executes until SQLExecute, which matches
// the "exec" rules against the prepared text. A failing prepare clears isPrepared, so an earlier
// prepared text can no longer be executed; the old result and pending results are dropped only on
// success.
SQLRETURN SQL_API SQLPrepare(SQLHSTMT handle, SQLCHAR* text, SQLINTEGER length) {
    const std::string sql = ArgText(text, length);
    Stmt* stmt = Begin(handle, "SQLPrepare", sql);
    if (!stmt) return SQL_INVALID_HANDLE;
    if (FailIfLost(stmt->dbc, stmt->diag)) return SQL_ERROR;
    if (stmt->needData) return Fail(stmt->diag, "HY010", "Function sequence error");
    if (stmt->cursorOpen) return Fail(stmt->diag, "24000", "Invalid cursor state");
    Rules rules;
    const Rule* rule = nullptr;
    const SQLRETURN rc = ApplyRule(stmt->dbc, stmt->diag, "prepare", Trim(sql), rules, rule);
    if (!Succeeded(rc)) {
        stmt->isPrepared = false;
        return rc;
    }
    stmt->prepared = sql;
    stmt->isPrepared = true;
    CloseResult(stmt);
    stmt->pending.clear();
    return rc;
}

// Only records where the value and indicator live; they are read at SQLExecute and SQLParamData
// time. The log reads the indicator once, now, for display only. The decimal digits are ignored;
// binding the same number again overwrites the earlier binding.
SQLRETURN SQL_API SQLBindParameter(SQLHSTMT handle, SQLUSMALLINT number, SQLSMALLINT ioType,
                                   SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN columnSize,
                                   SQLSMALLINT /*digits*/, SQLPOINTER value, SQLLEN bufferLength,
                                   SQLLEN* indicator) {
    Stmt* stmt = AsStmt(handle);
    if (!stmt) return SQL_INVALID_HANDLE;
    stmt->diag.clear();
    LogCall(stmt->dbc, "SQLBindParameter",
            std::to_string(number) + " " + std::to_string(ioType) + " " + std::to_string(cType) +
                " " + std::to_string(sqlType) + " " + std::to_string(columnSize) + " " +
                std::to_string(bufferLength) + " " +
                (indicator ? std::to_string(*indicator) : std::string("null")));
    if (number == 0) return Fail(stmt->diag, "07009", "Invalid descriptor index");
    // The vector is indexed by parameter number with slot 0 unused; binding parameter 3 first
    // gives four slots, with 1 and 2 left unbound.
    if (stmt->parameters.size() <= number) stmt->parameters.resize(number + 1u);
    Parameter& parameter = stmt->parameters[number];
    parameter.bound = true;
    parameter.ioType = ioType;
    parameter.cType = cType;
    parameter.sqlType = sqlType;
    parameter.columnSize = columnSize;
    parameter.value = value;
    parameter.bufferLength = bufferLength;
    parameter.indicator = indicator;
    return SQL_SUCCESS;
}

// If any bound parameter needs data at execution, the statement enters the need-data state without
// consulting the exec rules; they are consulted only once SQLParamData finds no further parameter.
// needParameter 0 means none is selected yet, so SQLPutData before the first SQLParamData answers
// HY010. One put-data buffer exists per parameter slot.
SQLRETURN SQL_API SQLExecute(SQLHSTMT handle) {
    Stmt* stmt = Begin(handle, "SQLExecute");
    if (!stmt) return SQL_INVALID_HANDLE;
    if (FailIfLost(stmt->dbc, stmt->diag)) return SQL_ERROR;
    if (!stmt->isPrepared || stmt->needData) return Fail(stmt->diag, "HY010", "Function sequence error");
    if (stmt->cursorOpen) return Fail(stmt->diag, "24000", "Invalid cursor state");
    // The loop only detects whether any parameter needs data; SQLParamData picks them one by one.
    for (const Parameter& parameter : stmt->parameters) {
        if (!IsDataAtExecution(parameter)) continue;
        stmt->needData = true;
        stmt->needParameter = 0;
        stmt->putData.assign(stmt->parameters.size(), std::string());
        stmt->executing = stmt->prepared;
        CloseResult(stmt);
        stmt->pending.clear();
        return SQL_NEED_DATA;
    }
    return Execute(stmt, stmt->prepared);
}

// Walks forward from the current parameter. With parameters 1 and 3 needing data: the first call
// selects 1 and hands back its value pointer as the token, the second selects 3, and the third
// finds none and executes the saved text. A lost connection ends the need-data state. The
// collected put data is not part of the exec subject; each chunk was matched by the putdata rules
// as it arrived.
SQLRETURN SQL_API SQLParamData(SQLHSTMT handle, SQLPOINTER* token) {
    Stmt* stmt = Begin(handle, "SQLParamData");
    if (!stmt) return SQL_INVALID_HANDLE;
    if (!stmt->needData) return Fail(stmt->diag, "HY010", "Function sequence error");
    if (FailIfLost(stmt->dbc, stmt->diag)) {
        stmt->needData = false;
        return SQL_ERROR;
    }
    for (size_t next = stmt->needParameter + 1; next < stmt->parameters.size(); ++next) {
        if (!IsDataAtExecution(stmt->parameters[next])) continue;
        stmt->needParameter = next;
        if (token) *token = stmt->parameters[next].value;
        return SQL_NEED_DATA;
    }
    // Every parameter has its data: the statement runs now.
    stmt->needData = false;
    stmt->needParameter = 0;
    return Execute(stmt, stmt->executing);
}

// SQL_NTS takes the length from strlen, a positive length is used as is, and zero or SQL_NULL_DATA
// gives no bytes. The call is logged before any check, so rejected calls still appear in the log.
// Each chunk is matched against the "putdata" rules and appended only on success; "ab" then "cd"
// leave "abcd" for that parameter, while SQL_NULL_DATA appends nothing.
SQLRETURN SQL_API SQLPutData(SQLHSTMT handle, SQLPOINTER data, SQLLEN length) {
    Stmt* stmt = AsStmt(handle);
    if (!stmt) return SQL_INVALID_HANDLE;
    stmt->diag.clear();
    size_t bytes = 0;
    if (length == SQL_NTS) bytes = data ? std::strlen(static_cast<const char*>(data)) : 0;
    else if (length > 0) bytes = static_cast<size_t>(length);
    LogCall(stmt->dbc, "SQLPutData",
            length == SQL_NULL_DATA ? std::string("NULL")
                                    : std::to_string(bytes) + " " + Hex(data, data ? bytes : 0));
    if (!stmt->needData || stmt->needParameter == 0)
        return Fail(stmt->diag, "HY010", "Function sequence error");
    if (FailIfLost(stmt->dbc, stmt->diag)) {
        stmt->needData = false;
        return SQL_ERROR;
    }
    // SQL_NTS and SQL_NULL_DATA are the only negative lengths accepted.
    if (length < 0 && length != SQL_NTS && length != SQL_NULL_DATA)
        return Fail(stmt->diag, "HY090", "Invalid string or buffer length");
    if (bytes > 0 && !data) return Fail(stmt->diag, "HY009", "Invalid use of null pointer");
    // The subject holds the bytes exactly as given, embedded NULs included.
    const std::string subject(static_cast<const char*>(data ? data : ""), data ? bytes : 0);
    Rules rules;
    const Rule* rule = nullptr;
    const SQLRETURN rc = ApplyRule(stmt->dbc, stmt->diag, "putdata", subject, rules, rule);
    if (!Succeeded(rc)) return rc;
    stmt->putData[stmt->needParameter] += subject;
    return rc;
}

// A "numresultcols" rule (empty subject) can make this call fail; otherwise the count is 0 without
// an open cursor.
SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT handle, SQLSMALLINT* count) {
    Stmt* stmt = Begin(handle, "SQLNumResultCols");
    if (!stmt) return SQL_INVALID_HANDLE;
    Rules rules;
    const Rule* rule = nullptr;
    const SQLRETURN rc = ApplyRule(stmt->dbc, stmt->diag, "numresultcols", "", rules, rule);
    if (!Succeeded(rc)) return rc;
    if (count) *count = static_cast<SQLSMALLINT>(stmt->cursorOpen ? stmt->columns.size() : 0);
    return rc;
}

// Column numbers are 1-based. Without a size in the rules, ColumnSize works it out from the rows;
// nullability is always reported as unknown.
SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT handle, SQLUSMALLINT number, SQLCHAR* name,
                                 SQLSMALLINT capacity, SQLSMALLINT* nameLength,
                                 SQLSMALLINT* dataType, SQLULEN* columnSize,
                                 SQLSMALLINT* digits, SQLSMALLINT* nullable) {
    Stmt* stmt = Begin(handle, "SQLDescribeCol", std::to_string(number));
    if (!stmt) return SQL_INVALID_HANDLE;
    if (!stmt->cursorOpen)
        return Fail(stmt->diag, "07005", "Prepared statement is not a query");
    if (number < 1 || number > stmt->columns.size())
        return Fail(stmt->diag, "07009", "Invalid descriptor index");
    const Column& column = stmt->columns[number - 1u];
    if (dataType) *dataType = static_cast<SQLSMALLINT>(column.sqlType);
    if (columnSize) *columnSize = ColumnSize(column, stmt->rows, number - 1u);
    if (digits) *digits = static_cast<SQLSMALLINT>(column.digits);
    if (nullable) *nullable = SQL_NULLABLE_UNKNOWN;
    return CopyOut(column.name, name, capacity, nameLength, stmt->diag);
}

// SQL_DESC_COUNT is answered before the column number is checked, so any number works for it. All
// name fields give the column's name, the type, table, schema and catalog names give an empty
// string, and numeric fields are written to `numeric`; any other field answers HY091.
SQLRETURN SQL_API SQLColAttribute(SQLHSTMT handle, SQLUSMALLINT number, SQLUSMALLINT field,
                                  SQLPOINTER text, SQLSMALLINT capacity, SQLSMALLINT* length,
                                  SQLLEN* numeric) {
    Stmt* stmt = Begin(handle, "SQLColAttribute", std::to_string(number) + " " + std::to_string(field));
    if (!stmt) return SQL_INVALID_HANDLE;
    if (!stmt->cursorOpen)
        return Fail(stmt->diag, "07005", "Prepared statement is not a query");
    if (field == SQL_DESC_COUNT) {
        if (numeric) *numeric = static_cast<SQLLEN>(stmt->columns.size());
        return SQL_SUCCESS;
    }
    if (number < 1 || number > stmt->columns.size())
        return Fail(stmt->diag, "07009", "Invalid descriptor index");
    const Column& column = stmt->columns[number - 1u];
    // Computed for every field, though only the length, display size and precision fields use it.
    const SQLLEN size = static_cast<SQLLEN>(ColumnSize(column, stmt->rows, number - 1u));
    SQLLEN answer = 0;
    switch (field) {
    case SQL_DESC_NAME:
    case SQL_DESC_LABEL:
    case SQL_DESC_BASE_COLUMN_NAME:
        return CopyOut(column.name, static_cast<SQLCHAR*>(text), capacity, length, stmt->diag);
    case SQL_DESC_TYPE_NAME:
    case SQL_DESC_TABLE_NAME:
    case SQL_DESC_BASE_TABLE_NAME:
    case SQL_DESC_SCHEMA_NAME:
    case SQL_DESC_CATALOG_NAME:
        return CopyOut("", static_cast<SQLCHAR*>(text), capacity, length, stmt->diag);
    case SQL_DESC_TYPE:
    case SQL_DESC_CONCISE_TYPE: answer = column.sqlType; break;
    case SQL_DESC_LENGTH:
    case SQL_DESC_OCTET_LENGTH:
    case SQL_DESC_DISPLAY_SIZE:
    case SQL_DESC_PRECISION: answer = size; break;
    case SQL_DESC_SCALE: answer = column.digits; break;
    case SQL_DESC_NULLABLE: answer = SQL_NULLABLE_UNKNOWN; break;
    case SQL_DESC_UNSIGNED: answer = SQL_FALSE; break;
    case SQL_DESC_SEARCHABLE: answer = SQL_PRED_SEARCHABLE; break;
    case SQL_DESC_UPDATABLE: answer = SQL_ATTR_READONLY; break;
    default:
        return Fail(stmt->diag, "HY091", "Invalid descriptor field identifier");
    }
    if (numeric) *numeric = answer;
    return SQL_SUCCESS;
}

// Column 0 is rejected (07009). Passing neither a target nor an indicator unbinds that one column.
// Bindings stay in place across results and are applied on each SQLFetch; slot 0 of the vector is
// unused.
SQLRETURN SQL_API SQLBindCol(SQLHSTMT handle, SQLUSMALLINT number, SQLSMALLINT cType,
                             SQLPOINTER target, SQLLEN bufferLength, SQLLEN* indicator) {
    Stmt* stmt = Begin(handle, "SQLBindCol",
                       std::to_string(number) + " " + std::to_string(cType) + " " +
                           std::to_string(bufferLength));
    if (!stmt) return SQL_INVALID_HANDLE;
    if (number == 0) return Fail(stmt->diag, "07009", "Invalid descriptor index");
    if (bufferLength < 0) return Fail(stmt->diag, "HY090", "Invalid string or buffer length");
    if (stmt->bindings.size() <= number) stmt->bindings.resize(number + 1u);
    Binding& binding = stmt->bindings[number];
    if (!target && !indicator) {
        binding = Binding();
        return SQL_SUCCESS;
    }
    binding.cType = cType;
    binding.target = target;
    binding.bufferLength = bufferLength;
    binding.indicator = indicator;
    return SQL_SUCCESS;
}

// The position stops at the row count, so fetching past the end keeps answering SQL_NO_DATA; two
// rows give row 0, row 1, then SQL_NO_DATA on every later call. A failing row answers its own
// outcome and the cursor stays on it, so the next fetch moves past it. Bound columns are converted
// from offset 0 each time; an error in any column wins over info, and info over success.
SQLRETURN SQL_API SQLFetch(SQLHSTMT handle) {
    Stmt* stmt = Begin(handle, "SQLFetch");
    if (!stmt) return SQL_INVALID_HANDLE;
    if (FailIfLost(stmt->dbc, stmt->diag)) return SQL_ERROR;
    if (!stmt->cursorOpen) return Fail(stmt->diag, "24000", "Invalid cursor state");
    stmt->getDataColumn = 0;
    stmt->getDataOffset = 0;
    const long long count = static_cast<long long>(stmt->rows.size());
    if (stmt->position < count) ++stmt->position;
    if (stmt->position >= count) return SQL_NO_DATA;
    const Row& row = stmt->rows[static_cast<size_t>(stmt->position)];
    if (row.fails) return ApplyOutcome(stmt->dbc, stmt->diag, row.failure.front());
    SQLRETURN result = SQL_SUCCESS;
    // Bindings beyond the result's column count are ignored, as are unbound slots.
    for (size_t number = 1; number < stmt->bindings.size() && number <= stmt->columns.size(); ++number) {
        const Binding& binding = stmt->bindings[number];
        if (!binding.target && !binding.indicator) continue;
        size_t offset = 0;
        const SQLRETURN rc = ConvertValue(row.values[number - 1], row.isNull[number - 1],
                                          stmt->columns[number - 1].sqlType, binding.cType,
                                          binding.target, binding.bufferLength, binding.indicator,
                                          &offset, stmt->diag);
        if (rc == SQL_ERROR) result = SQL_ERROR;
        else if (rc == SQL_SUCCESS_WITH_INFO && result == SQL_SUCCESS) result = rc;
    }
    return result;
}

// Reads one column in pieces. Switching to another column restarts at offset 0. After a
// SQL_SUCCESS_WITH_INFO that leaves data unread, the next call on the same column resumes at the
// offset ConvertValue returned; for example, a stop at offset 3 of a 6-byte value resumes at 3.
// Any other outcome marks the column done, and further calls on it answer SQL_NO_DATA until the
// next fetch.
SQLRETURN SQL_API SQLGetData(SQLHSTMT handle, SQLUSMALLINT number, SQLSMALLINT cType,
                             SQLPOINTER target, SQLLEN capacity, SQLLEN* indicator) {
    Stmt* stmt = Begin(handle, "SQLGetData", std::to_string(number) + " " + std::to_string(cType));
    if (!stmt) return SQL_INVALID_HANDLE;
    if (FailIfLost(stmt->dbc, stmt->diag)) return SQL_ERROR;
    if (!stmt->cursorOpen || stmt->position < 0 ||
        stmt->position >= static_cast<long long>(stmt->rows.size()))
        return Fail(stmt->diag, "24000", "Invalid cursor state");
    if (number < 1 || number > stmt->columns.size())
        return Fail(stmt->diag, "07009", "Invalid descriptor index");
    const Row& row = stmt->rows[static_cast<size_t>(stmt->position)];
    // A failing row has no values to read.
    if (row.fails) return Fail(stmt->diag, "24000", "Invalid cursor state");
    // A column read to its end answers SQL_NO_DATA until the next row.
    constexpr size_t Done = static_cast<size_t>(-1);
    if (stmt->getDataColumn != number) {
        stmt->getDataColumn = number;
        stmt->getDataOffset = 0;
    } else if (stmt->getDataOffset == Done) {
        return SQL_NO_DATA;
    }
    size_t offset = stmt->getDataOffset;
    const SQLRETURN rc = ConvertValue(row.values[number - 1u], row.isNull[number - 1u],
                                      stmt->columns[number - 1u].sqlType, cType, target, capacity,
                                      indicator, &offset, stmt->diag);
    stmt->getDataOffset = rc == SQL_SUCCESS_WITH_INFO && offset < row.values[number - 1u].size()
                              ? offset
                              : Done;
    return rc;
}

// No rule and no connection check: it answers the count of the last installed result, which is 0
// after SQLMoreResults finds nothing more.
SQLRETURN SQL_API SQLRowCount(SQLHSTMT handle, SQLLEN* count) {
    Stmt* stmt = Begin(handle, "SQLRowCount");
    if (!stmt) return SQL_INVALID_HANDLE;
    if (count) *count = stmt->rowCount;
    return SQL_SUCCESS;
}

// The current result is closed first, even when nothing follows. Further results are taken in the
// order of the rule's `then` list. An error outcome is answered and the rest stay queued for the
// next call; a nodata outcome drops them all. Each further result is installed as a plain
// statement result.
SQLRETURN SQL_API SQLMoreResults(SQLHSTMT handle) {
    Stmt* stmt = Begin(handle, "SQLMoreResults");
    if (!stmt) return SQL_INVALID_HANDLE;
    if (FailIfLost(stmt->dbc, stmt->diag)) return SQL_ERROR;
    CloseResult(stmt);
    if (stmt->pending.empty()) {
        stmt->rowCount = 0;
        return SQL_NO_DATA;
    }
    const Outcome next = stmt->pending.front();
    stmt->pending.erase(stmt->pending.begin());
    const SQLRETURN rc = ApplyOutcome(stmt->dbc, stmt->diag, next);
    if (rc == SQL_ERROR || rc == SQL_INVALID_HANDLE) return rc;
    if (rc == SQL_NO_DATA) {  // "then => nodata" ends the results early
        stmt->pending.clear();
        return rc;
    }
    return InstallResult(stmt, next, 0, rc);
}

// SQL_CLOSE consults the "close" rule and, on success, also ends any data-at-execution sequence;
// SQL_UNBIND and SQL_RESET_PARAMS consult no rule. After SQL_DROP the statement is deleted and its
// connection's statement count lowered, so the handle must not be used again.
SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT handle, SQLUSMALLINT option) {
    const char* name = option == SQL_CLOSE ? "CLOSE"
                       : option == SQL_UNBIND ? "UNBIND"
                       : option == SQL_RESET_PARAMS ? "RESET_PARAMS"
                       : option == SQL_DROP ? "DROP"
                                            : "?";
    Stmt* stmt = Begin(handle, "SQLFreeStmt", name);
    if (!stmt) return SQL_INVALID_HANDLE;
    switch (option) {
    case SQL_CLOSE: {
        Rules rules;
        const Rule* rule = nullptr;
        const SQLRETURN rc = ApplyRule(stmt->dbc, stmt->diag, "close", "", rules, rule);
        if (!Succeeded(rc)) return rc;
        CloseResult(stmt);
        stmt->pending.clear();
        stmt->needData = false;
        return rc;
    }
    case SQL_UNBIND:
        stmt->bindings.clear();
        return SQL_SUCCESS;
    case SQL_RESET_PARAMS:
        stmt->parameters.clear();
        return SQL_SUCCESS;
    case SQL_DROP:
        // The driver manager turns SQL_DROP into SQLFreeHandle; answered anyway.
        if (stmt->dbc) --stmt->dbc->statements;
        stmt->tag = Tag::Freed;
        delete stmt;
        return SQL_SUCCESS;
    default:
        return Fail(stmt->diag, "HY092", "Invalid attribute/option identifier");
    }
}

// Unlike SQL_CLOSE in SQLFreeStmt, this answers 24000 when no cursor is open, and it consults no
// rule.
SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT handle) {
    Stmt* stmt = Begin(handle, "SQLCloseCursor");
    if (!stmt) return SQL_INVALID_HANDLE;
    if (!stmt->cursorOpen) return Fail(stmt->diag, "24000", "Invalid cursor state");
    CloseResult(stmt);
    stmt->pending.clear();
    return SQL_SUCCESS;
}

// When RequestCancel reports a sleeping call, the diagnostics are not cleared, so the interrupted
// call keeps its own. Otherwise the "cancel" rule decides, and success ends any data-at-execution
// sequence.
SQLRETURN SQL_API SQLCancel(SQLHSTMT handle) {
    // From another thread while a call on the statement sleeps: stop the
    // sleep, and leave the statement's state to that call.
    Stmt* running = AsStmt(handle);
    if (running != nullptr && RequestCancel(running->dbc)) {
        LogCall(running->dbc, "SQLCancel", "");
        return SQL_SUCCESS;
    }
    Stmt* stmt = Begin(handle, "SQLCancel");
    if (!stmt) return SQL_INVALID_HANDLE;
    Rules rules;
    const Rule* rule = nullptr;
    const SQLRETURN rc = ApplyRule(stmt->dbc, stmt->diag, "cancel", "", rules, rule);
    if (!Succeeded(rc)) return rc;
    stmt->needData = false;
    return rc;
}

// The attribute value arrives as an integer inside the pointer. Only the query timeout goes
// through the "querytimeout" rules, with its decimal value as the subject (30 gives "30"), and it
// is stored only on success; every other attribute is logged and accepted but not stored.
SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT handle, SQLINTEGER attribute, SQLPOINTER value,
                                 SQLINTEGER /*length*/) {
    Stmt* stmt = AsStmt(handle);
    if (!stmt) return SQL_INVALID_HANDLE;
    stmt->diag.clear();
    const SQLULEN number = reinterpret_cast<SQLULEN>(value);
    if (attribute != SQL_ATTR_QUERY_TIMEOUT) {
        LogCall(stmt->dbc, "SQLSetStmtAttr", std::to_string(attribute) + " " + std::to_string(number));
        return SQL_SUCCESS;
    }
    LogCall(stmt->dbc, "SQLSetStmtAttr", "QUERY_TIMEOUT " + std::to_string(number));
    Rules rules;
    const Rule* rule = nullptr;
    const SQLRETURN rc = ApplyRule(stmt->dbc, stmt->diag, "querytimeout", std::to_string(number), rules, rule);
    if (Succeeded(rc)) stmt->queryTimeout = number;
    return rc;
}

// Fixed answers apart from the stored query timeout. The value is always written as one SQLULEN,
// and the length reports its size.
SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT handle, SQLINTEGER attribute, SQLPOINTER value,
                                 SQLINTEGER /*capacity*/, SQLINTEGER* length) {
    Stmt* stmt = AsStmt(handle);
    if (!stmt) return SQL_INVALID_HANDLE;
    stmt->diag.clear();
    SQLULEN answer = 0;
    switch (attribute) {
    case SQL_ATTR_QUERY_TIMEOUT: answer = stmt->queryTimeout; break;
    case SQL_ATTR_CURSOR_TYPE: answer = SQL_CURSOR_FORWARD_ONLY; break;
    case SQL_ATTR_CONCURRENCY: answer = SQL_CONCUR_READ_ONLY; break;
    case SQL_ATTR_ROW_ARRAY_SIZE: answer = 1; break;
    default:
        return Fail(stmt->diag, "HY092", "Invalid attribute/option identifier");
    }
    if (value) *static_cast<SQLULEN*>(value) = answer;
    if (length) *length = sizeof answer;
    return SQL_SUCCESS;
}

// Only the procedure-name pattern becomes the subject; the catalog and schema arguments are
// ignored.
SQLRETURN SQL_API SQLProcedures(SQLHSTMT handle, SQLCHAR* /*catalog*/, SQLSMALLINT /*catalogLength*/,
                                SQLCHAR* /*schema*/, SQLSMALLINT /*schemaLength*/, SQLCHAR* name,
                                SQLSMALLINT nameLength) {
    const std::string pattern = PatternText(name, nameLength);
    Stmt* stmt = Begin(handle, "SQLProcedures", pattern);
    if (!stmt) return SQL_INVALID_HANDLE;
    return Catalog(stmt, "procedures", pattern, 1);
}

// The rules match the procedure-name pattern alone; the column-name pattern only appears in the
// log.
SQLRETURN SQL_API SQLProcedureColumns(SQLHSTMT handle, SQLCHAR* /*catalog*/,
                                      SQLSMALLINT /*catalogLength*/, SQLCHAR* /*schema*/,
                                      SQLSMALLINT /*schemaLength*/, SQLCHAR* name,
                                      SQLSMALLINT nameLength, SQLCHAR* column,
                                      SQLSMALLINT columnLength) {
    const std::string pattern = PatternText(name, nameLength);
    Stmt* stmt = Begin(handle, "SQLProcedureColumns", pattern + " " + PatternText(column, columnLength));
    if (!stmt) return SQL_INVALID_HANDLE;
    return Catalog(stmt, "procedurecolumns", pattern, 2);
}

}  // extern "C"
