#pragma once
// Product names and the little product-specific SQL the layer writes: the
// characters that quote an identifier, expressions for the current date and
// the current user, and the texts of the current-time and last-identity
// queries run by DbHandle. Kinds are compared as unsigned numbers, so a value
// outside the enumeration is treated like an unknown product: no name, no
// quote, no expression, no query.
#include <cstdint>

#include "scrivane/dbpool/pool.h"

namespace scrivane {

// Selectors of SqlExpression.
constexpr int SqlExprCurrentDate = 1;
constexpr int SqlExprCurrentUser = 2;

// Size of the statement buffer of DbFormatLastIdentityOfQuery, terminator
// included; the longest text (a 128-character table name for PostgreSQL) fits.
constexpr int32_t DbIdentityQuerySize = 204;

// Short product name ("mssql", "sybase", "oracle", "mysql", "postgres",
// "sqlite"), or null for Unknown, Access and kinds outside the enumeration.
const char* DbmsKindName(DbmsKind kind);

// Text to write before (opening) or after (!opening) an identifier, or null
// when none is needed. A name that starts with an ASCII letter is written
// bare (null for every kind); pass a null name to always get the quote.
// "[" / "]" for MsSql and Sybase, '"' for Oracle, Postgres and Sqlite, '`'
// for MySql, null for the others.
const char* DbmsIdentifierQuote(DbmsKind kind, const char* name, bool opening);

// Constant SQL expression for the selector on the kind, or null for an
// unknown selector or a kind without one. Callers must test for null.
const char* SqlExpression(int selector, DbmsKind kind);

// Query whose column "LocalDate" is the server's current time, or null when
// the kind has none (the local clock stands in).
const char* DbCurrentTimeQuery(DbmsKind kind);

// Query whose column "IDENT" is the identity value of the last insert, or
// null when the kind has none; *result is then the answer to give without a
// query (-1 for Access, 0 otherwise), and 0 when there is a query.
const char* DbLastIdentityQuery(DbmsKind kind, int32_t* result);

// Writes into `out` (DbIdentityQuerySize bytes) the query whose column
// "IDENT" is the last identity value generated for `table` (and, on Access,
// its `column`): Access reads MAX(column), each name cut to 32 characters;
// PostgreSQL reads the sequence <table>_seq, the table name cut to 128
// characters; the others ask the session's last identity (SQLite: the last
// inserted row id). Null names are
// written empty. Returns `out`.
char* DbFormatLastIdentityOfQuery(DbmsKind kind, const char* table, const char* column, char* out);

}  // namespace scrivane
