/*
 * Checks HttpDateText and ParseCompactTimestamp against fixed cases and against the C library's
 * own breakdown of random times. HttpDateText is checked through the HttpDate helper, which also
 * captures its result code. The ParseCompactTimestamp tests hold a ZoneScope for their whole body,
 * so their expected local-time results assume that zone. Both functions reject times outside 0
 * through platform::TimeDomainMax and report them with -1.
 */
#include "tests/zonescope.h"
#include "scrivane/util/datetext.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>

using namespace scrivane;

namespace {

using scrivanetest::ZoneScope;

std::string HttpDate(platform::Time64 time, int* result) {
    char output[HttpDateTextSize];
    // Prefilling with 'x' makes the returned string show only what HttpDateText wrote. The failing
    // cases expect "", so a rejected time still leaves an empty, terminated string.
    std::memset(output, 'x', sizeof output);
    *result = HttpDateText(time, output);
    return output;
}

TEST(HttpDateText, KnownTimes) {
    const struct {
        platform::Time64 time;
        int result;
        const char* text;
    } cases[] = {
        {0, 0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {784111777, 0, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {951782400, 0, "Tue, 29 Feb 2000 00:00:00 GMT"},
        {platform::TimeDomainMax, 0, "Wed, 31 Dec 3000 23:59:59 GMT"},
        {-1, -1, ""},
        {INT64_MIN, -1, ""},
        {platform::TimeDomainMax + 1, -1, ""},
    };
    for (const auto& c : cases) {
        int result = 0;
        EXPECT_EQ(HttpDate(c.time, &result), c.text) << c.time;
        EXPECT_EQ(result, c.result) << c.time;
    }
    // A null output buffer is refused with -1.
    EXPECT_EQ(HttpDateText(0, nullptr), -1);
}

TEST(HttpDateText, MatchesStrftimeAcrossTheDomain) {
    // The fixed seed draws the same 20000 times on every run, so a mismatch can be reproduced.
    std::mt19937_64 random(42);
    std::uniform_int_distribution<platform::Time64> anyTime(0, platform::TimeDomainMax);
    for (int i = 0; i < 20000; ++i) {
        // Every tenth time is a day boundary, where off-by-one faults show.
        platform::Time64 t = anyTime(random);
        // Subtracting t % 86400 rounds down to midnight UTC; for example, 90000 becomes 86400.
        if (i % 10 == 0) t -= t % 86400;
        const time_t value = static_cast<time_t>(t);
        std::tm fields{};
        // gmtime_r and strftime, given the same HTTP layout, produce an independent expected text
        // for the same instant.
        ASSERT_NE(gmtime_r(&value, &fields), nullptr);
        char expected[64];
        ASSERT_GT(std::strftime(expected, sizeof expected, "%a, %d %b %Y %H:%M:%S GMT", &fields), 0u);
        int result = -1;
        ASSERT_EQ(HttpDate(t, &result), expected) << t;
        ASSERT_EQ(result, 0);
    }
}

TEST(ParseCompactTimestamp, ReadsLocalTime) {
    ZoneScope zone("JST-9");  // UTC+9, no daylight saving
    const struct {
        const char* text;
        platform::Time64 expected;
    } cases[] = {
        {"20180305 14:30:00", 1520227800},  // 05:30:00 UTC
        {"20180305", 1520175600},           // midnight local
        {"20180305 14", 1520226000},        // missing minutes and seconds read as 0
        {"20180300", 1519743600},           // day 0 normalises to 2018-02-28
        {"19700101 09:00:00", 0},
        {"19691231 23:59:59", -1},  // east of UTC this is before the epoch
        {"19700101 08:59:59", -1},
        {"30010101 08:59:59", platform::TimeDomainMax},
        {"30010101 09:00:00", -1},
        {"19000101", -1},
        {"", -1},         // year 0
        {"hello", -1},    // fields read as 0
        {"-999", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseCompactTimestamp(c.text), c.expected) << c.text;
    // A null text is rejected with -1.
    EXPECT_EQ(ParseCompactTimestamp(nullptr), -1);
}

TEST(ParseCompactTimestamp, RoundTripsWithLocalBreakdown) {
    // Fixed-offset zones east and west of UTC, so every local time exists once.
    for (const char* name : {"UTC0", "JST-9", "XST+5:30"}) {
        ZoneScope zone(name);
        std::mt19937_64 random(7);
        // Keeping a day away from both ends of the domain keeps each local breakdown, at offsets
        // of up to nine hours, inside the range the parser accepts.
        std::uniform_int_distribution<platform::Time64> anyTime(86400, platform::TimeDomainMax - 86400);
        for (int i = 0; i < 5000; ++i) {
            const platform::Time64 t = anyTime(random);
            const time_t value = static_cast<time_t>(t);
            std::tm fields{};
            ASSERT_NE(localtime_r(&value, &fields), nullptr);
            char text[32];
            ASSERT_GT(std::strftime(text, sizeof text, "%Y%m%d %H:%M:%S", &fields), 0u);
            // Parsing the local breakdown must land on exactly the instant it came from, in every
            // one of the three zones.
            ASSERT_EQ(ParseCompactTimestamp(text), t) << name << " " << text;
        }
    }
}

}  // namespace
