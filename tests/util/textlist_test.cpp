/*
 * Tests the text-list splitter with its count and free helpers, and three copiers that double
 * quotes or escape quotes and tags. Most tests are case tables. The in-place escapers are also run
 * on random texts at every buffer size and compared with the quadratic reference forms defined
 * here. Those reference forms grow the text with one memmove per insertion. Lists from SplitText
 * are read through listOf and released with FreeTextList, while texts from DupDoublingQuotes are
 * released with free.
 */
#include "scrivane/util/textlist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace scrivane;

namespace {

// Reads only as many entries as TextListCount reports, so the null entry after the last field is
// never touched here; callers check that terminator separately.
std::vector<std::string> listOf(char** list) {
    std::vector<std::string> out;
    for (int i = 0; i < TextListCount(list); ++i) out.emplace_back(list[i]);
    return out;
}

// The left-to-right rules as first stated: the tail moves right at every
// insertion. Quadratic, but an independent oracle for the two-pass forms.
void referenceDoubleQuotes(char* buffer, size_t size) {
    // The loop condition rereads the buffer, so characters shifted by memmove are seen at their
    // new places; the extra ++i after a shift steps over the inserted copy so the same quote is
    // not doubled again.
    for (size_t i = 0; buffer[i] != '\0'; ++i) {
        if (buffer[i] != '\'') continue;
        // The length is taken afresh at each quote because earlier doublings grew the text. For
        // example "it's" (length 4) in size 6 gives 4 < 5 and becomes "it''s", but in size 5 the
        // test 4 < 4 fails and the quote becomes a space.
        size_t length = strlen(buffer);
        if (length < size - 1) {
            // Moves the tail from the quote on, terminator included (length - i + 1 bytes), one
            // place right, so the quote stands at both i and i + 1.
            memmove(buffer + i + 1, buffer + i, length - i + 1);
            ++i;
        } else {
            buffer[i] = ' ';
        }
    }
}

// Reference for EscapeQuotesAndTagsInPlace: a quote or backslash gains a leading backslash (growth
// 1), '<' and '>' become four-byte entities (growth 3), and a character whose growth no longer
// fits is blanked while later smaller growths may still fit.
void referenceEscape(char* buffer, size_t size) {
    for (size_t i = 0; buffer[i] != '\0'; ++i) {
        const char c = buffer[i];
        const char* insert = c == '\'' || c == '\\' ? "\\" : c == '<' ? "&lt" : c == '>' ? "&gt" : nullptr;
        if (insert == nullptr) continue;
        const size_t growth = strlen(insert);
        const size_t length = strlen(buffer);
        // The grown text plus terminator must fit in size: "a<b" needs 3 + 3 + 1 = 7 bytes, so in
        // size 6 the '<' is blanked.
        if (length + growth > size - 1) {
            buffer[i] = ' ';
            continue;
        }
        memmove(buffer + i + growth, buffer + i, length - i + 1);
        if (c == '<' || c == '>') {
            // After the move the original '<' or '>' sits at i + 3, so the three entity letters
            // are copied to i and the ';' overwrites that original character.
            memcpy(buffer + i, insert, 3);
            buffer[i + 3] = ';';
        } else {
            // Here the original character sits at i + 1 after the move, so only the escaping
            // backslash is written.
            buffer[i] = '\\';
        }
        // Leaves i on the escaped character, which the loop's ++i then steps past, so it is not
        // escaped twice.
        i += growth;
    }
}

// Random texts rich in the characters the escapers care about.
std::string randomText(std::mt19937& rng, size_t maxLength) {
    // The last slot of pool is its terminator, so pick stops at sizeof pool - 2. The high byte
    // covers characters above 127.
    static const char pool[] = "ab'\\<>\"& \xE9";
    std::uniform_int_distribution<size_t> len(0, maxLength);
    std::uniform_int_distribution<size_t> pick(0, sizeof pool - 2);
    std::string s(len(rng), 'x');
    for (char& c : s) c = pool[pick(rng)];
    return s;
}

using InPlace = char* (*)(char*, size_t);

// Runs `fn` in a heap buffer of exactly `size` bytes (so ASan sees any write
// past it) and returns the result text.
std::string runInPlace(InPlace fn, const std::string& text, size_t size) {
    // Only text.size() + 1 bytes are copied, so size must be at least that. The expectation also
    // requires the function to return the buffer it was given.
    std::unique_ptr<char[]> buffer(new char[size]);
    memcpy(buffer.get(), text.c_str(), text.size() + 1);
    EXPECT_EQ(fn(buffer.get(), size), buffer.get());
    return std::string(buffer.get());
}

// Same as runInPlace but for the void reference forms, in a vector of exactly size bytes.
std::string runReference(void (*fn)(char*, size_t), const std::string& text, size_t size) {
    std::vector<char> buffer(size);
    memcpy(buffer.data(), text.c_str(), text.size() + 1);
    fn(buffer.data(), size);
    return std::string(buffer.data());
}

}  // namespace

// The table fixes the rules. A final separator ends a field without opening another, so "," gives
// one empty field. A space separator collapses runs and drops leading and trailing fields. An
// empty or null separator leaves the text whole. Each list must also hold a null right after its
// last field.
TEST(SplitText, FieldsFollowTheSeparatorRules) {
    struct Case {
        const char* separator;
        const char* text;
        std::vector<std::string> expected;
    } cases[] = {
        {",", "a,,b", {"a", "", "b"}},
        {",", "a,", {"a"}},
        {",", ",", {""}},
        {",", ",a", {"", "a"}},
        {",", ",,", {"", ""}},
        {",", "abc", {"abc"}},
        {" ", "two  words", {"two", "words"}},
        {" ", "  lead and trail  ", {"lead", "and", "trail"}},
        {" ", "   ", {}},
        {",;", "a;b,c", {"a;b", "c"}},  // only the first character separates
        {"\xE9", "x\xE9y\xE9\xE9", {"x", "y", ""}},
        {"", "a,b", {"a,b"}},
        {nullptr, "a b", {"a b"}},
    };
    for (const Case& c : cases) {
        char** list = SplitText(c.separator, c.text);
        ASSERT_NE(list, nullptr) << c.text;
        EXPECT_EQ(listOf(list), c.expected) << '"' << c.text << '"';
        EXPECT_EQ(list[c.expected.size()], nullptr);
        FreeTextList(list);
    }
}

// Null or empty text gives no list at all rather than an empty one, and the count and free helpers
// accept null.
TEST(SplitText, NullOrEmptyTextGivesNull) {
    EXPECT_EQ(SplitText(",", nullptr), nullptr);
    EXPECT_EQ(SplitText(",", ""), nullptr);
    EXPECT_EQ(TextListCount(nullptr), 0);
    FreeTextList(nullptr);
}

// Each ';' closes one empty field and the last opens none, so 100000 separators give 100000
// entries; this also exercises a long list.
TEST(SplitText, LongTextOfSeparatorsOnly) {
    std::string text(100000, ';');
    char** list = SplitText(";", text.c_str());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(TextListCount(list), 100000);  // one empty field before each separator
    FreeTextList(list);
}

// Each case runs in a heap buffer of exactly the given size, which counts the terminator. The
// final check requires a null buffer to come back as null.
TEST(DoubleQuotesInPlace, DoublesWhileThereIsRoomThenBlanks) {
    struct Case {
        const char* text;
        size_t size;
        const char* expected;
    } cases[] = {
        {"it's", 6, "it''s"},
        {"it's", 5, "it s"},
        {"''", 5, "''''"},
        {"''", 4, "'' "},  // the second quote finds the text at size - 1
        {"'", 1 + 1, " "},
        {"", 1, ""},
        {"no quotes", 10, "no quotes"},
        {"\xE9'\xE9", 8, "\xE9''\xE9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runInPlace(DoubleQuotesInPlace, c.text, c.size), c.expected) << c.text << " " << c.size;
    }
    EXPECT_EQ(DoubleQuotesInPlace(nullptr, 10), nullptr);
}

// An entity needs three more bytes and a backslash one. So "<'" in size 4 blanks the '<' (2 + 3 +
// 1 > 4) yet escapes the quote (2 + 1 + 1 = 4). Existing entities and double quotes are left
// alone.
TEST(EscapeQuotesAndTagsInPlace, EscapesWhileThereIsRoom) {
    struct Case {
        const char* text;
        size_t size;
        const char* expected;
    } cases[] = {
        {"a<b", 64, "a&lt;b"},
        {"O'Neil", 64, "O\\'Neil"},
        {"a\\b", 64, "a\\\\b"},
        {"<x>", 64, "&lt;x&gt;"},
        {"\"&amp;\"", 64, "\"&amp;\""},
        {"a<b", 6, "a b"},      // needs 7 bytes
        {"<'", 4, " \\'"},      // '<' does not fit, the smaller growth after it does
        {"''", 5, "\\'\\'"},
        {"''", 4, "\\' "},
        {"''", 3, "  "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runInPlace(EscapeQuotesAndTagsInPlace, c.text, c.size), c.expected) << c.text << " " << c.size;
    }
    EXPECT_EQ(EscapeQuotesAndTagsInPlace(nullptr, 10), nullptr);
}

// Every size from the bare text to beyond the full need, in exact-size
// buffers, against the tail-moving rules.
TEST(InPlaceEscapers, MatchTheTailMovingRulesAtEverySize) {
    // The fixed seed gives the same texts on every run. fullNeed allows four bytes per character
    // plus the terminator, the most the escapers can need, so sizes run from the bare text to one
    // past that.
    std::mt19937 rng(12345);
    for (int round = 0; round < 300; ++round) {
        const std::string text = randomText(rng, 40);
        const size_t fullNeed = text.size() * 4 + 1;
        for (size_t size = text.size() + 1; size <= fullNeed + 1; ++size) {
            ASSERT_EQ(runInPlace(DoubleQuotesInPlace, text, size),
                      runReference(referenceDoubleQuotes, text, size))
                << text << " " << size;
            ASSERT_EQ(runInPlace(EscapeQuotesAndTagsInPlace, text, size),
                      runReference(referenceEscape, text, size))
                << text << " " << size;
        }
    }
}

// The destination is filled with 'Z' first so a missing terminator would show. limit caps the
// source characters read: 3 reads "ab'" into "ab''", and 0 gives an empty string. A quote pair
// that would leave no room for the terminator is dropped whole: "'" in size 2 gives "". A null
// source gives an empty string.
TEST(CopyDoublingQuotes, EndsBeforeAPairThatDoesNotFit) {
    struct Case {
        const char* source;
        size_t limit;
        size_t size;
        const char* expected;
    } cases[] = {
        {"ab'c", 100, 4, "ab"},
        {"ab'c", 100, 5, "ab''"},
        {"ab'c", 100, 6, "ab''c"},
        {"ab'c", 3, 10, "ab''"},
        {"ab'c", 0, 10, ""},
        {"abc", 100, 1, ""},
        {"'", 100, 2, ""},
        {"", 100, 3, ""},
        {nullptr, 100, 3, ""},
    };
    for (const Case& c : cases) {
        std::unique_ptr<char[]> destination(new char[c.size]);
        memset(destination.get(), 'Z', c.size);
        CopyDoublingQuotesN(c.source, c.limit, destination.get(), c.size);
        EXPECT_STREQ(destination.get(), c.expected) << (c.source ? c.source : "(null)") << " " << c.size;
    }
    char small[4];
    CopyDoublingQuotes("ab'c", small, sizeof small);
    EXPECT_STREQ(small, "ab");
    char untouched = 'Z';
    // With size 0 not even a terminator may be written, so the byte must stay 'Z'.
    CopyDoublingQuotes("abc", &untouched, 0);
    EXPECT_EQ(untouched, 'Z');
}

// Takes DupDoublingQuotes as the full result. Each bounded copy must then be a prefix of it that
// fits the buffer.
TEST(CopyDoublingQuotes, IsAPrefixOfTheFullCopyAtEverySize) {
    std::mt19937 rng(777);
    for (int round = 0; round < 200; ++round) {
        const std::string text = randomText(rng, 30);
        char* full = nullptr;
        const int quotes = DupDoublingQuotes(text.c_str(), &full);
        ASSERT_GE(quotes, 0);
        const std::string whole(full);
        free(full);
        for (size_t size = 1; size <= whole.size() + 2; ++size) {
            std::unique_ptr<char[]> destination(new char[size]);
            CopyDoublingQuotes(text.c_str(), destination.get(), size);
            const std::string got(destination.get());
            ASSERT_LE(got.size(), size - 1);
            ASSERT_EQ(whole.compare(0, got.size(), got), 0) << text << " " << size;
            // It stops only where the next piece would not fit, and never
            // between the two quotes of a pair.
            size_t quotesInGot = 0;
            for (char c : got) quotesInGot += (c == '\'');
            ASSERT_EQ(quotesInGot % 2, 0u);
            if (got.size() < whole.size()) {
                // The next piece is two bytes for a quote pair and one otherwise; got.size() +
                // next >= size means writing it would leave no byte for the terminator.
                const size_t next = whole[got.size()] == '\'' ? 2 : 1;
                ASSERT_GE(got.size() + next, size) << text << " " << size;
            }
        }
    }
}

// Returns the number of quotes doubled and a new text for the caller to free.
TEST(DupDoublingQuotes, ReturnsCountAndNewText) {
    struct Case {
        const char* source;
        int count;
        const char* expected;
    } cases[] = {
        {"''", 2, "''''"},
        {"", 0, ""},
        {"it's Bob's", 2, "it''s Bob''s"},
        {"\xE9'", 1, "\xE9''"},
    };
    for (const Case& c : cases) {
        char* out = nullptr;
        EXPECT_EQ(DupDoublingQuotes(c.source, &out), c.count);
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out, c.expected);
        free(out);
    }
    // The output starts as a non-null marker to prove a null source still writes null to it.
    char* out = reinterpret_cast<char*>(1);
    EXPECT_EQ(DupDoublingQuotes(nullptr, &out), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(DupDoublingQuotes("x", nullptr), -1);

    // 200000 quotes check the count and a 400000-byte result.
    const std::string many(200000, '\'');
    ASSERT_EQ(DupDoublingQuotes(many.c_str(), &out), 200000);
    EXPECT_EQ(strlen(out), 400000u);
    free(out);
}
