// Conversion of the rules' text values to the C types a caller binds or asks
// SQLGetData for.
#include "tests/support/driver/driver.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace testdriver {
namespace {

// Chooses the C type used when the caller passes SQL_C_DEFAULT. Any SQL type not listed here, such
// as NUMERIC, DECIMAL or the character types, is delivered as SQL_C_CHAR text.
SQLSMALLINT DefaultCType(int sqlType) {
    switch (sqlType) {
    case SQL_INTEGER: return SQL_C_SLONG;
    case SQL_SMALLINT: return SQL_C_SSHORT;
    case SQL_TINYINT: return SQL_C_STINYINT;
    case SQL_BIGINT: return SQL_C_SBIGINT;
    case SQL_BIT: return SQL_C_BIT;
    case SQL_REAL: return SQL_C_FLOAT;
    case SQL_FLOAT:
    case SQL_DOUBLE: return SQL_C_DOUBLE;
    case SQL_DATE:
    case SQL_TYPE_DATE: return SQL_C_TYPE_DATE;
    case SQL_TIME:
    case SQL_TYPE_TIME: return SQL_C_TYPE_TIME;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP: return SQL_C_TYPE_TIMESTAMP;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: return SQL_C_BINARY;
    default: return SQL_C_CHAR;
    }
}

// Records the SQLSTATE with native error 0 and the driver's message prefix, then returns
// SQL_ERROR, so a caller can write `return Fail(...)` in a single step.
SQLRETURN Fail(Diagnostics& diag, const char* state, const char* message) {
    diag.add(state, 0, std::string("[Scrivane][TestDriver] ") + message);
    return SQL_ERROR;
}

// Whole number of the text, with 01S07 (SQL_SUCCESS_WITH_INFO) when a fraction
// was dropped, 22018 when it is no number, 22003 outside [low, high].
SQLRETURN ToInteger(const std::string& text, long double low, long double high,
                    long double* result, Diagnostics& diag) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    // The whole text must parse. "12abc" stops at 'a', so *end is not '\0'; an empty text leaves
    // end at begin. Both of these give 22018, and so does an overflow that strtold flags with
    // ERANGE.
    const long double value = std::strtold(begin, &end);
    if (end == begin || *end != '\0' || errno == ERANGE || std::isnan(value))
        return Fail(diag, "22018", "Invalid character value for conversion");
    // trunc rounds toward zero, and the range check is made on the truncated value. For
    // SQLSMALLINT, "32767.9" becomes 32767, which is in range, so it is stored with 01S07. "-2.7"
    // becomes -2.
    const long double whole = std::trunc(value);
    if (whole < low || whole > high) return Fail(diag, "22003", "Numeric value out of range");
    *result = whole;
    // The result is already written before this check, so 01S07 still delivers the truncated
    // number.
    if (whole != value) {
        diag.add("01S07", 0, "[Scrivane][TestDriver] Fractional truncation");
        return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
}

// Converts through ToInteger with the bounds of T, for example [0, 255] for SQLCHAR. On SQL_ERROR
// neither target nor indicator is touched. On SQL_SUCCESS_WITH_INFO the truncated value is stored
// and the info code is passed on.
template <typename T>
SQLRETURN StoreInteger(const std::string& text, SQLPOINTER target, SQLLEN* indicator,
                       Diagnostics& diag) {
    long double value = 0;
    const SQLRETURN rc = ToInteger(text, static_cast<long double>(std::numeric_limits<T>::min()),
                                   static_cast<long double>(std::numeric_limits<T>::max()), &value,
                                   diag);
    if (rc == SQL_ERROR) return rc;
    // value was checked against T's limits, so the cast only drops the zero fraction.
    const T stored = static_cast<T>(value);
    // memcpy lets target point to memory that is not aligned for T. The indicator always reports
    // sizeof(T), whatever capacity the caller gave.
    if (target) std::memcpy(target, &stored, sizeof stored);
    if (indicator) *indicator = sizeof stored;
    return rc;
}

// "YYYY-MM-DD", "HH:MM:SS" or "YYYY-MM-DD HH:MM:SS[.fraction]".
bool ParseDate(const char* text, int* year, int* month, int* day, const char** rest) {
    int consumed = 0;
    if (std::sscanf(text, "%4d-%2d-%2d%n", year, month, day, &consumed) != 3) return false;
    *rest = text + consumed;
    return *month >= 1 && *month <= 12 && *day >= 1 && *day <= 31;
}

bool ParseTime(const char* text, int* hour, int* minute, int* second, unsigned* fraction) {
    int consumed = 0;
    if (std::sscanf(text, "%2d:%2d:%2d%n", hour, minute, second, &consumed) != 3) return false;
    text += consumed;
    *fraction = 0;
    // Up to nine fraction digits are read; a tenth digit stops the loop and the final end-of-text
    // test then fails. The digits are scaled to nanoseconds: ".5" gives 5, then eight
    // multiplications give 500000000, and ".123" gives 123000000. A bare "." gives 0.
    if (*text == '.') {
        ++text;
        unsigned digits = 0;
        unsigned long value = 0;
        while (*text >= '0' && *text <= '9' && digits < 9) {
            value = value * 10 + static_cast<unsigned>(*text++ - '0');
            ++digits;
        }
        while (digits++ < 9) value *= 10;  // nanoseconds
        *fraction = static_cast<unsigned>(value);
    }
    // Nothing may follow the time. Seconds up to 61 are accepted.
    return *text == '\0' && *hour < 24 && *minute < 60 && *second < 62;
}

}  // namespace

// An explicit column.size of 0 or more wins. Otherwise fixed types get a fixed width. Every other
// type takes the longest value, in bytes, at this index among rows that do not fail, with a
// minimum of 1. For example, "ab" and "hello" give 5, and no rows give 1.
SQLULEN ColumnSize(const Column& column, const std::vector<Row>& rows, size_t index) {
    if (column.size >= 0) return static_cast<SQLULEN>(column.size);
    switch (column.sqlType) {
    case SQL_INTEGER: return 10;
    case SQL_SMALLINT: return 5;
    case SQL_TINYINT: return 3;
    case SQL_BIGINT: return 19;
    case SQL_BIT: return 1;
    case SQL_REAL: return 7;
    case SQL_FLOAT:
    case SQL_DOUBLE: return 15;
    case SQL_NUMERIC:
    case SQL_DECIMAL: return 18;
    case SQL_DATE:
    case SQL_TYPE_DATE: return 10;
    case SQL_TIME:
    case SQL_TYPE_TIME: return 8;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP: return 19;
    default: {
        size_t widest = 1;
        for (const Row& row : rows)
            if (!row.fails && index < row.values.size() && row.values[index].size() > widest)
                widest = row.values[index].size();
        return widest;
    }
    }
}

// *offset carries the position between repeated SQLGetData calls on the same character or binary
// column. Only that case reads or advances it.
SQLRETURN ConvertValue(const std::string& value, bool isNull, int sqlType, SQLSMALLINT cType,
                       SQLPOINTER target, SQLLEN capacity, SQLLEN* indicator, size_t* offset,
                       Diagnostics& diag) {
    // A NULL needs somewhere to report SQL_NULL_DATA. Without an indicator the call fails with
    // 22002 and target is untouched.
    if (isNull) {
        if (!indicator) return Fail(diag, "22002", "Indicator variable required but not supplied");
        *indicator = SQL_NULL_DATA;
        return SQL_SUCCESS;
    }
    if (cType == SQL_C_DEFAULT) cType = DefaultCType(sqlType);
    switch (cType) {
    case SQL_C_CHAR:
    case SQL_C_BINARY: {
        const bool text = cType == SQL_C_CHAR;
        // Worked example for "hello" as SQL_C_CHAR with capacity 3. The first call gives room 2,
        // copies "he", reports 5, sets offset to 2 and returns 01004. The second reports 3, copies
        // "ll" and sets offset to 4. The third reports 1, copies "o" and succeeds. A later call
        // copies nothing and reports 0.
        const size_t start = *offset < value.size() ? *offset : value.size();
        const size_t remaining = value.size() - start;
        if (indicator) *indicator = static_cast<SQLLEN>(remaining);
        // Text keeps one byte for the terminating '\0'; binary data uses the whole capacity. A
        // capacity of 0 or less writes nothing but still reports the remaining length.
        const size_t room = capacity <= 0 ? 0
                            : text      ? static_cast<size_t>(capacity) - 1
                                        : static_cast<size_t>(capacity);
        const size_t copied = remaining < room ? remaining : room;
        if (target && capacity > 0) {
            std::memcpy(target, value.data() + start, copied);
            if (text) static_cast<char*>(target)[copied] = '\0';
        }
        *offset = start + copied;
        if (copied < remaining) {
            diag.add("01004", 0, "[Scrivane][TestDriver] String data, right truncated");
            return SQL_SUCCESS_WITH_INFO;
        }
        return SQL_SUCCESS;
    }
    // SQL_C_LONG, SQL_C_SHORT and SQL_C_TINYINT are treated as their signed forms.
    case SQL_C_LONG:
    case SQL_C_SLONG: return StoreInteger<SQLINTEGER>(value, target, indicator, diag);
    case SQL_C_ULONG: return StoreInteger<SQLUINTEGER>(value, target, indicator, diag);
    case SQL_C_SHORT:
    case SQL_C_SSHORT: return StoreInteger<SQLSMALLINT>(value, target, indicator, diag);
    case SQL_C_USHORT: return StoreInteger<SQLUSMALLINT>(value, target, indicator, diag);
    case SQL_C_TINYINT:
    case SQL_C_STINYINT: return StoreInteger<SQLSCHAR>(value, target, indicator, diag);
    case SQL_C_UTINYINT: return StoreInteger<SQLCHAR>(value, target, indicator, diag);
    case SQL_C_SBIGINT: return StoreInteger<SQLBIGINT>(value, target, indicator, diag);
    case SQL_C_UBIGINT: return StoreInteger<SQLUBIGINT>(value, target, indicator, diag);
    // Range [0, 1] applies after truncation. "0.5" stores 0 with 01S07, "1" stores 1, and "2"
    // fails with 22003.
    case SQL_C_BIT: {
        long double number = 0;
        const SQLRETURN rc = ToInteger(value, 0, 1, &number, diag);
        if (rc == SQL_ERROR) return rc;
        const SQLCHAR bit = number != 0 ? 1 : 0;
        if (target) std::memcpy(target, &bit, sizeof bit);
        if (indicator) *indicator = sizeof bit;
        return rc;
    }
    case SQL_C_DOUBLE:
    case SQL_C_FLOAT: {
        const char* begin = value.c_str();
        char* end = nullptr;
        // The whole text must parse, but strtod's result is stored without any range check or
        // 01S07. For SQL_C_FLOAT it is then narrowed by a plain cast.
        const double number = std::strtod(begin, &end);
        if (end == begin || *end != '\0')
            return Fail(diag, "22018", "Invalid character value for conversion");
        if (cType == SQL_C_DOUBLE) {
            if (target) std::memcpy(target, &number, sizeof number);
            if (indicator) *indicator = sizeof number;
        } else {
            const float single = static_cast<float>(number);
            if (target) std::memcpy(target, &single, sizeof single);
            if (indicator) *indicator = sizeof single;
        }
        return SQL_SUCCESS;
    }
    // A date is required, optionally followed by ' ' or 'T' and a time. A date-only text gives a
    // timestamp at midnight with fraction 0. A timestamp text read as a date still has its time
    // validated, but the time is then dropped.
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE:
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP: {
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
        unsigned fraction = 0;
        const char* rest = nullptr;
        if (!ParseDate(value.c_str(), &year, &month, &day, &rest))
            return Fail(diag, "22018", "Invalid character value for conversion");
        if (*rest == ' ' || *rest == 'T') {
            if (!ParseTime(rest + 1, &hour, &minute, &second, &fraction))
                return Fail(diag, "22018", "Invalid character value for conversion");
        } else if (*rest != '\0') {
            return Fail(diag, "22018", "Invalid character value for conversion");
        }
        if (cType == SQL_C_DATE || cType == SQL_C_TYPE_DATE) {
            SQL_DATE_STRUCT date{static_cast<SQLSMALLINT>(year), static_cast<SQLUSMALLINT>(month),
                                 static_cast<SQLUSMALLINT>(day)};
            if (target) std::memcpy(target, &date, sizeof date);
            if (indicator) *indicator = sizeof date;
        } else {
            SQL_TIMESTAMP_STRUCT stamp{static_cast<SQLSMALLINT>(year),
                                       static_cast<SQLUSMALLINT>(month),
                                       static_cast<SQLUSMALLINT>(day),
                                       static_cast<SQLUSMALLINT>(hour),
                                       static_cast<SQLUSMALLINT>(minute),
                                       static_cast<SQLUSMALLINT>(second), fraction};
            if (target) std::memcpy(target, &stamp, sizeof stamp);
            if (indicator) *indicator = sizeof stamp;
        }
        return SQL_SUCCESS;
    }
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME: {
        int hour = 0, minute = 0, second = 0;
        unsigned fraction = 0;
        // Text that starts with a date fails here, because "%2d:" reads the year's first two
        // digits and then finds no ':'. A parsed fraction is dropped, since SQL_TIME_STRUCT has no
        // field for it.
        if (!ParseTime(value.c_str(), &hour, &minute, &second, &fraction))
            return Fail(diag, "22018", "Invalid character value for conversion");
        SQL_TIME_STRUCT time{static_cast<SQLUSMALLINT>(hour), static_cast<SQLUSMALLINT>(minute),
                             static_cast<SQLUSMALLINT>(second)};
        if (target) std::memcpy(target, &time, sizeof time);
        if (indicator) *indicator = sizeof time;
        return SQL_SUCCESS;
    }
    // Every C type not handled above, including the wide-character ones, is refused with 07006.
    default:
        return Fail(diag, "07006", "Restricted data type attribute violation");
    }
}

}  // namespace testdriver
