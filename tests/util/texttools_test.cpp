/*
 * Tests in-place character edits and trimming, enclosure stripping, case-blind search, suffix
 * checks, bounded appends, and cutting a bracketed section out of configuration text. Most are
 * case tables. The search is also compared with a naive scan over random mixed-case texts, and the
 * append test tries every capacity in an exact-size buffer. Section bodies are new allocations
 * that the section helper frees after copying.
 */
#include "scrivane/util/texttools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

using namespace scrivane;

namespace {

// Flags a failure when ConfigSection returns null and then returns "(null)", which no expected
// body equals.
std::string section(const char* text, const char* name) {
    char* body = ConfigSection(text, name);
    EXPECT_NE(body, nullptr);
    std::string out = body != nullptr ? body : "(null)";
    free(body);
    return out;
}

// Folds only ASCII lowercase letters, matching the library's rule that bytes above 127 are not
// folded.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// The obvious quadratic search, as an oracle.
long naiveFind(const std::string& text, const std::string& pattern) {
    // Tries each start whose pattern would fit and returns the first where all bytes match under
    // upper, or -1.
    for (size_t i = 0; i + pattern.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < pattern.size() && upper(text[i + k]) == upper(pattern[k])) ++k;
        if (k == pattern.size()) return static_cast<long>(i);
    }
    return -1;
}

}  // namespace

// RemoveChar returns the new length: "a-b--c-" loses four dashes and keeps 3. Removing '\0' leaves
// the text and returns its length, and null gives 0. TrimText strips spaces, CR and LF from both
// ends.
TEST(InPlaceEdits, RemoveReplaceAndTrim) {
    char a[] = "a-b--c-";
    EXPECT_EQ(RemoveChar(a, '-'), 3u);
    EXPECT_STREQ(a, "abc");
    char b[] = "abc";
    EXPECT_EQ(RemoveChar(b, '\0'), 3u);
    EXPECT_EQ(RemoveChar(nullptr, 'x'), 0u);

    char c[] = "a.b.c";
    EXPECT_STREQ(ReplaceChar(c, '.', '/'), "a/b/c");
    char d[] = "\xE9x\xE9";
    EXPECT_STREQ(ReplaceChar(d, '\xE9', 'e'), "exe");
    EXPECT_EQ(ReplaceChar(nullptr, 'a', 'b'), nullptr);

    struct Case {
        const char* text;
        const char* expected;
    } trims[] = {
        {"   ", ""},
        {"", ""},
        {"\tx ", "\tx"},  // tabs are not trimmed
        {" \r\n a b \r\n", "a b"},
        {"x", "x"},
        {"\n\n\xE9", "\xE9"},
    };
    for (const Case& t : trims) {
        std::string buffer = t.text;
        // &buffer[0] passes the string's own writable storage, which TrimText edits.
        EXPECT_STREQ(TrimText(&buffer[0]), t.expected) << '"' << t.text << '"';
    }
    EXPECT_EQ(TrimText(nullptr), nullptr);
}

// The quote must be both the first and the last non-white character. Then the text between is
// returned; otherwise the original pointer comes back with the buffer unchanged. A lone quote
// counts as both ends, so " \"  " returns what follows it.
TEST(StripEnclosing, CutsMatchingEnclosureOnly) {
    struct Case {
        const char* text;
        char c;
        const char* result;  // what the returned pointer reads
        bool unchanged;      // the text itself comes back, untouched
    } cases[] = {
        {"  \"abc\"  ", '"', "abc", false},
        {"'a b'", '\'', "a b", false},
        {"\"abc", '"', "\"abc", true},    // last non-white is not the quote
        {"\"a\" b", '"', "\"a\" b", true},
        {"x\"a\"", '"', "x\"a\"", true},  // does not start with the quote
        {" \"  ", '"', "  ", false},      // nothing after the opening quote
        {"\"\"", '"', "", false},
        {"", '"', "", true},
    };
    for (const Case& c : cases) {
        std::string buffer = c.text;
        char* result = StripEnclosing(&buffer[0], c.c);
        EXPECT_STREQ(result, c.result) << c.text;
        if (c.unchanged) {
            EXPECT_EQ(result, &buffer[0]);
            EXPECT_STREQ(buffer.c_str(), c.text);
        }
    }
    EXPECT_EQ(StripEnclosing(nullptr, '"'), nullptr);
}

// Returns a pointer into the text at the first match. In "xaaab", "AAB" fails at offset 1 and
// matches at 2. An empty pattern matches at the start, and a null text or pattern gives null. The
// N form takes explicit lengths, so it searches past an embedded NUL.
TEST(FindTextNoCase, FindsFirstMatchIgnoringCase) {
    const char* text = "xaaab";
    EXPECT_EQ(FindTextNoCase(text, "AAB"), text + 2);
    EXPECT_EQ(FindTextNoCase(text, ""), text);
    EXPECT_EQ(FindTextNoCase(text, "aaaa"), nullptr);
    EXPECT_EQ(FindTextNoCase(text, "xaaabb"), nullptr);
    EXPECT_EQ(FindTextNoCase("", "a"), nullptr);
    EXPECT_EQ(FindTextNoCase(static_cast<const char*>(nullptr), "a"), nullptr);
    EXPECT_EQ(FindTextNoCase(text, nullptr), nullptr);
    const char* high = "a\xC9\xE9";
    EXPECT_EQ(FindTextNoCase(high, "\xE9"), high + 2);  // bytes above 127 are not folded
    const char withNul[] = {'a', '\0', 'B', 'c'};
    EXPECT_EQ(FindTextNoCaseN(withNul, 4, "bC", 2), withNul + 2);
}

// Texts of up to 400 bytes and patterns of up to 200 come from two letters in both cases, which
// makes partial matches common. The returned offset must equal the naive one, including -1 for no
// match.
TEST(FindTextNoCase, LongPatternsAgreeWithPlainSearch) {
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> pick(0, 3);
    const char letters[] = "aAbB";
    for (int round = 0; round < 2000; ++round) {
        std::string text(1 + rng() % 400, 'a');
        for (char& c : text) c = letters[pick(rng)];
        std::string pattern(1 + rng() % 200, 'a');
        for (char& c : pattern) c = letters[pick(rng)];
        if (rng() % 2 && pattern.size() < text.size()) {  // plant a match half the time
            // Choosing the start in 0..text.size() - pattern.size() keeps the planted copy inside
            // the text.
            const size_t at = rng() % (text.size() - pattern.size() + 1);
            text.replace(at, pattern.size(), pattern);
        }
        const char* found = FindTextNoCase(text.c_str(), pattern.c_str());
        const long expected = naiveFind(text, pattern);
        ASSERT_EQ(found == nullptr ? -1 : found - text.c_str(), expected) << text << " / " << pattern;
    }
}

// A suffix longer than the text never matches and an empty one always does. Bytes above 127 are
// compared without folding, and a null text or suffix gives false.
TEST(EndsWith, ExactAndCaseBlind) {
    struct Case {
        const char* text;
        const char* suffix;
        bool exact;
        bool noCase;
    } cases[] = {
        {"file.SQL", ".SQL", true, true},
        {"file.SQL", ".sql", false, true},
        {"sql", "file.sql", false, false},
        {"abc", "", true, true},
        {"", "", true, true},
        {"x\xC9", "\xE9", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EndsWith(c.text, c.suffix), c.exact) << c.text << " " << c.suffix;
        EXPECT_EQ(EndsWithNoCase(c.text, c.suffix), c.noCase) << c.text << " " << c.suffix;
    }
    EXPECT_FALSE(EndsWith(nullptr, ""));
    EXPECT_FALSE(EndsWithNoCase("a", nullptr));
}

// An append of n bytes at position p must succeed exactly when p + n < capacity, leaving a byte
// for the terminator. A failed append must leave the buffer and position as they were.
TEST(AppendBytes, AppendsOnlyWhatFitsWithItsTerminator) {
    const std::string pieces[] = {"abc", "", "de", "fghij"};
    const size_t need = 3 + 0 + 2 + 5 + 1;
    // Every capacity up to the full need, in an exact-size buffer: appends
    // succeed while they fit, the first that does not fails and changes nothing.
    for (size_t capacity = 1; capacity <= need; ++capacity) {
        std::unique_ptr<char[]> buffer(new char[capacity]);
        buffer[0] = '\0';
        size_t position = 0;
        std::string expected;
        for (const std::string& piece : pieces) {
            // For capacity 4, "abc" fits (0 + 3 < 4) and "" fits, but "de" does not (3 + 2 = 5)
            // and neither does "fghij".
            const bool fits = position + piece.size() < capacity;
            const int rc = AppendText(buffer.get(), capacity, piece.c_str(), &position);
            ASSERT_EQ(rc, fits ? 0 : -1) << capacity;
            if (fits) expected += piece;
            ASSERT_EQ(position, expected.size());
            ASSERT_STREQ(buffer.get(), expected.c_str());
        }
    }
    char buffer[8] = "";
    size_t position = 0;
    // Exact byte counts are copied, so the embedded NUL is kept, position advances by 3, and a
    // terminator follows at byte 3.
    EXPECT_EQ(AppendBytes(buffer, sizeof buffer, "a\0b", 3, &position), 0);
    EXPECT_EQ(position, 3u);
    EXPECT_EQ(memcmp(buffer, "a\0b", 4), 0);
    position = 100;  // beyond the capacity: refused, not wrapped around
    EXPECT_EQ(AppendBytes(buffer, sizeof buffer, "x", 1, &position), -1);
    position = 0;
    // A null source fails unless zero bytes are asked for, and a length of SIZE_MAX is refused.
    // AppendText takes null text as empty but needs a position pointer.
    EXPECT_EQ(AppendBytes(buffer, sizeof buffer, nullptr, 1, &position), -1);
    EXPECT_EQ(AppendBytes(buffer, sizeof buffer, nullptr, 0, &position), 0);
    EXPECT_EQ(AppendBytes(buffer, sizeof buffer, "x", static_cast<size_t>(-1), &position), -1);
    EXPECT_EQ(AppendText(buffer, sizeof buffer, nullptr, &position), 0);
    EXPECT_EQ(AppendText(buffer, sizeof buffer, "x", nullptr), -1);
}

// A header counts only at a line start and only if ']' comes before any line break. The body runs
// from after the ']' to the next valid header or the end, and line breaks right after the ']' are
// skipped. Text with no header is returned whole, while a missing section gives "". The first
// section of a repeated name wins. A null name looks for "[]".
TEST(ConfigSection, CutsTheBodyOfTheNamedSection) {
    const char* ini = "[Main]\nx=1\n[DB]\ny=2\n";
    struct Case {
        const char* text;
        const char* name;
        const char* expected;
    } cases[] = {
        {ini, "DB", "y=2\n"},
        {ini, "Main", "x=1\n"},
        {ini, "db", ""},  // letter case matters
        {ini, "other", ""},
        {ini, nullptr, ""},
        {"x=1\ny=2", "DB", "x=1\ny=2"},  // no header: the whole text
        {"", "DB", ""},
        {"[]\nempty\n[A]\na", nullptr, "empty\n"},
        {"[]\nempty\n[A]\na", "A", "a"},
        {"[]\nempty\n[A]\na", "B", ""},  // [] matches only the empty name
        {"[A] tail\r\nv\r\n[B]", "A", " tail\r\nv\r\n"},
        {"[A]\r\n\r\nv", "A", "v"},  // line breaks right after ']' are skipped
        {"[A\n]\nv", "A", "[A\n]\nv"},  // a line break cancels the header
        {"x[A]\nv", "A", "x[A]\nv"},     // not at a line start
        {"[A]\n[B]\nb", "A", ""},
        {"[A]\nv\n[not closed\n[B]", "A", "v\n[not closed\n"},
        {"[A]", "A", ""},
        {"[A]\nfirst\n[A]\nsecond", "A", "first\n"},
        {"[\xE9]\nv", "\xE9", "v"},
        {"[A", "A", "[A"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(section(c.text, c.name), c.expected) << '"' << c.text << "\" / " << (c.name ? c.name : "(null)");
    }
    // Null text gives null rather than an empty body.
    EXPECT_EQ(ConfigSection(nullptr, "A"), nullptr);
}
