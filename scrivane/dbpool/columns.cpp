// The result-column cache: describing, binding and looking columns up.
#include "scrivane/dbpool/columns.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "scrivane/dbpool/diagnostics.h"

namespace scrivane {

namespace {

// Smallest buffer a column gets. Drivers write fixed-size C types (a
// timestamp is 16 bytes, a numeric 19) whole, whatever buffer length the
// binding names, so a column reported with a tiny size must still hold the
// largest of them, and the text of any number or date.
constexpr size_t MinimumBuffer = 48;

// Bytes of the widest character of a client encoding: four in UTF-8 (and in
// GB18030; three in the EUC encodings).
constexpr size_t MaxCharacterBytes = 4;

// Bytes one value of the column takes as text, terminator excluded. Column
// sizes count characters for character types and digits for numbers, so a
// varchar(10) of three-byte characters needs 30 bytes and a numeric of
// precision p needs p digits, a sign, a point and the zero before it. A long
// or unsized column (size at the cap) keeps the capped buffer: a longer value
// is reported as cut, never handed back as if whole.
size_t ValueBytes(const ResultColumn& column) {
    const size_t size = static_cast<size_t>(column.size);
    if (column.size >= DbColumnSizeCap) return size;
    switch (column.sqlType) {
        case SQL_CHAR:
        case SQL_VARCHAR:
        case SQL_LONGVARCHAR:
        case SQL_WCHAR:
        case SQL_WVARCHAR:
        case SQL_WLONGVARCHAR: return size * MaxCharacterBytes;
        case SQL_NUMERIC:
        case SQL_DECIMAL: return size + 3;
        case SQL_BINARY:
        case SQL_VARBINARY:
        case SQL_LONGVARBINARY: return size * 2;  // two hex digits a byte when bound as text
        default: return size;
    }
}

size_t BufferBytes(const ResultColumn& column) {
    size_t bytes = ValueBytes(column) + 8;
    return bytes < MinimumBuffer ? MinimumBuffer : bytes;
}

bool BinaryBinding(const ResultColumn& column) {
    if (column.cType == SQL_C_BINARY) return true;
    if (column.cType != SQL_C_DEFAULT) return false;
    return column.sqlType == SQL_BINARY || column.sqlType == SQL_VARBINARY || column.sqlType == SQL_LONGVARBINARY;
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
        // Sized for the column's type, not for this binding's C type: the
        // buffer is kept when the column is bound again with another.
        const size_t bytes = BufferBytes(*column);
        column->buffer = static_cast<unsigned char*>(calloc(1, bytes));
        if (column->buffer == nullptr) return -2;
        column->capacity = static_cast<SQLLEN>(bytes) - 1;
    }
    c->columnsBound = 1;
    column->cType = cType;
    column->indicator = 0;
    SQLRETURN rc = SQLBindCol(c->hstmt, static_cast<SQLUSMALLINT>(column->number), cType, column->buffer,
                              column->capacity, &column->indicator);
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

bool DbColumnValueWasCut(const ResultColumn* column) {
    if (column == nullptr || column->buffer == nullptr) return false;
    if (column->indicator == SQL_NO_TOTAL) return true;
    if (column->indicator < 0) return false;  // NULL
    // Text keeps its terminator inside the bound length; bytes may fill it.
    return BinaryBinding(*column) ? column->indicator > column->capacity : column->indicator >= column->capacity;
}

namespace {

// The column's buffer, or null when it is absent, not bound or its value was
// cut (recorded on the connection).
unsigned char* WholeValueBuffer(DbConnection* c, ResultColumn* column, const char* name) {
    if (column == nullptr || column->buffer == nullptr) return nullptr;
    if (DbColumnValueWasCut(column)) {
        char message[192];
        snprintf(message, sizeof message,
                 "[dbpool] The value of column %.64s did not fit its buffer of %lld bytes: read it by column number",
                 name, static_cast<long long>(column->capacity));
        DbStoreError(c, "01004", 0, message);
        return nullptr;
    }
    return column->buffer;
}

}  // namespace

unsigned char* DbBoundBuffer(DbConnection* c, const char* name) {
    return WholeValueBuffer(c, DbFindColumn(c, name), name);
}

const unsigned char* DbColumnValue(DbConnection* c, const char* name) {
    ResultColumn* column = DbFindColumn(c, name);
    unsigned char* buffer = WholeValueBuffer(c, column, name);
    return buffer != nullptr && column->indicator != SQL_NULL_DATA ? buffer : nullptr;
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
