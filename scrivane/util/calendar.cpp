#include "scrivane/util/calendar.h"

#include "scrivane/platform/time64.h"

#include <algorithm>
#include <climits>
#include <ctime>

namespace scrivane {

namespace {

bool ToLocal(int64_t time, std::tm* fields) { return platform::LocalTime64(time, fields); }

// Calendar time of local fields, normalising them in place; -1 when outside the domain.
int64_t FromLocal(std::tm* fields) {
    fields->tm_isdst = -1;
    return platform::MakeLocalTime64(fields);
}

bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days of month `month` (0-11, any value: taken modulo 12 with the year carried) of `tmYear`.
int DaysInMonth(int tmYear, int month) {
    int64_t year = static_cast<int64_t>(tmYear) + 1900 + month / 12;
    month %= 12;
    if (month < 0) {
        month += 12;
        --year;
    }
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 1 && IsLeapYear(year) ? 29 : days[month];
}

// Adds `amount` to an int field; false (field unchanged) when the sum would overflow.
bool AddToField(int* field, int amount) {
    const int64_t sum = static_cast<int64_t>(*field) + amount;
    if (sum < INT_MIN || sum > INT_MAX) return false;
    *field = static_cast<int>(sum);
    return true;
}

}  // namespace

int TimeField(int64_t time, int selector) {
    if (selector < TimeFieldMonth || selector > TimeFieldWeekday) return -1;
    std::tm t{};
    if (!ToLocal(time, &t)) return -1;
    switch (selector) {
        case TimeFieldMonth: return t.tm_mon + 1;
        case TimeFieldDay: return t.tm_mday;
        case TimeFieldYear: return t.tm_year + 1900;
        case TimeFieldHour: return t.tm_hour;
        case TimeFieldMinute: return t.tm_min;
        case TimeFieldSecond: return t.tm_sec;
        default: return t.tm_wday;
    }
}

int64_t AddToTime(int selector, int64_t time, int amount) {
    std::tm t{};
    if (!ToLocal(time, &t)) return -1;
    int64_t unit = 0;
    int* field = nullptr;
    switch (selector) {
        case TimeFieldMonth: field = &t.tm_mon; break;
        case TimeFieldDay: field = &t.tm_mday; break;
        case TimeFieldYear: field = &t.tm_year; break;
        // Wall-clock arithmetic on these would add 0 or 2 hours across a
        // daylight-saving change (and is ambiguous in the repeated hour).
        case TimeFieldHour: unit = 3600; break;
        case TimeFieldMinute: unit = 60; break;
        case TimeFieldSecond: unit = 1; break;
        default: break;
    }
    if (unit != 0) {
        const int64_t result = time + unit * amount;
        return platform::InTimeDomain(result) ? result : -1;
    }
    if (field != nullptr && !AddToField(field, amount)) return -1;
    return FromLocal(&t);
}

int64_t AddMonthsClamped(int64_t time, int months) {
    std::tm t{};
    if (!ToLocal(time, &t)) return -1;
    if (t.tm_mday < 29) {
        if (!AddToField(&t.tm_mon, months)) return -1;
        return FromLocal(&t);
    }
    const int day = t.tm_mday;
    if (!AddToField(&t.tm_mon, months) || !AddToField(&t.tm_mon, 1)) return -1;
    t.tm_mday = 0;  // the last day of the target month
    if (FromLocal(&t) == -1) return -1;
    t.tm_mday = std::min(day, t.tm_mday);
    return FromLocal(&t);
}

int64_t StartOfDay(int64_t time) {
    std::tm t{};
    if (!ToLocal(time, &t)) return -1;
    t.tm_hour = 0;
    t.tm_min = 0;
    t.tm_sec = 0;
    return FromLocal(&t);
}

int TimeToDate(int64_t time, int* year, int* month, int* day) {
    std::tm t{};
    if (!ToLocal(time, &t)) return -1;
    if (year != nullptr) *year = t.tm_year + 1900;
    if (month != nullptr) *month = t.tm_mon + 1;
    if (day != nullptr) *day = t.tm_mday;
    return 0;
}

int64_t DayNumber(int year, int month, int day) {
    // March-based year, so the leap day is the year's last; divisions truncate.
    const int64_t a = month < 3 ? static_cast<int64_t>(year) - 1 : year;
    const int64_t m = month < 3 ? static_cast<int64_t>(month) + 12 : month;
    return (153 * m - 457) / 5 + 365 * a + a / 4 - a / 100 + a / 400 + day - 306;
}

int DaysBetween(int64_t time1, int64_t time2, int64_t* days) {
    std::tm t1{};
    std::tm t2{};
    if (!ToLocal(time1, &t1) || !ToLocal(time2, &t2)) {
        if (days != nullptr) *days = 0;
        return -1;
    }
    if (days != nullptr) {
        *days = DayNumber(t2.tm_year + 1900, t2.tm_mon + 1, t2.tm_mday) -
                DayNumber(t1.tm_year + 1900, t1.tm_mon + 1, t1.tm_mday);
    }
    return 0;
}

int MonthsAndDaysBetween(int64_t time1, int64_t time2, int* monthsOut, int* daysOut) {
    const bool swapped = time1 > time2;
    if (swapped) std::swap(time1, time2);
    std::tm a{};
    std::tm b{};
    if (!ToLocal(time1, &a) || !ToLocal(time2, &b)) return -1;
    const int d1 = a.tm_mday;
    const int d2 = b.tm_mday;
    const int e1 = DaysInMonth(a.tm_year, a.tm_mon);
    const int e2 = DaysInMonth(b.tm_year, b.tm_mon);
    int months = (12 * b.tm_year + b.tm_mon) - (12 * a.tm_year + a.tm_mon);
    int days = 0;
    if (d1 != d2 && !(d1 == e1 && d2 == e2)) {
        // Step back from one month past the candidate until the day that
        // corresponds to t1's day in month (t1 + months) lies before t2.
        std::tm t = a;
        t.tm_mon += months + 1;
        int lastDay = 0;
        int reached = 0;
        const int passLimit = months + 1;
        for (int passes = 0;; ++passes) {
            // Pass `months` lands in t1's own month, which lies before t2; the
            // bound only guards against a zone rule making that untrue.
            if (passes > passLimit) return -1;
            t.tm_mday = 0;
            int64_t candidate = FromLocal(&t);
            if (candidate == -1) return -1;
            lastDay = t.tm_mday;
            if (d1 != e1 && d1 < lastDay) {
                t.tm_mday = d1;
                candidate = FromLocal(&t);
                if (candidate == -1) return -1;
            }
            reached = t.tm_mday;
            if (candidate < time2) break;
            --months;
        }
        if (d2 < reached && d2 == e2) {
            ++months;  // t2 is the last day of a month shorter than t1's day
        } else {
            days = d2 < d1 ? lastDay + d2 - reached : d2 - d1;
        }
    }
    if (swapped) {
        months = -months;
        days = -days;
    }
    if (monthsOut != nullptr) *monthsOut = months;
    if (daysOut != nullptr) *daysOut = days;
    return 0;
}

int MonthlyPeriod(int64_t time, int anchor, int64_t* start, int64_t* end) {
    if (anchor < 1) return -1;
    std::tm t{};
    if (!ToLocal(time, &t)) return -1;
    t.tm_hour = 0;
    t.tm_min = 0;
    t.tm_sec = 0;
    const int day = t.tm_mday;
    // The period begins in month `first` (relative to this one) and ends in the one after.
    int first = 0;
    if (day < std::min(anchor, DaysInMonth(t.tm_year, t.tm_mon))) first = -1;
    std::tm s = t;
    s.tm_mon += first;
    s.tm_mday = std::min(anchor, DaysInMonth(s.tm_year, s.tm_mon));
    std::tm e = t;
    e.tm_mon += first + 1;
    e.tm_mday = std::min(anchor, DaysInMonth(e.tm_year, e.tm_mon));
    const int64_t startTime = FromLocal(&s);
    const int64_t endTime = FromLocal(&e);
    if (startTime == -1 || endTime == -1) return -1;
    if (start != nullptr) *start = startTime;
    if (end != nullptr) *end = endTime;
    return 0;
}

}  // namespace scrivane
