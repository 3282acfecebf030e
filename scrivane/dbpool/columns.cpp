// The result-column cache: describing, binding and looking columns up.
#include "scrivane/dbpool/columns.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "scrivane/dbpool/diagnostics.h"

namespace scrivane {

namespace {

// Smallest buffer a column gets. Drivers write fixed-size C types (a
// timestamp is 16 bytes, a numeric 19) whole, whatever buffer length the
// binding names, so a column reported with a tiny size must still hold the
// largest of them; and the last byte, never written by the driver, keeps
// every buffer terminated for the text reader.
constexpr size_t MinimumBuffer = 48;

size_t BufferBytes(int32_t size) {
    size_t bytes = static_cast<size_t>(size) + 8;
    return bytes < MinimumBuffer ? MinimumBuffer : bytes;
}

// NOTE: the SQLite driver cuts a long column name to the buffer but answers
// SQL_SUCCESS with the cut length. A name that fills the buffer is asked
// again with room to spare to tell a cut name from one of exactly that length.
bool NameWasCut(SQLHSTMT hstmt, SQLUSMALLINT number, SQLSMALLINT nameLength) {
    if (nameLength < DbColumnNameCapacity - 1) return false;
    SQLCHAR name[256] = {0};
    SQLSMALLINT fullLength = 0;
    SQLSMALLINT dataType = 0;
    SQLULEN columnSize = 0;
    SQLSMALLINT digits = 0;
    SQLRETURN rc = SQLDescribeCol(hstmt, number, name, sizeof name, &fullLength, &dataType, &columnSize, &digits,
                                  nullptr);
    return !OdbcSucceeded(rc) || fullLength >= DbColumnNameCapacity;
}

}  // namespace

int DbDescribeColumns(DbConnection* c) {
    if (c == nullptr || c->hstmt == SQL_NULL_HSTMT) return -1;
    DbDropColumns(c);
    c->columns = Dictionary::create(DictCaseInsensitive);
    if (c->columns == nullptr) return -1;

    SQLSMALLINT count = 0;
    SQLNumResultCols(c->hstmt, &count);  // a failing call leaves an empty cache
    int result = 0;
    for (SQLSMALLINT n = 1; n <= count; ++n) {
        SQLCHAR name[DbColumnNameCapacity] = {0};
        SQLSMALLINT nameLength = 0;
        SQLSMALLINT dataType = 0;
        SQLULEN columnSize = 0;
        SQLSMALLINT digits = 0;
        SQLRETURN rc = SQLDescribeCol(c->hstmt, static_cast<SQLUSMALLINT>(n), name, DbColumnNameCapacity,
                                      &nameLength, &dataType, &columnSize, &digits, nullptr);
        // Only plain success: a cut name (success with info) cannot be looked
        // up by its real spelling, and the columns after it stay out too.
        if (rc != SQL_SUCCESS || NameWasCut(c->hstmt, static_cast<SQLUSMALLINT>(n), nameLength)) break;
        name[DbColumnNameCapacity - 1] = '\0';
        const char* key = reinterpret_cast<const char*>(name);
        if (c->columns->find(key) != nullptr) continue;  // the first column of a name wins
        ResultColumn* column = NewResultColumn();
        if (column == nullptr) {
            result = -1;
            continue;
        }
        column->sqlType = dataType;
        column->number = n;
        column->size = columnSize >= static_cast<SQLULEN>(DbColumnSizeCap) ? DbColumnSizeCap
                                                                          : static_cast<int32_t>(columnSize);
        if (c->columns->insert(key, column, DictCopyKey) != 0) {
            ReleaseResultColumn(column);
            result = -1;
        }
    }
    return result;
}

void DbUnbindColumns(DbConnection* c) {
    if (c->columnsBound == 1 && c->hstmt != SQL_NULL_HSTMT) SQLFreeStmt(c->hstmt, SQL_UNBIND);
    c->columnsBound = 0;
}

void DbDropColumns(DbConnection* c) {
    if (c == nullptr) return;
    // The statement's bindings point into the buffers about to be freed; the
    // next fetch must not write there.
    DbUnbindColumns(c);
    DbPool::releaseColumns(c->columns);
    c->columns = nullptr;
}

int DbEnsureColumns(DbConnection* c) {
    if (c == nullptr) return -1;
    if (c->columns != nullptr) return 0;
    DbDescribeColumns(c);
    // A partial cache is usable; only a missing one is a failure.
    return c->columns != nullptr ? 0 : -1;
}

ResultColumn* DbFindColumn(const DbConnection* c, const char* name) {
    if (c == nullptr || c->columns == nullptr || name == nullptr) return nullptr;
    return static_cast<ResultColumn*>(c->columns->find(name));
}

int DbBindColumn(DbConnection* c, const char* name, SQLSMALLINT cType) {
    if (c == nullptr || name == nullptr) return -1;
    if (DbEnsureColumns(c) != 0) return -1;
    ResultColumn* column = DbFindColumn(c, name);
    if (column == nullptr) return -1;
    if (column->buffer == nullptr) {
        column->buffer = static_cast<unsigned char*>(calloc(1, BufferBytes(column->size)));
        if (column->buffer == nullptr) return -2;
    }
    c->columnsBound = 1;
    SQLRETURN rc = SQLBindCol(c->hstmt, static_cast<SQLUSMALLINT>(column->number), cType, column->buffer,
                              static_cast<SQLLEN>(column->size) + 7, &column->indicator);
    return OdbcSucceeded(rc) ? 0 : -1;
}

int DbBindAllColumns(DbConnection* c, SQLSMALLINT cType) {
    if (DbEnsureColumns(c) != 0) return -1;
    int result = 0;
    c->columns->start(nullptr);
    for (const char* name = c->columns->next(nullptr); name != nullptr; name = c->columns->next(nullptr)) {
        if (DbBindColumn(c, name, cType) != 0) result = -1;
    }
    return result;
}

const unsigned char* DbColumnValue(const DbConnection* c, const char* name) {
    const ResultColumn* column = DbFindColumn(c, name);
    if (column == nullptr || column->buffer == nullptr || column->indicator == SQL_NULL_DATA) return nullptr;
    return column->buffer;
}

const char* DbSqlTypeName(int32_t sqlType) {
    switch (sqlType) {
        case 0: return "Unknown";
        case SQL_CHAR: return "char";
        case SQL_NUMERIC: return "numeric";
        case SQL_DECIMAL: return "decimal";
        case SQL_INTEGER: return "integer";
        case SQL_SMALLINT: return "smallint";
        case SQL_FLOAT: return "float";
        case SQL_REAL: return "real";
        case SQL_DOUBLE: return "double";
        case SQL_DATETIME:  // 9, the ODBC 2 date
        case SQL_TIME:      // 10
        case SQL_TIMESTAMP:  // 11
        case SQL_TYPE_TIMESTAMP: return "datetime";
        case SQL_VARCHAR: return "varchar";
        case SQL_BIT: return "bit";
        case SQL_TINYINT: return "tinyint";
        case SQL_BIGINT: return "bigint";
        default: return "N/A";
    }
}

bool DbSqlTypeTakesQuotes(int32_t sqlType) {
    switch (sqlType) {
        case SQL_CHAR:
        case SQL_VARCHAR:
        case SQL_BINARY:
        case SQL_VARBINARY:
        case SQL_LONGVARBINARY:
        case SQL_TYPE_DATE:
        case SQL_TYPE_TIME:
        case SQL_TYPE_TIMESTAMP: return true;
        default: return false;
    }
}

platform::Time64 DbTimestampToTime(const SQL_TIMESTAMP_STRUCT& value, bool dateOnly) {
    std::tm fields{};
    if (!dateOnly) {
        fields.tm_sec = value.second;
        fields.tm_min = value.minute;
        fields.tm_hour = value.hour;
    }
    fields.tm_mday = value.day;
    fields.tm_mon = static_cast<int>(value.month) - 1;
    fields.tm_year = static_cast<int>(value.year) - 1900;
    fields.tm_yday = 0;
    fields.tm_isdst = -1;
    return platform::MakeLocalTime64(&fields);
}

}  // namespace scrivane
