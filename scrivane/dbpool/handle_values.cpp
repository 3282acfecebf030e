// Typed values of the current row: typed binds and getters by column name
// (reading the bound buffers), getters by column number (SQLGetData), and
// the date/time literal forms that take the handle's product.
#include <sql.h>
#include <sqlext.h>

#include <cstring>

#include "scrivane/dbpool/columns.h"
#include "scrivane/dbpool/diagnostics.h"
#include "scrivane/dbpool/handle.h"
#include "scrivane/dbpool/literals.h"

namespace scrivane {

namespace {

// Buffer contents read in the getter's own format; memcpy keeps the read
// well-defined whatever the buffer's alignment.
template <typename T>
T ReadBuffer(const unsigned char* buffer) {
    T value;
    memcpy(&value, buffer, sizeof value);
    return value;
}

// Whether `number` is a column of the current result. A driver is not asked
// for a column past the end: one driver in use here (MariaDB's) answers such
// a call by corrupting the statement, and a later call crashes the process.
// Asked on every read, not remembered, because a caller holding the raw
// statement handle may have run another statement on it.
bool IsResultColumn(SQLHSTMT hstmt, SQLUSMALLINT number) {
    SQLSMALLINT count = 0;
    return number >= 1 && OdbcSucceeded(SQLNumResultCols(hstmt, &count)) && number <= count;
}

// One fixed-size SQLGetData read: the value, or zero for NULL, for a column
// outside the result and for a failed call.
template <typename T>
T GetFixed(SQLHSTMT hstmt, SQLUSMALLINT number, SQLSMALLINT cType) {
    if (!IsResultColumn(hstmt, number)) return T{};
    T value{};
    SQLLEN indicator = 0;
    SQLRETURN rc = SQLGetData(hstmt, number, cType, &value, 0, &indicator);
    if (!OdbcSucceeded(rc) || indicator == SQL_NULL_DATA) return T{};
    return value;
}

}  // namespace

int DbHandle::bindText(const char* name) { return bindColumn(name, SQL_C_CHAR); }
int DbHandle::bindInt(const char* name) { return bindColumn(name, SQL_C_LONG); }
int DbHandle::bindDouble(const char* name) { return bindColumn(name, SQL_C_DOUBLE); }
int DbHandle::bindInt64(const char* name) { return bindColumn(name, SQL_C_SBIGINT); }
int DbHandle::bindTimestamp(const char* name) { return bindColumn(name, SQL_C_TYPE_TIMESTAMP); }
int DbHandle::bindBinary(const char* name) { return bindColumn(name, SQL_C_BINARY); }

int32_t DbHandle::getInt(const char* name) const {
    const unsigned char* value = DbColumnValue(connection(), name);
    return value != nullptr ? ReadBuffer<SQLINTEGER>(value) : 0;
}

int64_t DbHandle::getInt64(const char* name) const {
    const unsigned char* value = DbColumnValue(connection(), name);
    return value != nullptr ? ReadBuffer<SQLBIGINT>(value) : 0;
}

double DbHandle::getDouble(const char* name) const {
    const unsigned char* value = DbColumnValue(connection(), name);
    return value != nullptr ? ReadBuffer<SQLDOUBLE>(value) : 0.0;
}

platform::Time64 DbHandle::getTimestamp(const char* name) const {
    const unsigned char* value = DbColumnValue(connection(), name);
    return value != nullptr ? DbTimestampToTime(ReadBuffer<SQL_TIMESTAMP_STRUCT>(value), false) : 0;
}

platform::Time64 DbHandle::getDate(const char* name) const {
    const unsigned char* value = DbColumnValue(connection(), name);
    return value != nullptr ? DbTimestampToTime(ReadBuffer<SQL_TIMESTAMP_STRUCT>(value), true) : 0;
}

const char* DbHandle::getText(const char* name) const {
    return pool_ != nullptr && index_ >= 0 ? pool_->columnText(index_, name) : nullptr;
}

unsigned char* DbHandle::getBuffer(const char* name) const {
    return pool_ != nullptr && index_ >= 0 ? pool_->columnBuffer(index_, name) : nullptr;
}

int32_t DbHandle::getIntAt(SQLUSMALLINT number) const {
    DbConnection* c = connection();
    return c != nullptr ? GetFixed<SQLINTEGER>(c->hstmt, number, SQL_C_LONG) : 0;
}

int64_t DbHandle::getInt64At(SQLUSMALLINT number) const {
    DbConnection* c = connection();
    return c != nullptr ? GetFixed<SQLBIGINT>(c->hstmt, number, SQL_C_SBIGINT) : 0;
}

double DbHandle::getDoubleAt(SQLUSMALLINT number) const {
    DbConnection* c = connection();
    return c != nullptr ? GetFixed<SQLDOUBLE>(c->hstmt, number, SQL_C_DOUBLE) : 0.0;
}

platform::Time64 DbHandle::getTimestampAt(SQLUSMALLINT number) const {
    DbConnection* c = connection();
    if (c == nullptr || !IsResultColumn(c->hstmt, number)) return 0;
    SQL_TIMESTAMP_STRUCT value{};
    SQLLEN indicator = 0;
    SQLRETURN rc = SQLGetData(c->hstmt, number, SQL_C_TYPE_TIMESTAMP, &value, 0, &indicator);
    if (!OdbcSucceeded(rc) || indicator == SQL_NULL_DATA) return 0;
    return DbTimestampToTime(value, false);
}

SQLLEN DbHandle::getVariableAt(SQLUSMALLINT number, SQLSMALLINT cType, void* out, SQLLEN outSize) const {
    DbConnection* c = connection();
    // Nothing to write into: the out buffer stays untouched, as for a failed call.
    if (c == nullptr || out == nullptr || outSize <= 0 || !IsResultColumn(c->hstmt, number)) return 0;
    SQLLEN indicator = 0;
    SQLRETURN rc = SQLGetData(c->hstmt, number, cType, out, outSize, &indicator);
    if (!OdbcSucceeded(rc)) return 0;
    if (indicator == SQL_NULL_DATA) {
        static_cast<unsigned char*>(out)[0] = 0;
        return 0;
    }
    return indicator;
}

SQLLEN DbHandle::getTextAt(SQLUSMALLINT number, char* out, SQLLEN outSize) const {
    return getVariableAt(number, SQL_C_CHAR, out, outSize);
}

SQLLEN DbHandle::getBinaryAt(SQLUSMALLINT number, void* out, SQLLEN outSize) const {
    return getVariableAt(number, SQL_C_BINARY, out, outSize);
}

void DbHandle::catTime(char* buf, bool comma, platform::Time64 t) const { SqlCatTime(buf, comma, t, dbmsKind()); }

int DbHandle::putTime(char* buf, int32_t cap, int32_t* pos, bool comma, platform::Time64 t) const {
    return SqlPutTime(buf, cap, pos, comma, t, dbmsKind());
}

char* DbHandle::timeLiteral(platform::Time64 t, char* out) const { return SqlTimeLiteral(t, out, dbmsKind()); }

}  // namespace scrivane
