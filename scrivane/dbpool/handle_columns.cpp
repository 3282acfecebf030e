// Result columns by connection index (DbPool) and through the handle: the
// column cache, binding, names and column descriptions.
#include <sql.h>
#include <sqlext.h>

#include "scrivane/dbpool/columns.h"
#include "scrivane/dbpool/diagnostics.h"
#include "scrivane/dbpool/handle.h"

namespace scrivane {

namespace {

// Decimal digits (or the type) of one column asked of the driver; false
// unless SQLDescribeCol answers SQL_SUCCESS.
bool DescribeAt(SQLHSTMT hstmt, SQLUSMALLINT number, SQLSMALLINT* dataType, SQLSMALLINT* digits) {
    // The name is read into a local buffer and dropped; only type and digits reach the caller.
    // SQL_SUCCESS_WITH_INFO, as for a name longer than the buffer, counts as failure.
    SQLCHAR name[DbColumnNameCapacity] = {0};
    SQLSMALLINT nameLength = 0;
    SQLULEN size = 0;
    return SQLDescribeCol(hstmt, number, name, DbColumnNameCapacity, &nameLength, dataType, &size, digits,
                          nullptr) == SQL_SUCCESS;
}

}  // namespace

int DbPool::describeColumns(int32_t index) {
    // -1 when there is no connection or it is marked failed (failed == -1); otherwise whatever
    // DbDescribeColumns returns.
    if (index == DbNoConnection) return -1;
    DbConnection* c = connectionAt(index);
    if (c == nullptr || c->failed == -1) return -1;
    return DbDescribeColumns(c);
}

int DbPool::bindColumn(int32_t index, const char* name, SQLSMALLINT cType) {
    if (index == DbNoConnection || name == nullptr) return -1;
    DbConnection* c = connectionAt(index);
    if (c == nullptr) return -1;
    // Columns are described only when the cache is absent. A nonzero describe result still goes on
    // to bind if the cache now exists. For example: cache null, describe gives 1, cache still
    // null, so -1.
    if (c->columns == nullptr && describeColumns(index) != 0 && c->columns == nullptr) return -1;
    return DbBindColumn(c, name, cType);
}

int DbPool::bindAllColumns(int32_t index, SQLSMALLINT cType) {
    if (index == DbNoConnection) return -1;
    DbConnection* c = connectionAt(index);
    if (c == nullptr) return -1;
    // The same rule as bindColumn: -1 only when the cache is still null after one describe.
    if (c->columns == nullptr && describeColumns(index) != 0 && c->columns == nullptr) return -1;
    return DbBindAllColumns(c, cType);
}

const char* DbPool::columnText(int32_t index, const char* name) const {
    // The column's buffer bytes are handed back as characters. Finding the connection and column
    // is left wholly to connectionAt and DbColumnValue.
    return reinterpret_cast<const char*>(DbColumnValue(connectionAt(index), name));
}

unsigned char* DbPool::columnBuffer(int32_t index, const char* name) const {
    return DbBoundBuffer(connectionAt(index), name);
}

// The handle's column cache, built when there is none; null when it cannot be.
Dictionary* DbHandle::columnCache() {
    DbConnection* c = connection();
    if (c == nullptr) return nullptr;
    // The describe result is ignored. The return is whatever cache exists afterwards, so null is
    // the only sign of failure.
    if (c->columns == nullptr) pool_->describeColumns(index_);
    return c->columns;
}

// This never builds the cache. hasColumn, columnSqlType and columnSize call columnCache first; the
// other by-name readers here look up only what is already cached.
ResultColumn* DbHandle::findColumn(const char* name) const { return DbFindColumn(connection(), name); }

int DbHandle::bindColumn(const char* name, SQLSMALLINT cType) {
    return connection() != nullptr ? pool_->bindColumn(index_, name, cType) : -1;
}

int DbHandle::bindAllColumns(SQLSMALLINT cType) {
    return connection() != nullptr ? pool_->bindAllColumns(index_, cType) : -1;
}

const char* DbHandle::firstColumnName() {
    Dictionary* columns = columnCache();
    if (columns == nullptr) return nullptr;
    // A walk over the names begins here. nextColumnName only calls next on the same dictionary, so
    // it continues this walk.
    columns->start(nullptr);
    return columns->next(nullptr);
}

const char* DbHandle::nextColumnName() {
    DbConnection* c = connection();
    // No cache is built here: without one there is no walk to continue.
    if (c == nullptr || c->columns == nullptr) return nullptr;
    return c->columns->next(nullptr);
}

bool DbHandle::hasColumn(const char* name) {
    return columnCache() != nullptr && findColumn(name) != nullptr;
}

int32_t DbHandle::columnSqlType(const char* name) {
    if (columnCache() == nullptr) return 0;
    ResultColumn* column = findColumn(name);
    return column != nullptr ? column->sqlType : 0;
}

int32_t DbHandle::columnTypeName(const char* name, const char** typeName) const {
    ResultColumn* column = findColumn(name);
    // An unknown or undescribed column gives type 0, and typeName is then set to DbSqlTypeName(0).
    int32_t type = column != nullptr ? column->sqlType : 0;
    if (typeName != nullptr) *typeName = DbSqlTypeName(type);
    return type;
}

int32_t DbHandle::columnSqlTypeAt(SQLUSMALLINT number) const {
    DbConnection* c = connection();
    SQLSMALLINT type = 0;
    SQLSMALLINT digits = 0;
    // No connection or a describe that is not plain SQL_SUCCESS gives 0.
    if (c == nullptr || !DescribeAt(c->hstmt, number, &type, &digits)) return 0;
    // ODBC 2 date, time and timestamp codes all read as the timestamp.
    if (type == SQL_DATE || type == SQL_TIME || type == SQL_TIMESTAMP) return SQL_TYPE_TIMESTAMP;
    return type;
}

int32_t DbHandle::columnSize(const char* name) {
    if (columnCache() == nullptr) return -1;
    ResultColumn* column = findColumn(name);
    // -1 for an unknown column or when no cache can be built.
    return column != nullptr ? column->size : -1;
}

SQLLEN DbHandle::columnIndicator(const char* name) const {
    ResultColumn* column = findColumn(name);
    // 0 when the column is not in the cache.
    return column != nullptr ? column->indicator : 0;
}

int32_t DbHandle::columnDecimalDigits(const char* name) const {
    ResultColumn* column = findColumn(name);
    DbConnection* c = connection();
    SQLSMALLINT type = 0;
    SQLSMALLINT digits = 0;
    // Digits come from a fresh SQLDescribeCol on the cached column number, not from the cache.
    if (column == nullptr || c == nullptr ||
        !DescribeAt(c->hstmt, static_cast<SQLUSMALLINT>(column->number), &type, &digits)) {
        return -1;
    }
    return digits;
}

bool DbHandle::columnIsQuoted(const char* name) const {
    ResultColumn* column = findColumn(name);
    // False for a column not in the cache; otherwise DbSqlTypeTakesQuotes decides from the cached
    // SQL type.
    return column != nullptr && DbSqlTypeTakesQuotes(column->sqlType);
}

bool DbHandle::isAvailable() const {
    // Only the slot's enabled flag is consulted, loaded atomically; the connection itself is not
    // examined.
    if (pool_ == nullptr || index_ == DbNoConnection) return false;
    DbSlot* slot = pool_->slotAt(index_);
    return slot != nullptr && slot->enabled.load() != 0;
}

}  // namespace scrivane
