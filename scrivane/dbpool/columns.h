#pragma once
// The result-column cache of a connection: one ResultColumn per column of the
// current result set, keyed by name without regard to ASCII case, each with
// the buffer that SQLFetch fills once the column is bound. Built once per
// result set, bound once per column; a fetch then costs no allocation and
// reading a value by name is one hash lookup.
//
// These work on the connection record directly; DbPool and DbHandle expose
// them by connection index. The cache is used only by the thread that holds
// the connection, so nothing here locks.
#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "scrivane/dbpool/pool.h"
#include "scrivane/dbpool/resultcolumn.h"
#include "scrivane/platform/time64.h"

namespace scrivane {

// Column sizes at or above this are stored as this (long and unsized columns).
constexpr int32_t DbColumnSizeCap = 32768;
// Size of the name buffer handed to SQLDescribeCol. A driver that has to cut
// a longer name answers with SQL_SUCCESS_WITH_INFO, which ends the description.
constexpr SQLSMALLINT DbColumnNameCapacity = 30;

// Replaces the connection's column cache (unbinding the old one's buffers)
// with a fresh one describing the current result set, in column order, until the first column that cannot be
// described with SQL_SUCCESS. Of two names equal without regard to case the
// first wins. 0, or -1 when a record or an insertion could not be allocated
// (the columns that made it in stay usable) or the connection has no
// statement. Does not look at `failed`.
int DbDescribeColumns(DbConnection* c);

// Unbinds the statement's columns when any may be bound (by DbBindColumn, or
// by a caller that took the raw statement handle); otherwise the call would
// change nothing and only cost a driver-manager round.
void DbUnbindColumns(DbConnection* c);

// Unbinds as DbUnbindColumns and releases the column cache (every buffer and
// record), if there is one.
void DbDropColumns(DbConnection* c);

// Binds the named column to its buffer with the ODBC C type `cType`, building
// the cache first when there is none. The buffer (allocated at the first bind,
// zero-filled, kept for rebinds with another type) is sized in bytes for the
// column's type: four bytes a character for character types, precision plus
// sign, point and leading zero for numbers, two hex digits a byte for binary
// types, at least 48 bytes; a column at the size cap keeps cap + 8. It is
// bound with its length less one, so it always ends in a terminator. 0; -1 for a null name, an absent column, a cache that cannot be
// built or a failed SQLBindCol; -2 when the buffer cannot be allocated.
int DbBindColumn(DbConnection* c, const char* name, SQLSMALLINT cType);
// Binds every cached column with `cType`, going on after failures. 0, or -1
// when the cache cannot be built or any bind failed.
int DbBindAllColumns(DbConnection* c, SQLSMALLINT cType);

// The cached record of `name`, or null when there is no cache, the name is
// null or absent. Does not build the cache.
ResultColumn* DbFindColumn(const DbConnection* c, const char* name);
// Builds the cache when there is none. -1 when it cannot be built, else 0.
int DbEnsureColumns(DbConnection* c);

// True when the last fetched value of a bound column did not fit its buffer:
// the driver cut it (or could not tell its length).
bool DbColumnValueWasCut(const ResultColumn* column);
// The bound buffer of a column (also for a NULL value), or null when the
// column is absent, not bound, or its value was cut; a cut value is never
// handed back as if whole: the connection's error record then says so
// (SQLSTATE 01004, the column's name; `failed` is not touched).
unsigned char* DbBoundBuffer(DbConnection* c, const char* name);
// As DbBoundBuffer, and null also for a NULL value.
const unsigned char* DbColumnValue(DbConnection* c, const char* name);

// Constant name of an SQL type code: "char", "varchar", "integer", ...,
// "datetime" for 9, 10, 11, 93; "Unknown" for 0; "N/A" for any other code.
const char* DbSqlTypeName(int32_t sqlType);
// True for the types written as quoted literals: char, varchar, binary,
// varbinary, long varbinary and the ODBC 3 date, time and timestamp.
bool DbSqlTypeTakesQuotes(int32_t sqlType);

// Calendar time of a date/time the database reported, taken as the client's
// local time (daylight saving decided by the zone rules, the fraction
// ignored). With dateOnly the time of day is 00:00:00. -1 outside the
// calendar domain.
platform::Time64 DbTimestampToTime(const SQL_TIMESTAMP_STRUCT& value, bool dateOnly);

}  // namespace scrivane
