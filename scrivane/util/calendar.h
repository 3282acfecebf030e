#pragma once
// Calendar arithmetic on local time.
//
// Times are signed 64-bit seconds since 1970-01-01 00:00:00 UTC, worked on as
// the process's local time (TZ). Every conversion goes through the platform
// time wrappers, so only 1970-01-01 .. 3000-12-31 UTC converts; a time or a
// result outside that range is a failure (-1). Calendar fields are rebuilt
// with the daylight-saving flag left to the zone rules, and out-of-range
// fields are normalised (day 0 is the last day of the month before).
#include <cstdint>

namespace scrivane {

// Field selectors of TimeField and AddToTime.
enum : int {
    TimeFieldMonth = 1,    // 1-12
    TimeFieldDay = 2,      // day of month, 1-31
    TimeFieldYear = 3,     // full year
    TimeFieldHour = 4,
    TimeFieldMinute = 5,
    TimeFieldSecond = 6,
    TimeFieldWeekday = 7,  // 0 = Sunday; TimeField only
};

// The selected local field of `time`, or -1 for a selector outside 1-7 or a
// time that does not convert.
int TimeField(int64_t time, int selector);

// `time` with `amount` added to the selected field: months, days and years
// are calendar steps on the local date (31 January + 1 month overflows into
// March; the time of day is kept as wall-clock time); hours, minutes and
// seconds are elapsed time, so a step across a daylight-saving change is
// exactly amount * 3600, 60 or 1 seconds. Another selector adds nothing.
// -1 when a time does not convert.
int64_t AddToTime(int selector, int64_t time, int amount);

// `time` moved by `months` calendar months, with the day of month clamped to
// the last day of the target month (31 January + 1 month is the last day of
// February). -1 when a time does not convert.
int64_t AddMonthsClamped(int64_t time, int months);

// Local midnight of the day of `time`, or -1.
int64_t StartOfDay(int64_t time);

// The local date of `time`: 0, or -1 with the outputs untouched.
int TimeToDate(int64_t time, int* year, int* month, int* day);

// Days in the proleptic Gregorian calendar; DayNumber(1, 1, 1) is 1. Pure
// arithmetic (month 1-12): no validation, no time zone.
int64_t DayNumber(int year, int month, int day);

// Calendar days from the local date of `time1` to that of `time2` (the time
// of day plays no part; negative when `time2` is the earlier). 0, or -1 with
// `days` set to 0 when a time does not convert.
int DaysBetween(int64_t time1, int64_t time2, int64_t* days);

// Whole months and remaining days from `time1` to `time2`, counted on local
// dates, with last days of months matching each other (31 January to 29
// February is one month). Both results are negative when `time1` is later.
// 0, or -1 with the outputs untouched.
int MonthsAndDaysBetween(int64_t time1, int64_t time2, int* months, int* days);

// The monthly period [start, end) that holds `time`, for periods that begin
// on day `anchor` of each month at local midnight; in months shorter than the
// anchor the period begins on their last day. 0, or -1 with the outputs
// untouched for an anchor below 1 or a time that does not convert.
int MonthlyPeriod(int64_t time, int anchor, int64_t* start, int64_t* end);

}  // namespace scrivane
