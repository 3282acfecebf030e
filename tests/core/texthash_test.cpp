/*
 * Checks the 16-bit text hash functions against a slow byte-wise reference computed here, with
 * optional folding of lower-case ASCII letters to upper case. The tests cover fixed known values,
 * random texts at each start offset, byte forms that contain NUL bytes, and the stop-character
 * form. The reference rebuilds its table on every call, so it shares nothing with the library's
 * own tables.
 */
#include "scrivane/core/dictionary.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace scrivane;

namespace {

// The byte-wise definition, table built bit by bit, as the sliced version must match.
uint16_t ReferenceHash(const unsigned char* p, size_t length, bool fold) {
    uint16_t table[256];
    for (int i = 0; i < 256; ++i) {
        // Each table entry starts as i in the high byte, then takes eight steps: shift left, and
        // xor with 0x1021 whenever the top bit was set.
        uint16_t r = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            r = static_cast<uint16_t>((r & 0x8000) ? (r << 1) ^ 0x1021 : (r << 1));
        table[i] = r;
    }
    // The start value is what an empty input returns, so "" hashes to 0xFFFF with or without
    // folding.
    uint16_t h = 0xFFFF;
    for (size_t i = 0; i < length; ++i) {
        unsigned char b = p[i];
        // Only 'a' to 'z' are folded; every other byte, high bytes included, passes unchanged.
        if (fold && b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 32);
        // The low byte of h xored with the input byte picks the table entry, and the high byte of
        // h moves down into the low byte.
        h = static_cast<uint16_t>(table[(h ^ b) & 0xFF] ^ (h >> 8));
    }
    return h;
}

uint16_t ReferenceHash(const std::string& s, bool fold) {
    return ReferenceHash(reinterpret_cast<const unsigned char*>(s.data()), s.size(), fold);
}

TEST(TextHash16, KnownValues) {
    EXPECT_EQ(TextHash16("", false), 0xFFFF);
    EXPECT_EQ(TextHash16("", true), 0xFFFF);
    EXPECT_EQ(TextHash16("abc", false), 0x3C5F);
    EXPECT_EQ(TextHash16("abc", true), 0x8DFD);
    EXPECT_EQ(TextHash16("dsn", false), 0x1CFA);
    EXPECT_EQ(TextHash16("dsn", true), 0xAD58);
    EXPECT_EQ(TextHash16("DSN", true), 0xAD58);
    EXPECT_EQ(TextHash16("DSN", false), 0xAD58);  // already upper case
    EXPECT_EQ(TextHash16Folded("dsn"), 0xAD58);
    EXPECT_EQ(TextHash16FoldedUntil("dsn=prod", '='), 0xAD58);
    EXPECT_EQ(TextHash16FoldedBytes("DsN", 3), 0xAD58);
}

// Random texts of every length around the 8-byte blocks, at every start offset,
// with all byte values (letters are frequent so folding is exercised).
TEST(TextHash16, SlicedUpdateEqualsByteWiseDefinition) {
    std::mt19937 random(20260412);
    // Starts at 1 because the text is passed as a C string, and a zero byte would end it early.
    std::uniform_int_distribution<int> anyByte(1, 255);
    std::uniform_int_distribution<int> letter('A', 'z');
    for (int round = 0; round < 3000; ++round) {
        // Rounds 0 to 79 cover every length from 0 to 79 in turn; later rounds draw lengths below
        // 700.
        const size_t length = round < 80 ? static_cast<size_t>(round) : random() % 700;
        std::string text;
        for (size_t i = 0; i < length; ++i)
            text.push_back(static_cast<char>(random() % 2 ? anyByte(random) : letter(random)));
        // Offsets 0 to 7 place the text at each alignment relative to an 8-byte block.
        const size_t offset = round % 8;
        const std::string shifted = std::string(offset, 'x') + text;
        const char* at = shifted.c_str() + offset;
        ASSERT_EQ(TextHash16(at, false), ReferenceHash(text, false)) << "length " << length;
        ASSERT_EQ(TextHash16(at, true), ReferenceHash(text, true)) << "length " << length;
        ASSERT_EQ(TextHash16Folded(at), ReferenceHash(text, true));
    }
}

TEST(TextHash16, ByteFormsIncludeNulBytes) {
    std::mt19937 random(7);
    for (size_t length = 0; length < 200; ++length) {
        std::vector<unsigned char> bytes(length);
        for (auto& b : bytes) b = static_cast<unsigned char>(random() % 4 == 0 ? 0 : random());
        EXPECT_EQ(TextHash16FoldedBytes(bytes.data(), length), ReferenceHash(bytes.data(), length, true));
        EXPECT_EQ(TextHash16Bytes(bytes.data(), length), ReferenceHash(bytes.data(), length, false));
    }
    const char withNul[] = {'a', '\0', 'b'};
    // The byte form reads past the NUL, so "a", NUL, "b" must not hash like "a" alone.
    EXPECT_NE(TextHash16FoldedBytes(withNul, 3), TextHash16Folded("a"));
}

TEST(TextHash16, FoldedUntilStopsBeforeStopOrAtEnd) {
    struct Case {
        const char* text;
        char stop;
        const char* hashedPart;
    };
    const Case cases[] = {
        {"name=value", '=', "name"},
        {"=value", '=', ""},
        {"no stop here", '=', "no stop here"},
        {"a.b.c", '.', "a"},
        {"whole text", '\0', "whole text"},
        {"", '=', ""},
        {"0123456789abcdefghij;rest", ';', "0123456789abcdefghij"},
    };
    // Only the first stop counts ("a.b.c" hashes "a"), and a '\0' stop hashes the whole text.
    for (const Case& c : cases)
        EXPECT_EQ(TextHash16FoldedUntil(c.text, c.stop), ReferenceHash(c.hashedPart, true)) << c.text;
}

}  // namespace
