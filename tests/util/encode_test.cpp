/*
 * Exercises the text encoders and decoders: HTML escaping and unescaping, hex conversion and a
 * separated-hex decoder, form URL encoding, unsigned-to-hex formatting, and a byte stuffing scheme
 * that keeps NUL out of its output. Fixed cases pin exact outputs and edge inputs such as null,
 * empty and cut-off text. Seeded random rounds check that each encoder and its decoder undo one
 * another. Heap results are held by Owned so they are released with free. Inputs that a function
 * rewrites in place are copied by Buffer into exact-size vectors, so any read or write past the
 * end leaves the allocation.
 */
#include "scrivane/util/encode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace scrivane;

namespace {

using Owned = std::unique_ptr<char, decltype(&free)>;
// Takes ownership of a returned heap string and releases it with free; a null result stays null,
// so it can still be compared with nullptr.
Owned Own(char* text) { return Owned(text, &free); }

std::vector<char> Buffer(const std::string& text) {
    // Copies size()+1 bytes, the characters and the terminator, so the vector is exactly as long
    // as the C string.
    return std::vector<char>(text.c_str(), text.c_str() + text.size() + 1);
}

std::string RandomBytes(std::mt19937& random, size_t length, bool withNul) {
    std::string bytes;
    for (size_t i = 0; i < length; ++i) {
        char c = static_cast<char>(random() & 0xFF);
        // With withNul false, a zero byte becomes 'z', so the result has no NUL inside it.
        if (!withNul && c == 0) c = 'z';
        bytes += c;
    }
    return bytes;
}

TEST(EscapeHtml, EscapesFourCharacters) {
    const struct {
        const char* source;
        const char* expected;
    } cases[] = {
        {"a<b", "a&lt;b"},
        {"He said \"a&b\" <x>", "He said &quot;a&amp;b&quot; &lt;x&gt;"},
        {"it's", "it's"},
        {"caf\xE9", "caf\xE9"},
        {"", ""},
    };
    // Only &, <, > and the double quote change; the apostrophe and the high byte 0xE9 pass through
    // as they are.
    for (const auto& c : cases) {
        Owned escaped = Own(EscapeHtml(c.source));
        ASSERT_NE(escaped, nullptr);
        EXPECT_STREQ(escaped.get(), c.expected);
    }
    // A null source yields null rather than an empty string.
    EXPECT_EQ(EscapeHtml(nullptr), nullptr);
}

TEST(EscapeHtmlInto, NeverCutsAnEntity) {
    const struct {
        const char* source;
        size_t capacity;
        const char* expected;
    } cases[] = {
        {"a<b", 5, "a"},  // "a&lt;" needs 6 bytes with its terminator
        {"a<b", 6, "a&lt;"},
        {"a<b", 7, "a&lt;b"},
        {"a<b", 1, ""},
        {nullptr, 4, ""},
    };
    for (const auto& c : cases) {
        // Filling with 'x' shows whether the function terminates the buffer itself, since
        // EXPECT_STREQ would otherwise run into the filler.
        std::vector<char> out(c.capacity, 'x');
        EscapeHtmlInto(c.source, out.data(), c.capacity);
        EXPECT_STREQ(out.data(), c.expected) << c.capacity;
    }
    EscapeHtmlInto("a", nullptr, 10);  // ignored
    char untouched = 'x';
    // With capacity 0 not even the terminator fits, so the byte must stay 'x'.
    EscapeHtmlInto("a", &untouched, 0);
    EXPECT_EQ(untouched, 'x');

    // Every capacity: the longest run of whole pieces that fits, inside the buffer.
    const char* source = "<\"x&y\">";
    // Escaping one character at a time gives the pieces that EscapeHtmlInto must keep whole;
    // pieceEnds records each running length, starting from 0.
    std::string whole;
    std::vector<size_t> pieceEnds = {0};
    for (const char* p = source; *p; ++p) {
        const char single[2] = {*p, '\0'};
        Owned piece = Own(EscapeHtml(single));
        whole += piece.get();
        pieceEnds.push_back(whole.size());
    }
    for (size_t capacity = 1; capacity <= whole.size() + 2; ++capacity) {
        std::vector<char> out(capacity);
        EscapeHtmlInto(source, out.data(), capacity);
        size_t expected = 0;
        // The expected prefix is the largest piece end that leaves a byte for the terminator. The
        // pieces &lt; &quot; x end at 4, 10 and 11, so capacity 12 keeps 11 bytes and capacity 11
        // keeps only 10.
        for (size_t end : pieceEnds)
            if (end < capacity) expected = end;
        EXPECT_EQ(std::string(out.data()), whole.substr(0, expected)) << capacity;
    }
}

TEST(UnescapeHtmlInPlace, ReplacesKnownEntitiesOnly) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"&AMP;&Lt;x&gt;", "&<x>"},
        {"&nbsp;", " "},
        {"&apos;&QUOT;&Quot;", "'\"\""},
        {"a &gt b", "a &gt b"},  // no semicolon: unchanged
        {"&amp;lt;", "&lt;"},     // one pass: the result is not decoded again
        {"&foo; & &;", "&foo; & &;"},
        {"x&", "x&"},
        {"&am", "&am"},
        {"&nbsp", "&nbsp"},
        {"\xE9&lt;\xFF", "\xE9<\xFF"},
        {"", ""},
    };
    // Entity names match in any letter case, as &AMP;, &Lt; and &Quot; show, and &nbsp; becomes a
    // plain space.
    for (const auto& c : cases) {
        std::vector<char> text = Buffer(c.text);  // exact size: no reading past an unfinished entity
        UnescapeHtmlInPlace(text.data());
        EXPECT_STREQ(text.data(), c.expected) << c.text;
    }
    // A null text must simply be accepted.
    UnescapeHtmlInPlace(nullptr);
}

TEST(UnescapeHtmlInPlace, UndoesEscapeHtml) {
    std::mt19937 random(11);
    // The alphabet holds & and ; and the letters of the entity names, so random text often
    // contains runs such as &amp; or &lt;. EscapeHtml turns those into &amp;amp; and &amp;lt;, and
    // the single decoding pass must turn them back exactly.
    const char alphabet[] = "&<>\"';amplgtquosbn x\xE9";
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const size_t length = random() % 40;
        // Subtracting 1 from sizeof alphabet leaves out the terminator, so no NUL enters the text.
        for (size_t i = 0; i < length; ++i) text += alphabet[random() % (sizeof alphabet - 1)];
        Owned escaped = Own(EscapeHtml(text.c_str()));
        ASSERT_NE(escaped, nullptr);
        UnescapeHtmlInPlace(escaped.get());
        ASSERT_EQ(std::string(escaped.get()), text);
    }
}

TEST(HexText, ConvertsBothWays) {
    // Zero bytes still give a heap empty string, not null.
    Owned empty = Own(BytesToHex("", 0));
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty.get(), "");
    // Each byte becomes two lowercase digits, high nibble first.
    Owned some = Own(BytesToHex("\x00\x0f\xa0\xff", 4));
    EXPECT_STREQ(some.get(), "000fa0ff");
    EXPECT_EQ(BytesToHex(nullptr, 3), nullptr);

    const struct {
        char c;
        int value;
    } digits[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'g', 0}, {'/', 0}, {'\xE9', 0}};
    // HexDigitValue accepts both letter cases and maps any other character, including high bytes,
    // to 0.
    for (const auto& d : digits) EXPECT_EQ(HexDigitValue(d.c), d.value) << d.c;

    unsigned char out[4] = {9, 9, 9, 9};
    // An odd number of digits fails with -1 before anything is written, so out[0] keeps 9.
    EXPECT_EQ(HexToBytes("abc", out), -1);
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(HexToBytes("zz1F", out), 0);  // non-hex counts as 0
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0x1F);
    EXPECT_EQ(HexToBytes(nullptr, out), -1);

    std::mt19937 random(5);
    for (int round = 0; round < 500; ++round) {
        const std::string bytes = RandomBytes(random, random() % 64, true);
        Owned hex = Own(BytesToHex(bytes.data(), bytes.size()));
        ASSERT_NE(hex, nullptr);
        ASSERT_EQ(std::strlen(hex.get()), 2 * bytes.size());
        for (size_t i = 0; i < bytes.size(); ++i) {
            char pair[3];
            // %2.2x pads each byte to two lowercase digits, so 10 becomes 0a; this builds the
            // expected text without BytesToHex.
            std::snprintf(pair, sizeof pair, "%2.2x", static_cast<unsigned char>(bytes[i]));
            ASSERT_EQ(std::string(hex.get() + 2 * i, 2), pair);
        }
        std::vector<unsigned char> back(bytes.size() + 1);
        ASSERT_EQ(HexToBytes(hex.get(), back.data()), 0);
        ASSERT_EQ(std::string(back.begin(), back.begin() + bytes.size()), bytes);
    }
}

TEST(DecodeHexBytes, DecodesSeparatedHexOrTakesRawBytes) {
    const struct {
        const char* text;
        bool acceptRaw;
        int result;
        const char* bytes;  // expected buffer start (length = count)
        size_t count;
    } cases[] = {
        {"0x0a:0B", false, 0, "\x0a\x0b", 2},
        {"0X0A:1B-2C", false, 0, "\x0a\x1b\x2c", 3},
        {" 0a 0b\r\n0c\t", false, 0, "\x0a\x0b\x0c", 3},
        {"abc", false, -1, "abc", 0},
        {"hello", true, 0, "hello", 5},
        {"hello", false, -1, "hello", 0},
        {"0a0x0b", false, -1, "0a0x0b", 0},  // "0x" only before the first digit
        {"0x", false, 0, "", 0},
        {"0x0x0a", false, -1, "0x0x0a", 0},  // the prefix is skipped once
        {"::", false, 0, "", 0},
        {"ff\xE9", true, 0, "ff\xE9", 3},
    };
    // With acceptRaw, text that is not valid hex, such as hello, is kept as raw bytes and count is
    // its length; without acceptRaw the same input fails with count 0.
    for (const auto& c : cases) {
        std::vector<char> buffer = Buffer(c.text);
        // 99 is a sentinel: the checks below show the count is always written, and is 0 on
        // failure.
        size_t count = 99;
        EXPECT_EQ(DecodeHexBytes(buffer.data(), std::strlen(c.text), c.acceptRaw, &count), c.result) << c.text;
        EXPECT_EQ(count, c.count) << c.text;
        // On success, the first count bytes hold the decoded values. On failure, the whole text
        // must be unchanged.
        EXPECT_EQ(std::string(buffer.data(), c.result == 0 ? c.count : std::strlen(c.text)),
                  std::string(c.bytes, c.result == 0 ? c.count : std::strlen(c.text)))
            << c.text;
        // When the decoded data is shorter than the text, a NUL follows the decoded bytes.
        if (c.result == 0 && c.count < std::strlen(c.text)) {
            EXPECT_EQ(buffer[c.count], '\0');
        }
        // The NUL-terminated variant agrees.
        std::vector<char> again = Buffer(c.text);
        size_t countAgain = 99;
        // DecodeHexText takes its length from the terminator and must agree on both the result and
        // the count.
        EXPECT_EQ(DecodeHexText(again.data(), c.acceptRaw, &countAgain), c.result);
        EXPECT_EQ(countAgain, c.count);
    }
    size_t count = 99;
    // A null buffer fails but still sets count to 0.
    EXPECT_EQ(DecodeHexBytes(nullptr, 4, true, &count), -1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(DecodeHexText(nullptr, true, &count), -1);
    char one = '1';
    EXPECT_EQ(DecodeHexBytes(&one, 0, false, nullptr), 0);  // nothing to decode, nothing written
    EXPECT_EQ(one, '1');
}

TEST(DecodeHexBytes, ReadsNoFurtherThanTheLength) {
    // Exact-size buffers without a terminator: "0" then 'x' outside the
    // length must not be taken for a prefix.
    std::vector<char> zeroThenX = {'0', 'x'};
    size_t count = 99;
    EXPECT_EQ(DecodeHexBytes(zeroThenX.data(), 1, false, &count), -1);  // one digit: odd
    std::vector<char> pair = {'a', 'B'};
    EXPECT_EQ(DecodeHexBytes(pair.data(), 2, false, &count), 0);
    EXPECT_EQ(count, 1u);
    // aB decodes in place to 0xAB, and the byte after it is cleared.
    EXPECT_EQ(static_cast<unsigned char>(pair[0]), 0xAB);
    EXPECT_EQ(pair[1], '\0');
}

TEST(DecodeHexBytes, RoundTripsBytesToHexWithSeparators) {
    std::mt19937 random(9);
    // These are the separators the decoder skips between digit pairs; the % 6 below picks among
    // the six of them.
    const char separators[] = " \t\r\n:-";
    for (int round = 0; round < 500; ++round) {
        const std::string bytes = RandomBytes(random, random() % 40, true);
        Owned hex = Own(BytesToHex(bytes.data(), bytes.size()));
        // Half the texts carry the 0x prefix, which the decoder skips once at the start.
        std::string text = (random() % 2) ? "0x" : "";
        for (size_t i = 0; hex.get()[i]; i += 2) {
            text.append(hex.get() + i, 2);
            if (random() % 3 == 0) text += separators[random() % 6];
        }
        std::vector<char> buffer = Buffer(text);
        size_t count = 0;
        ASSERT_EQ(DecodeHexText(buffer.data(), false, &count), 0) << text;
        ASSERT_EQ(std::string(buffer.data(), count), bytes);
    }
}

TEST(UrlEncodeForm, FollowsTheByteRule) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"a b&c", "a+b%26c"},
        {"\xE9", "%E9"},
        {"AZaz09._-~", "AZaz09._-~"},
        {"/?=%+", "%2F%3F%3D%25%2B"},
        {"", ""},
    };
    for (const auto& c : cases) {
        Owned encoded = Own(UrlEncodeForm(c.text));
        ASSERT_NE(encoded, nullptr);
        EXPECT_STREQ(encoded.get(), c.expected);
    }
    EXPECT_EQ(UrlEncodeForm(nullptr), nullptr);

    // Every byte value against the rule, written out independently here.
    std::string all, expected;
    // The loop starts at 1 because a zero byte would end the C string passed to UrlEncodeForm.
    for (int b = 1; b < 256; ++b) {
        all += static_cast<char>(b);
        if (b == ' ') {
            expected += '+';
        } else if (std::isalnum(b) && b < 128) {
            expected += static_cast<char>(b);
        } else if (b == '.' || b == '_' || b == '-' || b == '~') {
            expected += static_cast<char>(b);
        } else {
            char escape[4];
            // %%%02X writes a percent sign and two uppercase digits, so 0xE9 gives %E9.
            std::snprintf(escape, sizeof escape, "%%%02X", b);
            expected += escape;
        }
    }
    Owned encoded = Own(UrlEncodeForm(all.c_str()));
    EXPECT_EQ(std::string(encoded.get()), expected);
}

TEST(UIntToHex, WritesUppercaseWithoutLeadingZeros) {
    const struct {
        uint32_t value;
        const char* expected;
    } cases[] = {{0, "0"}, {0xA, "A"}, {0x10, "10"}, {0xBEEF, "BEEF"}, {0xFFFFFFFF, "FFFFFFFF"}, {0x80000000, "80000000"}};
    for (const auto& c : cases) {
        std::vector<char> out(UIntToHexSize);  // exact size for ASan
        UIntToHex(out.data(), c.value);
        EXPECT_STREQ(out.data(), c.expected);
    }
    std::mt19937 random(2);
    for (int round = 0; round < 2000; ++round) {
        // Shifting right by 0 to 31 bits spreads the values over every digit count from one to
        // eight.
        const uint32_t value = static_cast<uint32_t>(random()) >> (random() % 32);
        char out[UIntToHexSize], expected[16];
        UIntToHex(out, value);
        // %X serves as the reference: uppercase digits and no leading zeros.
        std::snprintf(expected, sizeof expected, "%X", value);
        ASSERT_STREQ(out, expected);
    }
}

TEST(StuffBytes, EncodesWithoutNulAndRoundTrips) {
    const unsigned char bytes[] = {0x00, 0xFE, 0xFF};
    char out[16];
    size_t consumed = 0;
    // As the expected bytes show, each byte is written as its value plus 2. 0xFE and 0xFF, which
    // would wrap to 0 and 1, are written as the pairs 0x01 0x01 and 0x01 0x02. So 0x00 gives 0x02,
    // and the three bytes take five.
    ASSERT_EQ(StuffBytes(bytes, 3, out, sizeof out, &consumed), 5u);
    EXPECT_EQ(consumed, 3u);
    EXPECT_EQ(std::string(out), "\x02\x01\x01\x01\x02");
    unsigned char back[8];
    // Here decoding ends at the terminator, well before index 15.
    ASSERT_EQ(UnstuffBytes(out, back, 15), 3u);
    EXPECT_EQ(std::memcmp(back, bytes, 3), 0);

    std::mt19937 random(17);
    for (int round = 0; round < 1000; ++round) {
        const std::string input = RandomBytes(random, random() % 64, true);
        std::vector<char> stuffed(2 * input.size() + 3);  // always enough
        const size_t length = StuffBytes(input.data(), input.size(), stuffed.data(), stuffed.size(), &consumed);
        ASSERT_EQ(consumed, input.size());
        ASSERT_EQ(std::strlen(stuffed.data()), length);  // no NUL inside
        for (size_t i = 0; i < length; ++i) {
            if (stuffed[i] != 0x01) continue;
            ASSERT_TRUE(i + 1 < length && (stuffed[i + 1] == 1 || stuffed[i + 1] == 2));
            ++i;  // 0x01 only ever leads a pair
        }
        std::vector<char> output(length + 1);
        // The limit passed is length, the index of the terminator, so nothing past the stuffed
        // output is read.
        const size_t produced = UnstuffBytes(stuffed.data(), output.data(), length);
        ASSERT_EQ(std::string(output.data(), produced), input);
    }
}

TEST(StuffBytes, EveryCapacityKeepsAWholePrefix) {
    const std::string input("\xFE\x01\xFFz\x00\xFD\xFE", 7);
    // Capacities from 1 up to 2n+3 cover every point where a single byte or a pair stops fitting.
    for (size_t capacity = 1; capacity <= 2 * input.size() + 3; ++capacity) {
        std::vector<char> out(capacity);  // exact size for ASan
        size_t consumed = 0;
        const size_t length = StuffBytes(input.data(), input.size(), out.data(), capacity, &consumed);
        // The output is always terminated inside the capacity, and what was written decodes to
        // exactly the consumed prefix.
        ASSERT_LT(length, capacity);
        ASSERT_EQ(out[length], '\0');
        std::vector<char> back(length + 1);
        const size_t produced = UnstuffBytes(out.data(), back.data(), length);
        ASSERT_EQ(std::string(back.data(), produced), input.substr(0, consumed)) << capacity;
        // A byte stops only when a pair and the terminator might not fit.
        if (consumed < input.size()) {
            // For example, stopping with 2 bytes written at capacity 4 is allowed, because 2+3=5
            // exceeds 4.
            EXPECT_GT(length + 3, capacity);
        }
    }
    char untouched = 'x';
    // Zero capacity writes nothing, not even the terminator, and returns 0.
    EXPECT_EQ(StuffBytes("a", 1, &untouched, 0), 0u);
    EXPECT_EQ(untouched, 'x');
}

TEST(UnstuffBytes, StopsAtTheMaximumOffset) {
    const struct {
        std::string stuffed;  // given without a terminator, in an exact-size buffer
        size_t maxOffset;
        std::string expected;
    } cases[] = {
        {"cde", 2, "abc"},
        {"cde", 1, "ab"},
        {"cde", 0, "a"},
        {"\x01\x01", 1, "\xFE"},
        {"\x01\x02", 1, "\xFF"},
        {"c\x01", 1, "a"},           // a pair cut by the limit is dropped, nothing past it is read
        {"\x01\x05", 1, "\x03"},      // a stray 0x01 is dropped alone
        {"\x01\x01\x01", 2, "\xFE"},
        {std::string("c\0d", 3), 2, "a"},  // the terminator ends it first
    };
    // The maximum offset is the last index UnstuffBytes may read: cde with 2 decodes all three
    // bytes, and with 0 only the first.
    for (const auto& c : cases) {
        std::vector<char> stuffed(c.stuffed.begin(), c.stuffed.end());
        // maxOffset+1 bytes is the most that indices 0 through maxOffset can produce.
        std::vector<char> out(c.maxOffset + 1);
        const size_t produced = UnstuffBytes(stuffed.data(), out.data(), c.maxOffset);
        EXPECT_EQ(std::string(out.data(), produced), c.expected);
    }
    char out[4];
    // A null input or a null output yields 0 bytes.
    EXPECT_EQ(UnstuffBytes(nullptr, out, 3), 0u);
    EXPECT_EQ(UnstuffBytes("abc", nullptr, 3), 0u);
}

}  // namespace
