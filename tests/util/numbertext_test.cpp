/*
 * Tests the numeric text helpers: parsing decimals with a chosen separator, tidying decimal text,
 * writing integers in base 10, 64 and 128, rounding, small arithmetic and bit checks, and the
 * Internet checksum. Case tables pin exact outputs for edge inputs. Seeded random loops check
 * results against an outside routine: strtod, snprintf, a local digit decoder or a plain local
 * checksum. The helpers copy text into writable or exactly sized heap buffers, so an out-of-bounds
 * write by the code under test shows up under AddressSanitizer. The tests share no state.
 */
#include "scrivane/util/numbertext.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace scrivane;

namespace {

// TrimDecimalText edits in place, so the text is copied into a writable string first. The copy is
// returned through c_str(), which cuts it at the first NUL, so a terminator written by the trim
// shortens the result: "12.000" comes back as "12" although the buffer still holds 6 bytes.
std::string trimmed(const char* text, char decimal) {
    std::string buffer = text;
    TrimDecimalText(&buffer[0], decimal);
    return buffer.c_str();
}

// RFC 1071 as the RFC writes it: native 16-bit words into a 32-bit sum,
// folded at the end. Exact for inputs below 128 KiB.
uint16_t referenceChecksum(const unsigned char* data, size_t count) {
    // Each word adds at most 0xFFFF, so the 32-bit sum holds 65537 words before it can wrap; the
    // random test stays below 65536 bytes.
    uint32_t sum = 0;
    while (count > 1) {
        uint16_t word;
        // memcpy reads the pair in host byte order without an unaligned access.
        memcpy(&word, data, 2);
        sum += word;
        data += 2;
        count -= 2;
    }
    // The odd last byte is added on its own, which is the value of a final word padded with a zero
    // byte on a little-endian host.
    if (count > 0) sum += *data;
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// Digit values of a radix text without sign, via the alphabet.
uint64_t decodeRadix(const std::string& text, const unsigned char* alphabet, unsigned radix) {
    // Each digit's value is its offset in the alphabet, found by memchr over the first radix bytes
    // only, and is accumulated most significant first: "10" in base 64 gives 1 * 64 + 0 = 64.
    uint64_t value = 0;
    for (unsigned char c : text) {
        const void* at = memchr(alphabet, c, radix);
        EXPECT_NE(at, nullptr) << static_cast<int>(c);
        value = value * radix + static_cast<uint64_t>(static_cast<const unsigned char*>(at) - alphabet);
    }
    return value;
}

// Calls a text writer on a buffer of exactly size bytes and returns the text up to the NUL,
// handing the writer's return value back through length. Size must be the writer's documented
// maximum including the NUL, so one byte too many is an overrun.
template <typename Writer, typename Value>
std::string writeExact(Writer writer, Value value, size_t size, int* length) {
    std::unique_ptr<char[]> buffer(new char[size]);  // exact size: ASan sees an overrun
    *length = writer(buffer.get(), value);
    return std::string(buffer.get());
}

}  // namespace

// The cases show that leading whitespace is skipped, one sign is taken, then digits and at most
// one separator, and reading stops at the first other character.
TEST(ParseDecimal, ReadsSignDigitsAndTheChosenSeparator) {
    struct Case {
        const char* text;
        char decimal;
        double expected;
    } cases[] = {
        {" -12,5", ',', -12.5},
        {" -12,5", '.', -12.0},  // reading stops at ','
        {"+3.25", '.', 3.25},
        {"\t\r\n 7", '.', 7.0},
        {"1e5", '.', 1.0},  // no exponent form
        {"0.000001", '.', 1e-6},
        {".5", '.', 0.5},
        {"5.", '.', 5.0},
        {"007", '.', 7.0},
        {"abc", '.', 0.0},
        {"-", '.', 0.0},
        {"", '.', 0.0},
        {"\xE9" "1", '.', 0.0},
        {"1\xE9" "5", '\xE9', 1.5},
        {"12345678901234567890123", '.', 1.2345678901234568e22},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(ParseDecimal(c.text, c.decimal), c.expected) << c.text;
    }
    // A null text reads as 0.0.
    EXPECT_EQ(ParseDecimal(nullptr, '.'), 0.0);
    // "-" has no digits and must give +0.0; signbit is needed because 0.0 == -0.0 compares true.
    EXPECT_FALSE(std::signbit(ParseDecimalDot("-")));
    EXPECT_DOUBLE_EQ(ParseDecimalDot("2.5x"), 2.5);

    // Maximum-length inputs stay finite where the value is, and never NaN.
    const std::string nines(300, '9');
    // 300 nines, a point and 300 more nines is just under 1e300, which EXPECT_DOUBLE_EQ accepts
    // within its four units in the last place.
    EXPECT_DOUBLE_EQ(ParseDecimalDot((nines + "." + nines).c_str()), 1e300);
    // A 1 at the 401st decimal place is far below the smallest subnormal double, so the result
    // must be exactly zero.
    EXPECT_EQ(ParseDecimalDot(("0." + std::string(400, '0') + "1").c_str()), 0.0);
    // 400 ones before the point is about 1.1e399, beyond the largest double, so the result must be
    // infinity rather than a large finite value or NaN.
    const double huge = ParseDecimalDot((std::string(400, '1') + "." + std::string(400, '1')).c_str());
    EXPECT_TRUE(std::isinf(huge));
    const std::string tinyFraction = "0." + std::string(2000, '0') + std::string(2000, '7');
    EXPECT_EQ(ParseDecimalDot(tinyFraction.c_str()), 0.0);
}

TEST(ParseDecimal, AgreesWithTheLibraryOnShortNumbers) {
    std::mt19937_64 rng(4242);
    for (int round = 0; round < 20000; ++round) {
        // At most 7 integer and 15 - intDigits fraction digits, so no text has more than 15
        // digits, and ASSERT_EQ demands the same double bit for bit.
        const int intDigits = static_cast<int>(rng() % 8);
        const int fracDigits = static_cast<int>(rng() % (16 - intDigits));
        std::string text = (rng() % 2) ? "-" : "";
        for (int i = 0; i < intDigits; ++i) text += static_cast<char>('0' + rng() % 10);
        // The same digits with ',' as separator must parse to exactly the same double through
        // ParseDecimal.
        std::string withComma = text;
        if (fracDigits > 0) {
            std::string fraction;
            for (int i = 0; i < fracDigits; ++i) fraction += static_cast<char>('0' + rng() % 10);
            text += "." + fraction;
            withComma += "," + fraction;
        }
        const double expected = strtod(text.c_str(), nullptr);  // the "C" locale of the test
        ASSERT_EQ(ParseDecimalDot(text.c_str()), expected) << text;
        ASSERT_EQ(ParseDecimal(withComma.c_str(), ','), expected) << withComma;
    }
}

// The cases show a leading '+' dropped, trailing zeros after the separator removed, a bare
// separator at the end removed, and '.' rewritten to the chosen separator.
TEST(TrimDecimalText, TidiesOrStopsAtTheFirstStranger) {
    struct Case {
        const char* text;
        char decimal;
        const char* expected;
    } cases[] = {
        {"+1.2300", '.', "1.23"},
        {"1.2.3", '.', "1.2.3"},  // stops at the second point
        {"12.500", '.', "12.5"},
        {"12.000", '.', "12"},
        {"12.", '.', "12"},
        {"3.50", ',', "3,5"},
        {"3,50", ',', "3,5"},
        {"-0.0", '.', "-0"},
        {"1.0x", ',', "1.0x"},   // stopped before a nonzero digit: the '.' is put back
        {"1.5x", ',', "1,5x"},   // stopped after one: the rewrite stays
        {"1.00.0", ',', "1.00.0"},
        {"12", '.', "12"},
        {"100", '.', "100"},
        {"+1+2.0", '.', "12"},
        {"1+2.0", '.', "1+2.0"},  // '+' is removed only when the text starts with one
        {"1-2.0", '.', "1-2.0"},
        {"", '.', ""},
        {"\xE9" "1.0", '.', "\xE9" "1.0"},
        {"1.50", '\0', "1.5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trimmed(c.text, c.decimal), c.expected) << c.text << " '" << c.decimal << "'";
    }
    // A null text must be ignored; the test passes if nothing crashes.
    TrimDecimalText(nullptr, '.');
}

TEST(DecimalText, WritesDigitsAndReturnsTheLength) {
    struct Case {
        int64_t value;
        const char* expected;
    } cases[] = {
        {0, "0"}, {7, "7"}, {-7, "-7"}, {1234567890123LL, "1234567890123"},
        {INT64_MAX, "9223372036854775807"}, {INT64_MIN, "-9223372036854775808"},
    };
    for (const Case& c : cases) {
        int length = 0;
        // 21 bytes fits INT64_MIN exactly: a sign, 19 digits and the NUL.
        EXPECT_EQ(writeExact(Int64ToText, c.value, 21, &length), c.expected);
        EXPECT_EQ(length, static_cast<int>(strlen(c.expected)));
    }
    int length = 0;
    // 12 bytes fits "-2147483648" and its NUL, and 11 below fits the 10 digits of UINT32_MAX.
    EXPECT_EQ(writeExact(IntToText, INT32_MIN, 12, &length), "-2147483648");
    EXPECT_EQ(length, 11);
    EXPECT_EQ(writeExact(UIntToText, UINT32_MAX, 11, &length), "4294967295");
    EXPECT_EQ(length, 10);
    // A null buffer writes nothing and reports length 0.
    EXPECT_EQ(Int64ToText(nullptr, 5), 0);
    EXPECT_EQ(IntToRadix128(nullptr, 5), 0);

    std::mt19937_64 rng(5);
    char expected[32];
    char got[32];
    for (int i = 0; i < 10000; ++i) {
        // Shifting a random 64-bit value right by 0 to 63 bits draws magnitudes of every width, of
        // both signs.
        const int64_t v = static_cast<int64_t>(rng()) >> (rng() % 64);
        snprintf(expected, sizeof expected, "%" PRId64, v);
        ASSERT_EQ(Int64ToText(got, v), static_cast<int>(strlen(expected)));
        ASSERT_STREQ(got, expected);
        // Truncating the same draw to 32 bits checks the int and unsigned writers against
        // snprintf.
        const int32_t v32 = static_cast<int32_t>(v);
        snprintf(expected, sizeof expected, "%" PRId32, v32);
        IntToText(got, v32);
        ASSERT_STREQ(got, expected);
        snprintf(expected, sizeof expected, "%" PRIu32, static_cast<uint32_t>(v));
        UIntToText(got, static_cast<uint32_t>(v));
        ASSERT_STREQ(got, expected);
    }
}

TEST(RadixText, AlphabetsAreExactlyAsDefined) {
    std::string letters;
    for (char c = 'a'; c <= 'z'; ++c) {
        letters += c;
        letters += static_cast<char>(c - 'a' + 'A');
    }
    // The 128-digit alphabet is 77 ASCII characters, 35 bytes from two high ranges and 16 more, a
    // count the next assertion checks.
    std::string radix128 = "!@#$%^&*()-_=+<>" + letters + "[{]};'|\\" + "\t";
    for (int b = 0xC0; b <= 0xDD; ++b) radix128 += static_cast<char>(b);
    for (int b = 0xDF; b <= 0xE3; ++b) radix128 += static_cast<char>(b);
    radix128 += "0123456789~`?\xE4\xE5\xE6";
    ASSERT_EQ(radix128.size(), 128u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Radix128Digits), 128), radix128);
    // Letters alternate lower and upper case, so base 64 is 10 digits, 52 letters, '-' and '_'.
    EXPECT_EQ(std::string(Radix64Digits), "0123456789" + letters + "-_");
    // 128 and 64 distinct digits.
    bool seen[256] = {};
    // Distinct digits make each character decode to one value, which the memchr lookup in
    // decodeRadix relies on.
    for (unsigned char c : radix128) {
        EXPECT_FALSE(seen[c]) << static_cast<int>(c);
        seen[c] = true;
    }
    bool seen64[256] = {};
    for (int i = 0; i < 64; ++i) {
        const unsigned char c = static_cast<unsigned char>(Radix64Digits[i]);
        EXPECT_FALSE(seen64[c]);
        seen64[c] = true;
    }
}

// Cases traced through the alphabets: 16 is offset 16 in base 128, the first letter 'a', and
// offset 16 in base 64, 'd'; 128 is 1 * 128 + 0, written "@!".
TEST(RadixText, WritesMostSignificantFirstWithLeadingSign) {
    int length = 0;
    struct Case32 {
        int32_t value;
        const char* radix128;
        const char* radix64;
    } cases[] = {
        {0, "!", "0"},
        {1, "@", "1"},
        {16, "a", "d"},
        {64, "y", "10"},
        {-64, "-y", "-10"},
        {-1, "-@", "-1"},
        {128, "@!", "20"},
        {62, "x", "-"},  // '-' is a digit too
        {106, "\xDD", "1q"},
        {107, "\xDF", "1Q"},  // 0xDE is not a digit
        {127, "\xE6", "1_"},
    };
    for (const Case32& c : cases) {
        EXPECT_EQ(writeExact(IntToRadix128, c.value, 7, &length), c.radix128) << c.value;
        EXPECT_EQ(length, static_cast<int>(strlen(c.radix128)));
        EXPECT_EQ(writeExact(IntToRadix64, c.value, 8, &length), c.radix64) << c.value;
        EXPECT_EQ(length, static_cast<int>(strlen(c.radix64)));
    }
    // The longest texts fill the documented buffers exactly.
    EXPECT_EQ(writeExact(IntToRadix128, INT32_MIN, 7, &length).size(), 6u);
    // 2^31 = 2 * 64^5 takes six base-64 digits, so 8 bytes with sign and NUL.
    EXPECT_EQ(writeExact(IntToRadix64, INT32_MIN, 8, &length).size(), 7u);
    // 2^63 = 8 * 64^10 takes eleven digits, "8" and ten zeros, so 13 bytes.
    EXPECT_EQ(writeExact(Int64ToRadix64, INT64_MIN, 13, &length).size(), 12u);
    EXPECT_EQ(writeExact(Int64ToRadix64, INT64_MIN, 13, &length), "-80000000000");
}

TEST(RadixText, RoundTripsThroughTheAlphabet) {
    std::mt19937_64 rng(64);
    const auto* radix64 = reinterpret_cast<const unsigned char*>(Radix64Digits);
    char buffer[16];
    for (int i = 0; i < 20000; ++i) {
        const int64_t v = static_cast<int64_t>(rng()) >> (rng() % 64);
        // The magnitude is negated as unsigned so that INT64_MIN gives 2^63 instead of
        // overflowing.
        const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        const int32_t v32 = static_cast<int32_t>(v);
        const uint64_t magnitude32 = v32 < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(v32)) : static_cast<uint64_t>(v32);

        int length = Int64ToRadix64(buffer, v);
        std::string digits = v < 0 ? std::string(buffer + 1) : std::string(buffer);
        // A leading '-' must appear exactly when the value is negative.
        ASSERT_EQ(buffer[0] == '-' && v < 0, v < 0);
        ASSERT_EQ(length, static_cast<int>(strlen(buffer)));
        ASSERT_EQ(decodeRadix(digits, radix64, 64), magnitude);
        ASSERT_TRUE(digits.size() == 1 || digits[0] != '0');  // no leading zero digit

        IntToRadix64(buffer, v32);
        digits = v32 < 0 ? std::string(buffer + 1) : std::string(buffer);
        ASSERT_EQ(decodeRadix(digits, radix64, 64), magnitude32);

        IntToRadix128(buffer, v32);
        digits = v32 < 0 ? std::string(buffer + 1) : std::string(buffer);
        ASSERT_EQ(decodeRadix(digits, Radix128Digits, 128), magnitude32);
    }
}

TEST(RoundDecimal, HalvesAwayFromZero) {
    struct Case {
        double value;
        int decimals;
        double expected;
    } cases[] = {
        {-1.005, 2, -1.01}, {1.4999999995, 0, 2.0}, {2.675, 2, 2.68}, {2.5, 0, 3.0},
        {-2.5, 0, -3.0},    {1.234, 2, 1.23},       {1.4999, 0, 1.0}, {1234.5, -2, 1200.0},
        {0.0, 3, 0.0},      {123.456, -400, 0.0},   {1e300, 2, 1e300}, {-9.9e18, 0, -9.9e18},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(RoundDecimal(c.value, c.decimals), c.expected) << c.value << " " << c.decimals;
    }
    EXPECT_TRUE(std::isnan(RoundDecimal(NAN, 2)));
    EXPECT_EQ(RoundDecimal(INFINITY, 2), INFINITY);
    // 10^400 overflows a double, so the value is left as it is.
    EXPECT_EQ(RoundDecimal(5.5, 400), 5.5);  // scale overflows: unchanged
}

TEST(SmallArithmetic, AmountsRangesBitsAndPowers) {
    double base = 0;
    double share = 0;
    // 10.00 / 1.08 is 9.259..., so base is 9.26 and share takes the remaining 0.74, the two
    // summing to the amount.
    SplitInclusiveAmount(10.00, 0.08, &base, &share);
    EXPECT_DOUBLE_EQ(base, 9.26);
    EXPECT_DOUBLE_EQ(share, 0.74);
    SplitInclusiveAmount(1.004, 1.0, &base, &share);  // both round down: share takes the cent
    EXPECT_DOUBLE_EQ(base, 0.50);
    EXPECT_DOUBLE_EQ(share, 0.51);
    SplitInclusiveAmount(42.0, 0.0, &base, &share);
    EXPECT_EQ(base, 42.0);
    EXPECT_EQ(share, 0.0);
    // A negative rate leaves the whole amount in base, and a null share pointer is tolerated.
    SplitInclusiveAmount(42.0, -1.0, &base, nullptr);
    EXPECT_EQ(base, 42.0);

    EXPECT_TRUE(NearlyEqual(1.0, 1.25, 0.5));
    EXPECT_TRUE(NearlyEqual(1.25, 1.0, 0.5));
    // A difference of exactly 0.5 against a tolerance of 0.5 fails.
    EXPECT_FALSE(NearlyEqual(1.0, 1.5, 0.5));  // strictly below the tolerance
    // NaN is never nearly equal to anything.
    EXPECT_FALSE(NearlyEqual(1.0, NAN, 1.0));

    struct Range {
        int64_t low;
        int64_t high;
        int64_t value;
        bool in;
    } ranges[] = {
        {0, 10, 500, false}, {0, 0, 500, true},   {5, 10, 4, false},  {5, 10, 5, true},
        {5, 10, 10, true},   {5, 0, 1000, true},  {-5, 10, -100, true}, {1, 10, -1, false},
        {0, -1, INT32_MIN, true},
    };
    for (const Range& r : ranges) {
        EXPECT_EQ(InRange32(static_cast<int32_t>(r.low), static_cast<int32_t>(r.high), static_cast<int32_t>(r.value)), r.in)
            << r.low << " " << r.high << " " << r.value;
        EXPECT_EQ(InRange64(r.low, r.high, r.value), r.in);
    }
    EXPECT_TRUE(InRange64(1, 0, INT64_MAX));
    // INT64_MAX just past a high of INT64_MAX - 1 must be rejected at the top edge of the type.
    EXPECT_FALSE(InRange64(1, INT64_MAX - 1, INT64_MAX));

    EXPECT_FALSE(IsPowerOfTwo(0));
    EXPECT_TRUE(IsPowerOfTwo(1));
    EXPECT_TRUE(IsPowerOfTwo(0x80000000u));
    EXPECT_FALSE(IsPowerOfTwo(6));
    EXPECT_FALSE(IsPowerOfTwo(0xFFFFFFFFu));
    EXPECT_TRUE(HasCommonBit(0x6, 0x3));
    EXPECT_FALSE(HasCommonBit(0x4, 0x3));
    // With three masks a bit must be set in all three: 0x7 & 0x6 & 0x2 = 0x2.
    EXPECT_TRUE(HasCommonBit(0x7, 0x6, 0x2));
    EXPECT_FALSE(HasCommonBit(0x3, 0x6, 0x4));  // every pair shares a bit, the three do not
    uint32_t target = 0x1;
    // SetBits ORs the mask into the target and returns the new value; a null target returns 0.
    EXPECT_EQ(SetBits(&target, 0x80000010u), 0x80000011u);
    EXPECT_EQ(target, 0x80000011u);
    EXPECT_EQ(SetBits(nullptr, 1), 0u);

    EXPECT_EQ(IntPower(2.0, 10), 1024.0);
    EXPECT_EQ(IntPower(2.0, -2), 0.25);
    EXPECT_EQ(IntPower(0.0, 0), 1.0);
    EXPECT_EQ(IntPower(10.0, 22), 1e22);
    // INT_MIN has no positive int counterpart; 2 to that power underflows to 0 and -1 to it, an
    // even power, is 1.
    EXPECT_EQ(IntPower(2.0, INT_MIN), 0.0);
    EXPECT_EQ(IntPower(-1.0, INT_MIN), 1.0);
    for (int e = -30; e <= 30; ++e) {
        for (double x : {-3.5, -1.1, 0.5, 1.7, 7.0}) {
            // Every exponent from -30 to 30 must match std::pow within a relative error of 1e-13.
            EXPECT_NEAR(IntPower(x, e), std::pow(x, e), std::fabs(std::pow(x, e)) * 1e-13) << x << "^" << e;
        }
    }
}

TEST(InternetChecksum, MatchesTheRfcReference) {
    const unsigned char rfcExample[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    // An empty input sums to zero, whose complement is 0xFFFF, with or without a pointer.
    EXPECT_EQ(InternetChecksum(rfcExample, sizeof rfcExample), 0x0d22);  // ~0xddf2, low byte first
    EXPECT_EQ(InternetChecksum(rfcExample, 0), 0xFFFF);
    EXPECT_EQ(InternetChecksum(nullptr, 0), 0xFFFF);
    const unsigned char odd[] = {0x12};
    // A single byte 0x12 sums to 0x0012, so the checksum is its complement.
    EXPECT_EQ(InternetChecksum(odd, 1), static_cast<uint16_t>(~0x0012));

    std::mt19937 rng(1071);
    std::vector<unsigned char> data(65536);
    for (int round = 0; round < 300; ++round) {
        // Counts stay below 65536 bytes, where the local reference is exact, and only the first
        // count bytes are refilled.
        const size_t count = rng() % data.size();
        for (size_t i = 0; i < count; ++i) data[i] = static_cast<unsigned char>(rng());
        ASSERT_EQ(InternetChecksum(data.data(), count), referenceChecksum(data.data(), count)) << count;
    }
}

TEST(InternetChecksum, KeepsEveryCarryOnLargeInputs) {
    // 4 MiB of 0xFF overflows a 32-bit sum; appending the checksum (low byte
    // first) must still make the whole sum check out to 0.
    std::vector<unsigned char> data(4u << 20, 0xFF);
    // A block of 0xFFFF words alone has a checksum of 0; changing one byte makes it nonzero so the
    // final check is not trivial.
    data[12345] = 0x01;
    const uint16_t sum = InternetChecksum(data.data(), data.size());
    // Appending the checksum low byte first adds it as one more little-endian word, so the whole
    // one's complement sum becomes 0xFFFF and its complement 0.
    data.push_back(static_cast<unsigned char>(sum & 0xFF));
    data.push_back(static_cast<unsigned char>(sum >> 8));
    EXPECT_EQ(InternetChecksum(data.data(), data.size()), 0);
    // Folding after every word is exact at any length.
    uint32_t folded = 0;
    // The bound excludes the two appended bytes; folding after each add keeps folded at most
    // 0xFFFF, so it never overflows. Words are built low byte first, independent of host order.
    for (size_t i = 0; i + 1 < data.size() - 2; i += 2) {
        folded += static_cast<uint32_t>(data[i] | (data[i + 1] << 8));
        folded = (folded & 0xFFFF) + (folded >> 16);
    }
    EXPECT_EQ(sum, static_cast<uint16_t>(~folded));
}
