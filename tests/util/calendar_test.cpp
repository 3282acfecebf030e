/*
 * Checks the local-time calendar functions under two daylight-saving zones. ZoneScope switches the
 * process zone per test, so every local conversion follows that zone, both in the code under test
 * and in the helpers. Expected values come from Local through mktime and from Utc through timegm,
 * so they do not rely on the functions being tested. Day, month and year steps must keep the wall
 * clock, while hour, minute and second steps add elapsed seconds. Invalid input yields -1, and
 * most functions then leave their outputs untouched.
 */
#include "tests/zonescope.h"
#include "scrivane/util/calendar.h"

#include "scrivane/platform/time64.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

using namespace scrivane;

namespace {

using scrivanetest::ZoneScope;

// Two zones with daylight saving, with the local dates of their 2024 changes.
struct Zone {
    const char* name;
    int springMonth, springDay;  // clocks go forward at 02:00 local
    int fallMonth, fallDay;      // clocks go back
};
// Each zone changes on different dates, so every daylight-saving case runs against two separate
// transition days.
const Zone zones[] = {
    {"Europe/Berlin", 3, 31, 10, 27},
    {"America/New_York", 3, 10, 11, 3},
};

// The calendar time of a local wall-clock time, built independently of the code under test.
int64_t Local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // -1 lets mktime decide whether daylight saving applies, so wall-clock times on either side of
    // a change resolve correctly.
    t.tm_isdst = -1;
    const time_t result = mktime(&t);
    // mktime returns -1 for a time it cannot represent; this check flags that instead of letting
    // -1 pass as an expected failure value.
    EXPECT_NE(result, -1);
    return static_cast<int64_t>(result);
}

int64_t Utc(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    // timegm reads the fields as UTC, so the instant does not depend on the process zone.
    return static_cast<int64_t>(timegm(&t));
}

struct Date {
    int year, month, day;
};

std::string Show(int64_t time) {
    std::tm t{};
    const time_t value = static_cast<time_t>(time);
    // Formats in the process zone with the zone abbreviation, for failure messages only.
    localtime_r(&value, &t);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &t);
    return text;
}

TEST(CalendarTimeField, ReportsLocalFieldsAndRejectsBadSelectors) {
    ZoneScope zone("Europe/Berlin");
    const int64_t t = Local(2024, 2, 29, 13, 45, 7);  // a Thursday
    // Indexed by selector: 1 month, 2 day, 3 year, 4 hour, 5 minute, 6 second, and 7 weekday with
    // Sunday as 0. Selectors 0 and 8 select nothing and give -1.
    const int expected[] = {-1, 2, 29, 2024, 13, 45, 7, 4, -1};
    for (int selector = 0; selector <= 8; ++selector) {
        EXPECT_EQ(TimeField(t, selector), expected[selector]) << "selector " << selector;
    }
    EXPECT_EQ(TimeField(t, -1), -1);
    // Times below 0 or past the platform's upper bound fail.
    EXPECT_EQ(TimeField(-1, TimeFieldYear), -1);
    EXPECT_EQ(TimeField(platform::TimeDomainMax + 1, TimeFieldYear), -1);
}

TEST(CalendarTimeField, FollowsTheZoneOfTheProcess) {
    // New York moved from 02:00 EST to 03:00 EDT at 07:00 UTC, so 07:30 UTC is 03:30 there and
    // 08:30 in Berlin at UTC+1.
    const int64_t instant = Utc(2024, 3, 10, 7, 30);  // just after New York's change
    {
        ZoneScope zone("America/New_York");
        EXPECT_EQ(TimeField(instant, TimeFieldHour), 3);  // 03:30 EDT
    }
    {
        ZoneScope zone("Europe/Berlin");
        EXPECT_EQ(TimeField(instant, TimeFieldHour), 8);  // 08:30 CET
    }
}

TEST(CalendarAddToTime, CalendarStepsKeepTheWallClockAcrossDaylightSaving) {
    for (const Zone& z : zones) {
        SCOPED_TRACE(z.name);
        ZoneScope zone(z.name);
        // From noon the day before each change, adding one day lands on noon again, but only 23
        // hours later in spring and 25 hours later in autumn.
        const int64_t beforeSpring = Local(2024, z.springMonth, z.springDay - 1, 12);
        EXPECT_EQ(AddToTime(TimeFieldDay, beforeSpring, 1), Local(2024, z.springMonth, z.springDay, 12));
        EXPECT_EQ(AddToTime(TimeFieldDay, beforeSpring, 1) - beforeSpring, 23 * 3600);
        const int64_t beforeFall = Local(2024, z.fallMonth, z.fallDay - 1, 12);
        EXPECT_EQ(AddToTime(TimeFieldDay, beforeFall, 1) - beforeFall, 25 * 3600);
        EXPECT_EQ(AddToTime(TimeFieldDay, Local(2024, 12, 31, 12), 1), Local(2025, 1, 1, 12));
        // 2024 is a leap year, so 366 days back from 2025-01-01 reaches 2024-01-01.
        EXPECT_EQ(AddToTime(TimeFieldDay, Local(2025, 1, 1, 12), -366), Local(2024, 1, 1, 12));

        // Month and year steps overflow into the next month rather than clamp.
        const int64_t jan31 = Local(2023, 1, 31, 9, 15);
        // January 31 plus one month is February 31, which rolls into March 3 in 2023 and March 2
        // in 2024. Minus 13 months lands on December 31, 2021, which exists.
        EXPECT_EQ(AddToTime(TimeFieldMonth, jan31, 1), Local(2023, 3, 3, 9, 15));
        EXPECT_EQ(AddToTime(TimeFieldMonth, Local(2024, 1, 31, 9, 15), 1), Local(2024, 3, 2, 9, 15));
        EXPECT_EQ(AddToTime(TimeFieldMonth, jan31, -13), Local(2021, 12, 31, 9, 15));
        // February 29 plus a year becomes February 29, 2025, which rolls to March 1.
        EXPECT_EQ(AddToTime(TimeFieldYear, Local(2024, 2, 29, 9), 1), Local(2025, 3, 1, 9));
        EXPECT_EQ(AddToTime(TimeFieldMonth, Local(2024, 2, 15, 10), 1), Local(2024, 3, 15, 10));
        // The weekday and unknown selectors add nothing.
        EXPECT_EQ(AddToTime(TimeFieldWeekday, jan31, 5), jan31);
        EXPECT_EQ(AddToTime(0, jan31, 5), jan31);
    }
}

TEST(CalendarAddToTime, ClockStepsAreElapsedTimeAcrossDaylightSaving) {
    for (const Zone& z : zones) {
        SCOPED_TRACE(z.name);
        ZoneScope zone(z.name);
        // 01:30 local on the day the clocks go forward: one hour on is 03:30.
        const int64_t spring = Local(2024, z.springMonth, z.springDay, 1, 30);
        EXPECT_EQ(AddToTime(TimeFieldHour, spring, 1), spring + 3600);
        EXPECT_EQ(TimeField(AddToTime(TimeFieldHour, spring, 1), TimeFieldHour), 3);
        // Around the repeated hour every step is exact, in both directions.
        const int64_t fall = Local(2024, z.fallMonth, z.fallDay, 0, 30);
        for (int hours = -3; hours <= 3; ++hours) {
            EXPECT_EQ(AddToTime(TimeFieldHour, fall, hours), fall + 3600 * hours) << hours;
        }
        EXPECT_EQ(AddToTime(TimeFieldMinute, fall, 150), fall + 150 * 60);
        EXPECT_EQ(AddToTime(TimeFieldSecond, fall, -7201), fall - 7201);
    }
}

TEST(CalendarAddToTime, ResultsOutsideTheTimeRangeFail) {
    ZoneScope zone("Europe/Berlin");
    const int64_t t = Local(2024, 6, 1, 12);
    // 2000 years on passes the upper bound, and 60 years back lands in 1964, before time 0.
    EXPECT_EQ(AddToTime(TimeFieldYear, t, 2000), -1);
    EXPECT_EQ(AddToTime(TimeFieldYear, t, -60), -1);
    EXPECT_EQ(AddToTime(TimeFieldMonth, t, INT_MAX), -1);  // the field sum would overflow
    EXPECT_EQ(AddToTime(TimeFieldDay, t, INT_MIN), -1);
    // INT_MIN seconds is about 68 years back, before time 0, and INT_MAX hours lies past the upper
    // bound.
    EXPECT_EQ(AddToTime(TimeFieldSecond, t, INT_MIN), -1);
    EXPECT_EQ(AddToTime(TimeFieldHour, t, INT_MAX), -1);
    // A negative starting time fails even for a one-day step.
    EXPECT_EQ(AddToTime(TimeFieldDay, -1, 1), -1);
}

// Unlike AddToTime's month step, the day is clamped to the target month's last day. January 31
// plus one month gives February 29 in 2024 and February 28 in 2023, and February 29 plus 48 months
// stays on a leap day.
TEST(CalendarAddMonthsClamped, ClampsToTheLastDayOfTheTargetMonth) {
    const struct {
        Date from;
        int months;
        Date to;
    } cases[] = {
        {{2024, 1, 31}, 1, {2024, 2, 29}},  {{2023, 1, 31}, 1, {2023, 2, 28}},
        {{2024, 1, 15}, 13, {2025, 2, 15}}, {{2024, 3, 31}, -1, {2024, 2, 29}},
        {{2023, 12, 31}, 2, {2024, 2, 29}}, {{2024, 1, 30}, 1, {2024, 2, 29}},
        {{2024, 1, 29}, 1, {2024, 2, 29}},  {{2023, 1, 29}, 1, {2023, 2, 28}},
        {{2024, 5, 31}, 1, {2024, 6, 30}},  {{2024, 8, 31}, -6, {2024, 2, 29}},
        {{2024, 2, 29}, 12, {2025, 2, 28}}, {{2024, 2, 29}, 48, {2028, 2, 29}},
        {{2024, 1, 30}, 2, {2024, 3, 30}},  {{2024, 2, 20}, 1, {2024, 3, 20}},
        {{2024, 10, 31}, 0, {2024, 10, 31}},
    };
    for (const Zone& z : zones) {
        SCOPED_TRACE(z.name);
        ZoneScope zone(z.name);
        for (const auto& c : cases) {
            // 10:00 is a wall-clock time on every date, daylight saving or not.
            const int64_t from = Local(c.from.year, c.from.month, c.from.day, 10);
            const int64_t got = AddMonthsClamped(from, c.months);
            EXPECT_EQ(got, Local(c.to.year, c.to.month, c.to.day, 10))
                << Show(from) << " + " << c.months << " gave " << Show(got);
        }
        // A negative time, an overflowing month count and 1000 years ahead all fail.
        EXPECT_EQ(AddMonthsClamped(-1, 1), -1);
        EXPECT_EQ(AddMonthsClamped(Local(2024, 1, 31), INT_MAX), -1);
        EXPECT_EQ(AddMonthsClamped(Local(2024, 1, 15), 12 * 1000), -1);
    }
}

TEST(CalendarStartOfDay, GivesLocalMidnightAlsoOnDaysOf23And25Hours) {
    for (const Zone& z : zones) {
        SCOPED_TRACE(z.name);
        ZoneScope zone(z.name);
        // Clocks change at 02:00 in both zones, so local midnight exists on both change days and
        // is what StartOfDay must return.
        const int64_t spring = StartOfDay(Local(2024, z.springMonth, z.springDay, 15, 20, 5));
        EXPECT_EQ(spring, Local(2024, z.springMonth, z.springDay));
        // springDay + 1 can pass the month's end, as 31 + 1 does for Berlin; mktime normalises
        // March 32 to April 1.
        EXPECT_EQ(StartOfDay(Local(2024, z.springMonth, z.springDay + 1, 12)) - spring, 23 * 3600);
        const int64_t fall = StartOfDay(Local(2024, z.fallMonth, z.fallDay, 23, 59, 59));
        EXPECT_EQ(StartOfDay(Local(2024, z.fallMonth, z.fallDay + 1, 0, 0, 1)) - fall, 25 * 3600);
        // Applied to a midnight, StartOfDay returns it unchanged.
        EXPECT_EQ(StartOfDay(fall), fall);
    }
    EXPECT_EQ(StartOfDay(-10), -1);
}

TEST(CalendarTimeToDate, ReportsTheLocalDateOrLeavesOutputsAlone) {
    ZoneScope zone("America/New_York");
    int year = 0, month = 0, day = 0;
    // 2024-03-01 03:00 UTC is still 29 February in New York.
    EXPECT_EQ(TimeToDate(Utc(2024, 3, 1, 3, 0), &year, &month, &day), 0);
    EXPECT_EQ(year, 2024);
    EXPECT_EQ(month, 2);
    EXPECT_EQ(day, 29);
    year = month = day = 77;
    // On failure the outputs keep their previous values, as the unchanged total of three 77s
    // confirms.
    EXPECT_EQ(TimeToDate(-1, &year, &month, &day), -1);
    EXPECT_EQ(year + month + day, 3 * 77);
}

TEST(CalendarDayNumber, MatchesAnIndependentDayCount) {
    // DayNumber counts days with 0001-01-01 as day 1 under Gregorian leap rules: 2000 has February
    // 29, but 1900 does not.
    EXPECT_EQ(DayNumber(1, 1, 1), 1);
    EXPECT_EQ(DayNumber(2000, 3, 1) - DayNumber(2000, 2, 28), 2);
    EXPECT_EQ(DayNumber(1900, 3, 1) - DayNumber(1900, 2, 28), 1);
    EXPECT_EQ(DayNumber(1970, 1, 1), 719163);  // 0001-01-01 .. 1970-01-01 is 719162 days

    // Count every day from 0001-01-01 on with plain calendar rules.
    auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int64_t count = 0;
    int mismatches = 0;
    for (int year = 1; year <= 3000; ++year) {
        for (int month = 1; month <= 12; ++month) {
            const int days = month == 2 && leap(year) ? 29 : lengths[month - 1];
            for (int day = 1; day <= days; ++day) {
                ++count;
                // Every mismatch is counted, but only the first five are reported, so a systematic
                // error does not flood the output.
                if (DayNumber(year, month, day) != count && ++mismatches <= 5) {
                    ADD_FAILURE() << year << "-" << month << "-" << day << ": " << DayNumber(year, month, day)
                                  << " != " << count;
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(CalendarDaysBetween, CountsLocalCalendarDays) {
    for (const Zone& z : zones) {
        SCOPED_TRACE(z.name);
        ZoneScope zone(z.name);
        int64_t days = 99;
        // One hour apart, but across local midnight.
        EXPECT_EQ(DaysBetween(Local(2024, 3, 30, 23, 30), Local(2024, 3, 31, 0, 30), &days), 0);
        EXPECT_EQ(days, 1);
        EXPECT_EQ(DaysBetween(Local(2024, 5, 1, 0, 0), Local(2024, 5, 1, 23, 59), &days), 0);
        EXPECT_EQ(days, 0);
        EXPECT_EQ(DaysBetween(Local(2025, 1, 1, 8), Local(2024, 1, 1, 20), &days), 0);
        EXPECT_EQ(days, -366);
        // The autumn change day lasts 25 hours but is still one calendar day.
        EXPECT_EQ(DaysBetween(Local(2024, z.fallMonth, z.fallDay, 1), Local(2024, z.fallMonth, z.fallDay + 1, 1), &days), 0);
        EXPECT_EQ(days, 1);
        // Unlike the other functions, a failed call here sets the output to 0.
        EXPECT_EQ(DaysBetween(-1, Local(2024, 1, 1), &days), -1);
        EXPECT_EQ(days, 0);
    }
}

// Whole months are counted first, then the remaining days, and the time of day is ignored. From
// January 15, one month reaches February 15 and 24 more days reach March 10. Ending on the last
// day of a month completes a month when the start day is later than that month can hold.
TEST(CalendarMonthsAndDaysBetween, CountsMonthsThenDaysAndNegatesWhenSwapped) {
    const struct {
        Date from;
        int fromHour;
        Date to;
        int toHour;
        int months, days;
    } cases[] = {
        {{2024, 1, 15}, 10, {2024, 3, 10}, 9, 1, 24},
        {{2024, 1, 31}, 0, {2024, 2, 29}, 0, 1, 0},   // both last days of their months
        {{2024, 1, 31}, 0, {2024, 2, 28}, 0, 0, 28},
        {{2023, 1, 31}, 0, {2023, 2, 28}, 0, 1, 0},
        {{2024, 1, 15}, 10, {2024, 4, 15}, 8, 3, 0},  // same day of month: whole months
        {{2024, 1, 10}, 0, {2024, 1, 25}, 0, 0, 15},
        {{2024, 1, 25}, 0, {2024, 2, 10}, 0, 0, 16},
        {{2024, 1, 30}, 0, {2024, 2, 29}, 0, 1, 0},   // ends on the last day of a shorter month
        {{2024, 3, 31}, 0, {2024, 4, 30}, 0, 1, 0},
        {{2024, 3, 31}, 0, {2024, 4, 29}, 0, 0, 29},
        {{2023, 11, 20}, 0, {2024, 2, 5}, 0, 2, 16},
        {{2024, 1, 15}, 10, {2024, 2, 16}, 9, 1, 1},
        {{2024, 2, 10}, 12, {2024, 11, 20}, 12, 9, 10},  // across both changes of the clocks
        {{2024, 6, 6}, 6, {2024, 6, 6}, 6, 0, 0},
    };
    for (const Zone& z : zones) {
        SCOPED_TRACE(z.name);
        ZoneScope zone(z.name);
        for (const auto& c : cases) {
            const int64_t from = Local(c.from.year, c.from.month, c.from.day, c.fromHour);
            const int64_t to = Local(c.to.year, c.to.month, c.to.day, c.toHour);
            int months = 99, days = 99;
            ASSERT_EQ(MonthsAndDaysBetween(from, to, &months, &days), 0);
            EXPECT_EQ(months, c.months) << Show(from) << " .. " << Show(to);
            EXPECT_EQ(days, c.days) << Show(from) << " .. " << Show(to);
            // Swapping the arguments must negate both counts.
            ASSERT_EQ(MonthsAndDaysBetween(to, from, &months, &days), 0);
            EXPECT_EQ(months, -c.months) << Show(to) << " .. " << Show(from);
            EXPECT_EQ(days, -c.days) << Show(to) << " .. " << Show(from);
        }
        // A failed call leaves months and days at their earlier values.
        int months = 5, days = 6;
        EXPECT_EQ(MonthsAndDaysBetween(-1, Local(2024, 1, 1), &months, &days), -1);
        EXPECT_EQ(months, 5);
        EXPECT_EQ(days, 6);
    }
}

// A period runs from local midnight on the anchor day to local midnight on the anchor day one
// month later, with the anchor clamped in shorter months. Anchor 31 at 2024-04-10 gives March 31
// to April 30. A time on the anchor day itself starts a new period.
TEST(CalendarMonthlyPeriod, FindsThePeriodAroundTheTime) {
    const struct {
        Date at;
        int anchor;
        Date start, end;
    } cases[] = {
        {{2024, 4, 10}, 31, {2024, 3, 31}, {2024, 4, 30}},
        {{2024, 4, 30}, 31, {2024, 4, 30}, {2024, 5, 31}},
        {{2024, 6, 5}, 5, {2024, 6, 5}, {2024, 7, 5}},
        {{2024, 6, 4}, 5, {2024, 5, 5}, {2024, 6, 5}},
        {{2024, 2, 29}, 30, {2024, 2, 29}, {2024, 3, 30}},
        {{2024, 3, 15}, 30, {2024, 2, 29}, {2024, 3, 30}},
        {{2023, 2, 28}, 30, {2023, 2, 28}, {2023, 3, 30}},
        {{2023, 3, 1}, 29, {2023, 2, 28}, {2023, 3, 29}},
        {{2024, 12, 31}, 1, {2024, 12, 1}, {2025, 1, 1}},
        {{2024, 1, 10}, 15, {2023, 12, 15}, {2024, 1, 15}},
        {{2024, 1, 31}, 31, {2024, 1, 31}, {2024, 2, 29}},
        {{2024, 3, 31}, 31, {2024, 3, 31}, {2024, 4, 30}},
    };
    for (const Zone& z : zones) {
        SCOPED_TRACE(z.name);
        ZoneScope zone(z.name);
        for (const auto& c : cases) {
            // 15:30 lies inside the day, so the expected bounds are the midnights around it.
            const int64_t at = Local(c.at.year, c.at.month, c.at.day, 15, 30);
            int64_t start = 0, end = 0;
            ASSERT_EQ(MonthlyPeriod(at, c.anchor, &start, &end), 0);
            EXPECT_EQ(start, Local(c.start.year, c.start.month, c.start.day)) << Show(at) << " anchor " << c.anchor;
            EXPECT_EQ(end, Local(c.end.year, c.end.month, c.end.day)) << Show(at) << " anchor " << c.anchor;
        }
    }
}

TEST(CalendarMonthlyPeriod, AlwaysHoldsTheTimeBetweenTwoMidnights) {
    ZoneScope zone("America/New_York");
    // A fixed seed makes the 3000 random cases repeat exactly on every run.
    std::mt19937_64 random(7);
    // The bound leaves 62 days of room so the end of the period around any drawn time stays below
    // the upper bound.
    std::uniform_int_distribution<int64_t> times(0, platform::TimeDomainMax - 62 * 86400);
    for (int i = 0; i < 3000; ++i) {
        const int64_t t = times(random);
        const int anchor = 1 + static_cast<int>(random() % 31);
        int64_t start = 0, end = 0;
        ASSERT_EQ(MonthlyPeriod(t, anchor, &start, &end), 0) << Show(t);
        ASSERT_LE(start, t) << Show(t) << " anchor " << anchor;
        ASSERT_LT(t, end) << Show(t) << " anchor " << anchor;
        EXPECT_EQ(StartOfDay(start), start);
        EXPECT_EQ(StartOfDay(end), end);
        std::tm s{}, e{};
        ASSERT_TRUE(platform::LocalTime64(start, &s) && platform::LocalTime64(end, &e));
        // Start and end must be exactly one calendar month apart, counted as year * 12 + month.
        EXPECT_EQ((e.tm_year * 12 + e.tm_mon) - (s.tm_year * 12 + s.tm_mon), 1) << Show(start) << " .. " << Show(end);
        // The start lies on the anchor day, or, for anchors 29 to 31, on an earlier day when the
        // month is too short.
        EXPECT_TRUE(s.tm_mday == anchor || (anchor > 28 && s.tm_mday < anchor)) << Show(start);
    }
}

TEST(CalendarMonthlyPeriod, RejectsAnchorsBelowOneAndLeavesOutputsAlone) {
    ZoneScope zone("Europe/Berlin");
    const int64_t t = Local(2024, 5, 5, 5);
    // Anchors below 1 fail and leave both outputs unchanged.
    for (int anchor : {0, -1, INT_MIN}) {
        int64_t start = 11, end = 22;
        EXPECT_EQ(MonthlyPeriod(t, anchor, &start, &end), -1);
        EXPECT_EQ(start, 11);
        EXPECT_EQ(end, 22);
    }
    int64_t start = 11, end = 22;
    // An invalid time fails too, and the sum shows both outputs kept 11 and 22.
    EXPECT_EQ(MonthlyPeriod(-1, 5, &start, &end), -1);
    EXPECT_EQ(start + end, 33);
}

}  // namespace
