// SQL literal appenders and writers.
#include "scrivane/dbpool/literals.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace scrivane {

namespace {

const char NullKeyword[] = "NULL";
constexpr int32_t NullLength = 4;
// Room for any 64-bit integer in decimal with its sign and terminator.
constexpr int IntegerScratch = 24;

// Capacity test shared by every writer: value of `length` characters plus
// comma and terminator. Computed in 64 bits so no length can wrap it.
bool Fits(int32_t cap, const int32_t* pos, int64_t length) {
    return static_cast<int64_t>(*pos) + length + 1 < static_cast<int64_t>(cap);
}

bool UsableWriter(const char* buf, int32_t cap, const int32_t* pos) {
    return buf != nullptr && pos != nullptr && *pos >= 0 && *pos < cap;
}

// Writes an already formatted value; the common tail of the number, time and
// NULL writers.
int PutValue(char* buf, int32_t cap, int32_t* pos, bool comma, const char* value, int32_t length) {
    if (!UsableWriter(buf, cap, pos) || !Fits(cap, pos, length)) return -1;
    int32_t at = *pos;
    if (comma) buf[at++] = ',';
    memcpy(buf + at, value, static_cast<size_t>(length) + 1);
    *pos = at + length;
    return 0;
}

// End of the text in buf, after the comma when one is asked for.
char* AppendPoint(char* buf, bool comma) {
    char* end = buf + strlen(buf);
    if (comma) *end++ = ',';
    *end = '\0';
    return end;
}

int FormatInt64(char* out, int64_t v) { return snprintf(out, IntegerScratch, "%lld", static_cast<long long>(v)); }
int FormatUInt(char* out, uint32_t v) { return snprintf(out, IntegerScratch, "%u", v); }

// Escaped copy of at most `limit` source characters (limit < 0: all) to out;
// returns the position after the last character written. No terminator.
char* CopyEscaped(char* out, const char* text, int64_t limit) {
    for (int64_t count = 0; *text != '\0' && (limit < 0 || count < limit); ++text, ++count) {
        if (*text == '\'') *out++ = '\'';
        *out++ = *text;
    }
    return out;
}

int PutQuoted(char* buf, int32_t cap, int32_t* pos, bool comma, const char* text, int64_t limit) {
    if (text == nullptr) return SqlPutNull(buf, cap, pos, comma);
    if (!UsableWriter(buf, cap, pos)) return -1;
    // Two quotes and the comma, tested alike with or without the comma.
    if (static_cast<int64_t>(*pos) + SqlEscapedLength(text) + 3 >= static_cast<int64_t>(cap)) return -1;
    char* out = buf + *pos;
    if (comma) *out++ = ',';
    *out++ = '\'';
    out = CopyEscaped(out, text, limit);
    *out++ = '\'';
    *out = '\0';
    *pos = static_cast<int32_t>(out - buf);
    return 0;
}

}  // namespace

int32_t SqlEscapedLength(const char* text) {
    if (text == nullptr) return 0;
    int64_t length = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        length += (*p == '\'') ? 2 : 1;
        if (length >= INT32_MAX) return INT32_MAX;
    }
    return static_cast<int32_t>(length);
}

char* SqlTimeLiteral(platform::Time64 t, char* out, DbmsKind kind) {
    if (out == nullptr) return nullptr;
    std::tm local{};
    if (!platform::LocalTime64(t, &local)) {
        memcpy(out, NullKeyword, sizeof NullKeyword);
        return out;
    }
    const int year = local.tm_year + 1900;
    const int month = local.tm_mon + 1;
    const char* format;
    switch (static_cast<uint8_t>(kind)) {
        case 0:
        case 1:
        case 3:
        case 6:
            format = "'%d%.2d%.2d %d:%d:%d'";
            break;
        case 4:
            format = "TO_DATE('%d%.2d%.2d %d:%d:%d','yyyymmdd hh24:mi:ss')";
            break;
        case 5:
            format = "'%d-%.2d-%.2d %d:%d:%d'";
            break;
        case 7:
            // SQLite's date functions and its driver read only this form.
            format = "'%d-%.2d-%.2d %.2d:%.2d:%.2d'";
            break;
        default:  // 2 (Access) and every kind above 7
            format = "#%d-%.2d-%.2d %d:%d:%d#";
            break;
    }
    snprintf(out, SqlTimeLiteralSize, format, year, month, local.tm_mday, local.tm_hour, local.tm_min,
             local.tm_sec);
    return out;
}

// ---- appenders

void SqlCatNull(char* buf, bool comma) { memcpy(AppendPoint(buf, comma), NullKeyword, sizeof NullKeyword); }

void SqlCatInt(char* buf, bool comma, int32_t v) { SqlCatInt64(buf, comma, v); }

void SqlCatUInt(char* buf, bool comma, uint32_t v) { FormatUInt(AppendPoint(buf, comma), v); }

void SqlCatInt64(char* buf, bool comma, int64_t v) { FormatInt64(AppendPoint(buf, comma), v); }

void SqlCatIntOrNull(char* buf, bool comma, int32_t v, int32_t nullValue) {
    if (v == nullValue) SqlCatNull(buf, comma);
    else SqlCatInt(buf, comma, v);
}

void SqlCatUIntOrNull(char* buf, bool comma, uint32_t v, uint32_t nullValue) {
    if (v == nullValue) SqlCatNull(buf, comma);
    else SqlCatUInt(buf, comma, v);
}

void SqlCatInt64OrNull(char* buf, bool comma, int64_t v, int64_t nullValue) {
    if (v == nullValue) SqlCatNull(buf, comma);
    else SqlCatInt64(buf, comma, v);
}

void SqlCatDouble(char* buf, bool comma, double x) { SqlCatDoublePrec(buf, comma, x, 2); }

void SqlCatDoublePrec(char* buf, bool comma, double x, int precision) {
    if (!std::isfinite(x)) {
        SqlCatNull(buf, comma);
        return;
    }
    // Written in place: the caller sized the buffer, and a huge number or
    // precision must not be cut short by a scratch area.
    sprintf(AppendPoint(buf, comma), "%0.*f", precision, x);
}

void SqlCatTime(char* buf, bool comma, platform::Time64 t, DbmsKind kind) {
    SqlTimeLiteral(t, AppendPoint(buf, comma), kind);
}

void SqlCatText(char* buf, bool comma, const char* text, int32_t maxChars) {
    if (text == nullptr) {
        SqlCatNull(buf, comma);
        return;
    }
    char* out = AppendPoint(buf, comma);
    *out++ = '\'';
    out = CopyEscaped(out, text, maxChars > 0 ? maxChars : -1);
    *out++ = '\'';
    *out = '\0';
}

// ---- writers

int SqlPutNull(char* buf, int32_t cap, int32_t* pos, bool comma) {
    return PutValue(buf, cap, pos, comma, NullKeyword, NullLength);
}

int SqlPutInt(char* buf, int32_t cap, int32_t* pos, bool comma, int32_t v) {
    return SqlPutInt64(buf, cap, pos, comma, v);
}

int SqlPutUInt(char* buf, int32_t cap, int32_t* pos, bool comma, uint32_t v) {
    char text[IntegerScratch];
    int length = FormatUInt(text, v);
    return PutValue(buf, cap, pos, comma, text, length);
}

int SqlPutInt64(char* buf, int32_t cap, int32_t* pos, bool comma, int64_t v) {
    char text[IntegerScratch];
    int length = FormatInt64(text, v);
    return PutValue(buf, cap, pos, comma, text, length);
}

int SqlPutIntOrNull(char* buf, int32_t cap, int32_t* pos, bool comma, int32_t v, int32_t nullValue) {
    return v == nullValue ? SqlPutNull(buf, cap, pos, comma) : SqlPutInt(buf, cap, pos, comma, v);
}

int SqlPutUIntOrNull(char* buf, int32_t cap, int32_t* pos, bool comma, uint32_t v, uint32_t nullValue) {
    return v == nullValue ? SqlPutNull(buf, cap, pos, comma) : SqlPutUInt(buf, cap, pos, comma, v);
}

int SqlPutInt64OrNull(char* buf, int32_t cap, int32_t* pos, bool comma, int64_t v, int64_t nullValue) {
    return v == nullValue ? SqlPutNull(buf, cap, pos, comma) : SqlPutInt64(buf, cap, pos, comma, v);
}

int SqlPutDouble(char* buf, int32_t cap, int32_t* pos, bool comma, double x) {
    return SqlPutDoublePrec(buf, cap, pos, comma, x, 2);
}

int SqlPutDoublePrec(char* buf, int32_t cap, int32_t* pos, bool comma, double x, int precision) {
    if (!UsableWriter(buf, cap, pos) || !std::isfinite(x)) return -1;
    // Measured first, then written in place only when it fits: no scratch
    // area can cut a long number short.
    int length = snprintf(nullptr, 0, "%0.*f", precision, x);
    if (length < 0 || !Fits(cap, pos, length)) return -1;
    int32_t at = *pos;
    if (comma) buf[at++] = ',';
    snprintf(buf + at, static_cast<size_t>(length) + 1, "%0.*f", precision, x);
    *pos = at + length;
    return 0;
}

int SqlPutTime(char* buf, int32_t cap, int32_t* pos, bool comma, platform::Time64 t, DbmsKind kind) {
    char text[SqlTimeLiteralSize];
    SqlTimeLiteral(t, text, kind);
    return PutValue(buf, cap, pos, comma, text, static_cast<int32_t>(strlen(text)));
}

int SqlPutText(char* buf, int32_t cap, int32_t* pos, bool comma, const char* text) {
    return PutQuoted(buf, cap, pos, comma, text, -1);
}

int SqlPutTextN(char* buf, int32_t cap, int32_t* pos, bool comma, const char* text, int32_t maxLen) {
    return PutQuoted(buf, cap, pos, comma, text, maxLen > 0 ? maxLen : 0);
}

}  // namespace scrivane
