/*
 * Tests the character-class predicates, MAC address checking and comparison, in-place removal of
 * unsafe characters, and MaskSensitiveText with its checker IsMaskedText. Case tables fix each
 * rule. The masking tests then run every kind against small capacities in exact-size buffers and
 * against digit strings of each length from 1 to 24. The output must pass IsMaskedText and stay
 * the same when masked again.
 */
#include "scrivane/util/validate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace scrivane;

namespace {

using Predicate = bool (*)(const char*);

// Digit text also allows space, '.', '-' and '_', while all-digits allows nothing else. Empty text
// passes these classes but not the MAC check. A host name may end with '.' but may not start with
// '-' or '.', and no label may end with '-'. Bytes above 127 fail every class tested with them.
// MAC text takes six pairs split by ':' or '-' in any mix, twelve bare digits, or three dotted
// groups of four. Null fails every predicate except IsBlankText, which counts it as blank.
TEST(CharacterClass, PredicateTable) {
    const struct {
        const char* name;
        Predicate predicate;
        const char* text;
        bool expected;
    } cases[] = {
        {"digits", IsDigitsText, "12 3.4-5_6", true},
        {"digits", IsDigitsText, "12a", false},
        {"digits", IsDigitsText, "+1", false},
        {"digits", IsDigitsText, "", true},
        {"alldigits", IsAllDigits, "0123456789", true},
        {"alldigits", IsAllDigits, "12 3", false},
        {"alldigits", IsAllDigits, "", true},
        {"alnum", IsAlnumText, "abcXYZ019", true},
        {"alnum", IsAlnumText, "ab_c", false},
        {"alnum", IsAlnumText, "caf\xE9", false},
        {"printable", IsPrintableText, "Hello, World! ~", true},
        {"printable", IsPrintableText, "tab\there", false},
        {"printable", IsPrintableText, "del\x7F", false},
        {"printable", IsPrintableText, "caf\xE9", false},
        {"printable", IsPrintableText, "", true},
        {"safename", IsSafeNameText, "a+b-c.d@e/f\\g_h9", true},
        {"safename", IsSafeNameText, "a b", false},
        {"safename", IsSafeNameText, "a,b", false},
        {"safename", IsSafeNameText, "\xC3\xA9", false},
        {"host", IsHostNameText, "a-b.c", true},
        {"host", IsHostNameText, "", true},
        {"host", IsHostNameText, "www.example.com.", true},
        {"host", IsHostNameText, "a-.b", false},
        {"host", IsHostNameText, "-a", false},
        {"host", IsHostNameText, ".a", false},
        {"host", IsHostNameText, "a-", false},
        {"host", IsHostNameText, "a_b", false},
        {"host", IsHostNameText, "h\xF6st", false},
        {"blank", IsBlankText, " \t\r\n", true},
        {"blank", IsBlankText, "", true},
        {"blank", IsBlankText, nullptr, true},
        {"blank", IsBlankText, " x ", false},
        {"blank", IsBlankText, "\xA0", false},
        {"mac", IsMacAddressText, "00-1a:2B-3c:4D-5e", true},
        {"mac", IsMacAddressText, "00:1A:2B:3C:4D:5E", true},
        {"mac", IsMacAddressText, "001a2b3c4d5e", true},
        {"mac", IsMacAddressText, "001a.2b3c.4d5e", true},
        {"mac", IsMacAddressText, "001a2b3c4d5", false},
        {"mac", IsMacAddressText, "00:1a:2b:3c:4d:5g", false},
        {"mac", IsMacAddressText, "00.1a.2b.3c.4d.5e", false},
        {"mac", IsMacAddressText, "001a:2b3c:4d5e", false},
        {"mac", IsMacAddressText, "001:a2b:3c4:d5e:", false},
        {"mac", IsMacAddressText, "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.predicate(c.text), c.expected) << c.name << " \"" << (c.text ? c.text : "(null)") << "\"";
    for (Predicate p : {IsDigitsText, IsAllDigits, IsAlnumText, IsPrintableText, IsSafeNameText,
                        IsHostNameText, IsMacAddressText})
        EXPECT_FALSE(p(nullptr));
}

// Compares the twelve hex digits without case across the colon, dash, dotted and bare forms,
// checking both argument orders. Text that is not exactly twelve hex digits never matches, even
// itself, and neither does null.
TEST(SameMacAddress, ComparesTwelveDigitsAcrossForms) {
    const struct {
        const char* a;
        const char* b;
        bool expected;
    } cases[] = {
        {"00:1A:2b:3C:4d:5E", "001a.2b3c.4d5e", true},
        {"00-1a-2b-3c-4d-5e", "001A2B3C4D5E", true},
        {"00:1A:2b:3C:4d:5E", "00:1A:2b:3C:4d:5F", false},
        {"001a2b3c4d5", "001a2b3c4d5", false},      // eleven digits
        {"001a2b3c4d5e", "001a2b3c4d5eff", false},  // more digits in one
        {"001a2b3c4d5e77", "001a2b3c4d5e77", false},
        {"00::1a2b3c4d5e", "001a2b3c4d5e", false},  // only one separator is skipped
        {"gg1a2b3c4d5e", "gg1a2b3c4d5e", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SameMacAddress(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(SameMacAddress(c.b, c.a), c.expected) << c.b << " vs " << c.a;
    }
    EXPECT_FALSE(SameMacAddress(nullptr, "001a2b3c4d5e"));
    EXPECT_FALSE(SameMacAddress("001a2b3c4d5e", nullptr));
}

// Keeps letters, digits, space and - . _ / + , @ and removes everything else, including tabs, line
// breaks and bytes above 127. Returns the new length, or 0 for null.
TEST(KeepSafeCharacters, RemovesEverythingElseInPlace) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"Jo Smith <jo@x.org>; DROP", "Jo Smith jo@x.org DROP"},
        {"a-b.c_d/e+f,g", "a-b.c_d/e+f,g"},
        {"tab\there\r\n", "tabhere"},
        {"caf\xE9!", "caf"},
        {"", ""},
    };
    for (const auto& c : cases) {
        // A writable copy, terminator included, because the function edits in place.
        std::vector<char> text(c.text, c.text + std::strlen(c.text) + 1);
        EXPECT_EQ(KeepSafeCharacters(text.data()), std::strlen(c.expected));
        EXPECT_STREQ(text.data(), c.expected);
    }
    EXPECT_EQ(KeepSafeCharacters(nullptr), 0u);
}

// Fills the output with 'x' so the result must bring its own terminator, and requires a 0 return.
std::string Mask(const char* source, int kind, size_t capacity = 64) {
    std::vector<char> output(capacity, 'x');
    EXPECT_EQ(MaskSensitiveText(source, kind, output.data(), capacity), 0);
    return output.data();
}

// Trims spaces, CR and LF, then hides by kind. Kind 2 keeps the last four. Kind 3 keeps the first
// six and last four from 11 characters on, and only the last four below that. Kinds 1 and 4 always
// give eight '#' or '*'. Four characters or fewer become eight '#' under kinds 2 and 3. For
// example "12345678901" under kind 3 shows "123456" and "8901" and hides only one character. Other
// kinds only trim, and blank text is left untouched.
TEST(MaskSensitiveText, MasksByKindAndTrimmedLength) {
    const struct {
        const char* source;
        int kind;
        const char* expected;
    } cases[] = {
        {"1234567890123456", 2, "############3456"},
        {"1234567890123456", 3, "123456######3456"},
        {"1234567890123456", 1, "########"},
        {"1234567890123456", 4, "********"},
        {"1234", 3, "########"},
        {"1234", 2, "########"},
        {"123456789", 3, "#####6789"},   // 5..10 characters: last four kept
        {"12345678901", 3, "123456#8901"},
        {"hunter2", 4, "********"},
        {"1234567890123456\n", 2, "############3456"},
        {"  12345  ", 2, "#2345"},
        {"\t12345", 2, "##2345"},         // tabs are not trimmed
        {"   ", 2, "   "},                // blank stays as it is
        {"", 2, ""},
        {"  1234567 ", 0, "1234567"},     // no masking kind: only trimmed
        {"1234567", 9, "1234567"},
    };
    for (const auto& c : cases) EXPECT_EQ(Mask(c.source, c.kind), c.expected) << c.source << " kind " << c.kind;
    EXPECT_EQ(Mask(nullptr, 2), "");
    char output[4] = "abc";
    // A zero capacity or null output returns -1, and the zero-capacity call leaves the buffer
    // untouched.
    EXPECT_EQ(MaskSensitiveText("1", 1, output, 0), -1);
    EXPECT_STREQ(output, "abc");
    EXPECT_EQ(MaskSensitiveText("1", 1, nullptr, 8), -1);
}

// Source and output may share a buffer. With capacity 6, "123456789" is first cut to "12345", and
// kind 2 then hides one character.
TEST(MaskSensitiveText, WorksInPlace) {
    char text[] = " 1234567890123456\r\n";
    EXPECT_EQ(MaskSensitiveText(text, 3, text, sizeof text), 0);
    EXPECT_STREQ(text, "123456######3456");
    // In place with a capacity shorter than the text: cut to capacity - 1 first.
    char longer[] = "123456789";
    EXPECT_EQ(MaskSensitiveText(longer, 2, longer, 6), 0);
    EXPECT_STREQ(longer, "#2345");
}

// For each source, kind and capacity up to two past the source length, the result must fit the
// buffer. Unless the part that fit is blank, IsMaskedText must also accept it.
TEST(MaskSensitiveText, EveryCapacityStaysInsideAndLooksMasked) {
    const char* sources[] = {"4111111111111111", " 123456789012 \n", "12345678901", "1234567", "12", "x"};
    for (const char* source : sources) {
        for (int kind = 1; kind <= 4; ++kind) {
            for (size_t capacity = 1; capacity <= std::strlen(source) + 2; ++capacity) {
                std::vector<char> output(capacity);  // exact size for ASan
                ASSERT_EQ(MaskSensitiveText(source, kind, output.data(), capacity), 0);
                const size_t length = std::strlen(output.data());
                ASSERT_LT(length, capacity);
                // A copy cut down to white space stays as it is, unmasked.
                const std::string copied = std::string(source).substr(0, capacity - 1);
                if (!IsBlankText(copied.c_str())) {
                    EXPECT_TRUE(IsMaskedText(output.data(), kind))
                        << source << " kind " << kind << " capacity " << capacity << " -> " << output.data();
                }
            }
        }
    }
}

// Trims in place first, then checks the pattern for the kind. Kind 2 allows at most the last four
// characters to show and the rest must be '#'. Kind 3 checks the positions the masker hides for
// that length. Kind 1 takes '#' mixed with white space, and kind 4 takes only '*'. Empty or blank
// text and kinds outside 1..4 are never masked.
TEST(IsMaskedText, RecognisesMaskedText) {
    const struct {
        const char* text;
        int kind;
        bool expected;
    } cases[] = {
        {"############3456", 2, true},
        {"123456######3456", 3, true},
        {"1234", 2, false},
        {"####", 2, true},
        {"###########3456", 2, true},
        {"##########23456", 2, false},
        {"123456#8901", 3, true},   // the masker hides one character at length 11
        {"1234567890123456", 3, false},
        {"123456####123456", 3, true},  // positions 6..9 hidden
        {"#####6789", 3, true},
        {"########", 1, true},
        {" ## ##\t", 1, true},
        {"********", 4, true},
        {"########", 4, false},
        {"****", 1, false},
        {"   ", 1, false},
        {"", 2, false},
        {"########", 0, false},
        {"########", 5, false},
        {"\xA3###3456", 2, false},
    };
    for (const auto& c : cases) {
        std::vector<char> text(c.text, c.text + std::strlen(c.text) + 1);
        EXPECT_EQ(IsMaskedText(text.data(), c.kind), c.expected) << c.text << " kind " << c.kind;
    }
    EXPECT_FALSE(IsMaskedText(nullptr, 1));
    char padded[] = "  ########3456\n";
    EXPECT_TRUE(IsMaskedText(padded, 2));
    EXPECT_STREQ(padded, "########3456");  // trimmed in place
    char blank[] = " \r\n";
    EXPECT_FALSE(IsMaskedText(blank, 2));
    EXPECT_STREQ(blank, "");  // trimmed even when the answer is no
}

// Digit strings of each length from 1 to 24 under each kind must change when masked, pass
// IsMaskedText, and stay the same when masked again.
TEST(MaskSensitiveText, MaskedNumbersOfEveryLengthAreRecognised) {
    std::mt19937 random(3);
    for (size_t length = 1; length <= 24; ++length) {
        std::string number;
        // The fixed seed repeats the same digits each run, and % 10 keeps each one in '0'..'9'.
        for (size_t i = 0; i < length; ++i) number += static_cast<char>('0' + random() % 10);
        for (int kind = 1; kind <= 4; ++kind) {
            std::string masked = Mask(number.c_str(), kind);
            EXPECT_NE(masked, number);
            EXPECT_TRUE(IsMaskedText(&masked[0], kind)) << number << " kind " << kind << " -> " << masked;
            // Masking again changes nothing.
            EXPECT_EQ(Mask(masked.c_str(), kind), masked);
        }
    }
}

}  // namespace
