/*
 * Tests formatters for durations, bit rates and byte sizes, in an unbounded form writing into
 * FormatQuantitySize bytes and a bounded form taking a capacity. Each check compares the text with
 * the returned length. The bounded test derives its expected text from the unbounded form, then
 * tries every capacity.
 */
#include "scrivane/util/quantity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace scrivane;

namespace {

TEST(FormatDuration, PicksUnitsByRange) {
    const struct {
        int32_t seconds;
        const char* expected;
    } cases[] = {
        {0, "0 secs"},
        {1, "1 secs"},
        {59, "59 secs"},
        {60, "1 mins, 0 secs"},
        {3599, "59 mins, 59 secs"},
        {3600, "1 hrs, 0 mins, 0 secs"},
        {3605, "1 hrs, 0 mins, 5 secs"},
        {90061, "25 hrs, 1 mins, 1 secs"},
        {-5, "-5 secs"},
        {INT32_MIN, "-2147483648 secs"},
        {INT32_MAX, "596523 hrs, 14 mins, 7 secs"},
    };
    for (const auto& c : cases) {
        char out[FormatQuantitySize];
        EXPECT_EQ(FormatDuration(out, c.seconds), static_cast<int>(std::strlen(c.expected)));
        EXPECT_STREQ(out, c.expected);
    }
}

TEST(FormatBitRateAndByteSize, ShareTheDecimalSteps) {
    const struct {
        bool rate;
        const char* suffix;
        double value;
        const char* expected;
    } cases[] = {
        {true, nullptr, 999, "999 bit/s"},
        {true, nullptr, 1000, "1.000 kbit/s"},
        {true, "ps", 1500000, "1.500 Mbitps"},
        {true, nullptr, 999.6, "1000 bit/s"},  // unit chosen before rounding
        {true, nullptr, 999999.9, "1000.000 kbit/s"},
        {true, nullptr, 5e9, "5000.000 Mbit/s"},
        {true, nullptr, -2500, "-2500 bit/s"},
        {true, "", 12, "12 bit"},
        {true, nullptr, NAN, "nan bit/s"},
        {false, nullptr, 1023, "1.023 KB"},
        {false, nullptr, 0, "0 bytes"},
        {false, " free", 2500000, "2.500 MB free"},
        {false, nullptr, 999, "999 bytes"},
    };
    for (const auto& c : cases) {
        char out[FormatQuantitySize];
        const int written = c.rate ? FormatBitRate(out, c.suffix, c.value) : FormatByteSize(out, c.suffix, c.value);
        EXPECT_STREQ(out, c.expected) << c.value;
        EXPECT_EQ(written, static_cast<int>(std::strlen(c.expected)));
    }
}

TEST(FormatQuantity, BoundedFormsTruncateAtEveryCapacity) {
    char full[FormatQuantitySize];
    const struct {
        int length;
        std::string text;
        int (*format)(char*, size_t);
    } forms[] = {
        {FormatDuration(full, 90061), full, [](char* out, size_t capacity) { return FormatDurationBounded(out, capacity, 90061); }},
        {FormatBitRate(full, nullptr, 1500000), full,
         [](char* out, size_t capacity) { return FormatBitRateBounded(out, capacity, nullptr, 1500000); }},
        {FormatByteSize(full, "B", 12), full,
         [](char* out, size_t capacity) { return FormatByteSizeBounded(out, capacity, "B", 12); }},
    };
    for (const auto& form : forms) {
        ASSERT_EQ(form.length, static_cast<int>(form.text.size()));
        for (size_t capacity = 1; capacity <= form.text.size() + 2; ++capacity) {
            std::vector<char> out(capacity);  // exact size for ASan
            const int written = form.format(out.data(), capacity);
            // Each capacity keeps capacity - 1 characters plus the NUL, and the return counts what
            // was written, not the full length.
            const size_t expected = std::min(form.text.size(), capacity - 1);
            EXPECT_EQ(written, static_cast<int>(expected));
            EXPECT_EQ(std::string(out.data()), form.text.substr(0, expected));
        }
        char untouched = 'x';
        // A capacity of 0 must not write even the NUL.
        EXPECT_EQ(form.format(&untouched, 0), 0);
        EXPECT_EQ(untouched, 'x');
        EXPECT_EQ(form.format(nullptr, 10), 0);
    }
}

TEST(FormatQuantity, UnboundedFormsNeverPassSixtyFourBytes) {
    const std::string longSuffix(200, 's');
    std::vector<char> out(FormatQuantitySize);  // exact size for ASan
    // 1e300 bit/s is about 1e294 Mbit/s, hundreds of digits, cut to 63 characters and the NUL.
    EXPECT_EQ(FormatBitRate(out.data(), nullptr, 1e300), 63);  // hundreds of digits
    EXPECT_EQ(std::strlen(out.data()), 63u);
    EXPECT_EQ(FormatByteSize(out.data(), nullptr, -1e300), 63);
    EXPECT_EQ(FormatByteSize(out.data(), longSuffix.c_str(), 5), 63);
    // "5 bytes" is 7 characters, so only 56 of the 200 suffix characters fit.
    EXPECT_EQ(std::string(out.data()), "5 bytes" + longSuffix.substr(0, 56));
}

}  // namespace
