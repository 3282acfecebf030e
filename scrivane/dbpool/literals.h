#pragma once
// SQL literal text: one value at a time appended to a statement that the
// caller assembles in a character buffer (NULL, integers, fixed-point numbers,
// quoted text, date/time values). Every builder can put "," in front of the
// value so a value list is one call per column with the comma set after the
// first.
//
// Two shapes:
//  - Appenders (SqlCat...) append at the end of the NUL-terminated text in
//    `buf`. They cannot know the buffer's size: the caller guarantees room.
//  - Writers (SqlPut...) take the capacity `cap` of the whole buffer
//    (terminator included) and the write position `*pos` (the index of the
//    next character, which is also the current length of the text; the text
//    before it is not read). A writer returns 0 after writing the value and
//    its terminator and advancing `*pos`, or -1 when the value does not fit
//    (or the arguments are unusable: null buffer or position, a position
//    outside 0 .. cap - 1); on -1 the buffer and `*pos` are untouched. The
//    capacity test does not depend on the comma: comma, value and terminator
//    all fit whenever it passes.
//
// Text quoting doubles the single quote and nothing else, for every product.
// That is complete where the backslash is an ordinary character in string
// literals: standard SQL, SQLite, and the MySQL-family and PostgreSQL
// sessions that the pool opens, which it sets up so
// (DbPool::setStandardStringLiterals). A session that reads the backslash as
// an escape would alter a text holding one, and one ending in a backslash
// would escape the closing quote.
//
// Time values are signed 64-bit seconds since 1970-01-01 00:00:00 UTC, written
// as the client's local time. The DbmsKind picks the date/time syntax only.
//
// No builder allocates; all may run on any thread at once.
#include <cstdint>

#include "scrivane/dbpool/pool.h"
#include "scrivane/platform/time64.h"

namespace scrivane {

// The literal of a time fits in this many bytes, terminator included.
constexpr int32_t SqlTimeLiteralSize = 64;

// ---- appenders
void SqlCatNull(char* buf, bool comma);
void SqlCatInt(char* buf, bool comma, int32_t v);
void SqlCatUInt(char* buf, bool comma, uint32_t v);
void SqlCatInt64(char* buf, bool comma, int64_t v);
// "NULL" when v equals nullValue, else the number.
void SqlCatIntOrNull(char* buf, bool comma, int32_t v, int32_t nullValue);
void SqlCatUIntOrNull(char* buf, bool comma, uint32_t v, uint32_t nullValue);
void SqlCatInt64OrNull(char* buf, bool comma, int64_t v, int64_t nullValue);
// Exactly two digits after the decimal point. NaN and the infinities have no
// literal (printf's nan and inf would be read as column names): NULL.
void SqlCatDouble(char* buf, bool comma, double x);
// printf "%0.*f" with `precision` (a negative precision means the default 6);
// NULL for NaN and the infinities.
void SqlCatDoublePrec(char* buf, bool comma, double x, int precision);
// The date/time literal of t for `kind` (SqlTimeLiteral); NULL when t cannot
// be converted.
void SqlCatTime(char* buf, bool comma, platform::Time64 t, DbmsKind kind);
// 'text' with every ' doubled; a null text writes NULL. maxChars > 0 copies at
// most that many source characters (a quote counts once); 0 or less: no limit.
void SqlCatText(char* buf, bool comma, const char* text, int32_t maxChars);

// ---- writers (0, or -1 with buffer and position untouched)
int SqlPutNull(char* buf, int32_t cap, int32_t* pos, bool comma);
int SqlPutInt(char* buf, int32_t cap, int32_t* pos, bool comma, int32_t v);
int SqlPutUInt(char* buf, int32_t cap, int32_t* pos, bool comma, uint32_t v);
int SqlPutInt64(char* buf, int32_t cap, int32_t* pos, bool comma, int64_t v);
int SqlPutIntOrNull(char* buf, int32_t cap, int32_t* pos, bool comma, int32_t v, int32_t nullValue);
int SqlPutUIntOrNull(char* buf, int32_t cap, int32_t* pos, bool comma, uint32_t v, uint32_t nullValue);
int SqlPutInt64OrNull(char* buf, int32_t cap, int32_t* pos, bool comma, int64_t v, int64_t nullValue);
// -1 also for NaN and the infinities, which have no literal.
int SqlPutDouble(char* buf, int32_t cap, int32_t* pos, bool comma, double x);
int SqlPutDoublePrec(char* buf, int32_t cap, int32_t* pos, bool comma, double x, int precision);
int SqlPutTime(char* buf, int32_t cap, int32_t* pos, bool comma, platform::Time64 t, DbmsKind kind);
// Needs pos + E + 3 < cap, E = SqlEscapedLength(text): quotes, comma and
// terminator always fit. A null text is written as SqlPutNull writes it.
int SqlPutText(char* buf, int32_t cap, int32_t* pos, bool comma, const char* text);
// As SqlPutText, copying at most maxLen source characters (0 or less: '');
// the capacity test still uses the escaped length of the whole text.
int SqlPutTextN(char* buf, int32_t cap, int32_t* pos, bool comma, const char* text, int32_t maxLen);

// Characters the text occupies between the quotes once escaped: its length
// plus one per single quote. 0 for a null text; INT32_MAX when larger.
int32_t SqlEscapedLength(const char* text);

// Writes the date/time literal of t for `kind` into `out` (at least
// SqlTimeLiteralSize bytes) and returns `out`. Month and day have two digits,
// the other fields none to spare:
//   kinds 0, 1, 3, 6   '20180305 9:4:7'
//   kind 2, above 7    #2018-03-05 9:4:7#
//   kind 4             TO_DATE('20180305 9:4:7','yyyymmdd hh24:mi:ss')
//   kind 5             '2018-03-05 9:4:7'
//   kind 7 (SQLite)    '2018-03-05 09:04:07'
// A time outside the calendar domain (a negative one, say) gives NULL.
char* SqlTimeLiteral(platform::Time64 t, char* out, DbmsKind kind);

}  // namespace scrivane
