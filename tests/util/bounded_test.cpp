/*
 * Exercises the bounded string helpers, the guarded number parsers and JoinPath through
 * table-driven cases. CopyBounded and AppendBounded take the full buffer size. The tests check the
 * count they return, that the result stays terminated, and that neither reads nor writes past size
 * bytes. The three parsers share one table, so each text shows its int64, int32 and uint32 results
 * side by side. JoinPath results are allocated strings that the caller releases with free.
 */
#include "scrivane/util/bounded.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace scrivane;

namespace {

// Each row gives a buffer size, the expected text and the expected count. At most size - 1
// characters are copied, so size 3 on "hello" yields "he" and 2.
TEST(CopyBounded, TruncatesAndTerminates) {
    const struct {
        const char* source;
        size_t size;
        const char* text;
        size_t result;
    } cases[] = {
        {"hello", 3, "he", 2},   {"hello", 6, "hello", 5}, {"hello", 5, "hell", 4},
        {"hello", 1, "", 0},     {"hello", 100, "hello", 5}, {"", 4, "", 0},
        {nullptr, 4, "", 0},
    };
    for (const auto& c : cases) {
        char buffer[100];
        // Filling with 'x' first makes a missing terminator show up as extra characters in the
        // STREQ check.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(CopyBounded(buffer, c.source, c.size), c.result) << c.source << " " << c.size;
        EXPECT_STREQ(buffer, c.text);
    }
    // A size of 0 writes nothing, not even a terminator, and a null destination returns 0.
    char untouched = 'x';
    EXPECT_EQ(CopyBounded(&untouched, "abc", 0), 0u);
    EXPECT_EQ(untouched, 'x');
    EXPECT_EQ(CopyBounded(nullptr, "abc", 4), 0u);
}

TEST(CopyBounded, StaysInsideBuffersOfEverySize) {
    const std::string source = "the quick brown fox";
    for (size_t size = 1; size <= source.size() + 2; ++size) {
        std::vector<char> buffer(size);  // exact size: ASan sees any overrun
        const size_t copied = CopyBounded(buffer.data(), source.c_str(), size);
        // One byte is kept for the terminator, so with size 5 the copy is "the " and the count is
        // 4.
        const size_t expected = std::min(source.size(), size - 1);
        EXPECT_EQ(copied, expected);
        EXPECT_EQ(std::string(buffer.data()), source.substr(0, expected));
    }
    // A source without a terminator inside `size` bytes is read no further.
    std::vector<char> unterminated = {'a', 'b', 'c'};
    char out[3];
    // Only the first two bytes are copied before the terminator, so the third source byte is never
    // read.
    EXPECT_EQ(CopyBounded(out, unterminated.data(), 3), 2u);
    EXPECT_STREQ(out, "ab");
}

TEST(AppendBounded, AppendsWhatFitsAndReportsTheAppendedCount) {
    char buffer[8] = "hello";
    // Eight bytes hold five characters plus a terminator, so 8 - 1 - 5 = 2 characters of "world"
    // fit.
    EXPECT_EQ(AppendBounded(buffer, "world", 8), 2u);
    EXPECT_STREQ(buffer, "hellowo");
    EXPECT_EQ(AppendBounded(buffer, "!", 8), 0u);  // full
    EXPECT_STREQ(buffer, "hellowo");

    const std::string head = "hello", tail = "world";
    for (size_t size = 1; size <= 12; ++size) {
        std::vector<char> dest(size);
        CopyBounded(dest.data(), head.c_str(), size);
        // Measures how much of head the copy kept, so the expected append count (the room left
        // after it) can be derived for every size.
        const size_t before = std::strlen(dest.data());
        const size_t appended = AppendBounded(dest.data(), tail.c_str(), size);
        // At size 4, before is 3 ("hel") and no room remains, so 0 is appended; at size 12 all
        // five characters fit.
        EXPECT_EQ(appended, std::min(tail.size(), size - 1 - before)) << size;
        EXPECT_EQ(std::string(dest.data()), (head + tail).substr(0, before + appended));
    }
    // A destination with no terminator inside `size` is left alone.
    std::vector<char> unterminated = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(AppendBounded(unterminated.data(), "x", 4), 0u);
    EXPECT_EQ(std::string(unterminated.begin(), unterminated.end()), "abcd");
}

// Text is rejected whole when any character falls outside the accepted set. Accepted text is read
// as a leading number, so "4 2" and "5_000" give their first digits, while "_5" or "--5" give 0.
// int32 clamps to its limits. uint32 wraps negatives whose magnitude fits 32 bits (-7 gives
// 4294967289) and saturates beyond that.
TEST(GuardedNumbers, ParseOnlyNumericLookingText) {
    const struct {
        const char* text;
        int64_t int64;
        int32_t int32;
        uint32_t uint32;
    } cases[] = {
        {"42", 42, 42, 42},
        {"4 2", 4, 4, 4},
        {" 12", 12, 12, 12},
        {"1.5", 1, 1, 1},
        {"-7", -7, -7, 4294967289u},
        {"12ab", 0, 0, 0},  // rejected as a whole, not read up to 'a'
        {"x", 0, 0, 0},
        {"+5", 0, 0, 0},    // '+' is not in the accepted set
        {"", 0, 0, 0},
        {"-", 0, 0, 0},
        {"--5", 0, 0, 0},
        {"_5", 0, 0, 0},
        {"5_000", 5, 5, 5},
        {"\xE9" "1", 0, 0, 0},
        {"2147483647", 2147483647, 2147483647, 2147483647u},
        {"2147483648", 2147483648LL, INT32_MAX, 2147483648u},
        {"-2147483649", -2147483649LL, INT32_MIN, 2147483647u},
        {"4294967296", 4294967296LL, INT32_MAX, UINT32_MAX},
        {"-4294967295", -4294967295LL, INT32_MIN, 1u},
        {"9223372036854775807", INT64_MAX, INT32_MAX, UINT32_MAX},
        {"99999999999999999999999", INT64_MAX, INT32_MAX, UINT32_MAX},
        {"-9223372036854775808", INT64_MIN, INT32_MIN, UINT32_MAX},
        {"-99999999999999999999999", INT64_MIN, INT32_MIN, UINT32_MAX},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseInt64Text(c.text), c.int64) << c.text;
        EXPECT_EQ(ParseIntText(c.text), c.int32) << c.text;
        EXPECT_EQ(ParseUIntText(c.text), c.uint32) << c.text;
    }
    // A null text gives 0 from all three parsers.
    EXPECT_EQ(ParseInt64Text(nullptr), 0);
    EXPECT_EQ(ParseIntText(nullptr), 0);
    EXPECT_EQ(ParseUIntText(nullptr), 0u);
}

// The separator is a backslash only when the directory has backslashes and no '/'; otherwise it is
// '/'. A name starting with a separator, or with a drive letter and colon, is returned unchanged.
// An empty or null directory yields the name alone.
TEST(JoinPath, InsertsTheSeparatorTheDirectoryUses) {
    const struct {
        const char* directory;
        const char* name;
        const char* expected;
    } cases[] = {
        {"C:\\data", "file.txt", "C:\\data\\file.txt"},
        {"C:\\data\\", "file.txt", "C:\\data\\file.txt"},
        {"C:\\data", "D:\\x", "D:\\x"},
        {"", "a.txt", "a.txt"},
        {nullptr, "a.txt", "a.txt"},
        {"/usr/lib", "x.so", "/usr/lib/x.so"},
        {"/usr/lib/", "x.so", "/usr/lib/x.so"},
        {"data", "x", "data/x"},            // no separator yet: '/'
        {"C:\\a/b", "c", "C:\\a/b/c"},      // mixed: '/'
        {"/usr", "/etc/hosts", "/etc/hosts"},
        {"/usr", "\\share", "\\share"},
        {"/usr", "c:", "c:"},
        {"/usr", "", "/usr/"},
        {"/usr", "a", "/usr/a"},            // one-character name: no drive test past its end
    };
    for (const auto& c : cases) {
        // The joined string belongs to the caller and is released with free through the unique_ptr
        // deleter.
        std::unique_ptr<char, decltype(&free)> joined(JoinPath(c.directory, c.name), &free);
        ASSERT_NE(joined, nullptr);
        EXPECT_STREQ(joined.get(), c.expected) << (c.directory ? c.directory : "(null)") << " + " << c.name;
    }
    // A null name gives a null result rather than a string.
    EXPECT_EQ(JoinPath("dir", nullptr), nullptr);
}

}  // namespace
