/*
 * Reads IPv4 text of one to four dot-separated parts, each decimal, octal or hexadecimal, into a
 * 32-bit address in network byte order. ReadPart converts one part through DigitValue.
 * ParseDottedQuadSpan splits the text on dots, places each earlier part in one byte and lets the
 * last part fill the remaining bytes.
 */
#include "scrivane/net/dottedquad.h"

#include <arpa/inet.h>

#include <cstring>

namespace scrivane {

namespace {

// Gives the digit's value, or -1 when the character is no hex digit or its value is not below
// base, so '8' in base 8 and 'a' in base 10 are both rejected.
int DigitValue(char ch, unsigned base) {
    unsigned value;
    if (ch >= '0' && ch <= '9') {
        value = static_cast<unsigned>(ch - '0');
    } else if (ch >= 'a' && ch <= 'f') {
        value = static_cast<unsigned>(ch - 'a') + 10;
    } else if (ch >= 'A' && ch <= 'F') {
        value = static_cast<unsigned>(ch - 'A') + 10;
    } else {
        return -1;
    }
    return value < base ? static_cast<int>(value) : -1;
}

// One part of [begin, end): 0 and *value (at most 0xFFFFFFFF), or -1.
int ReadPart(const char* begin, const char* end, uint32_t* value) {
    if (begin == end) return -1;
    unsigned base = 10;
    // A leading 0 switches to octal only when more characters follow, so "0" alone reads as
    // decimal zero and "010" as 8.
    if (*begin == '0' && end - begin > 1) {
        ++begin;
        base = 8;
        if (*begin == 'x' || *begin == 'X') {
            ++begin;
            base = 16;
            if (begin == end) return -1;  // "0x" names no number
        }
    }
    uint64_t total = 0;
    for (; begin != end; ++begin) {
        const int digit = DigitValue(*begin, base);
        if (digit < 0) return -1;
        total = total * base + static_cast<unsigned>(digit);
        // Checking after every digit keeps total at most 0xFFFFFFFF times 16 plus 15, so the
        // 64-bit sum cannot wrap.
        if (total > 0xFFFFFFFFu) return -1;
    }
    *value = static_cast<uint32_t>(total);
    return 0;
}

}  // namespace

int ParseDottedQuadSpan(const char* text, size_t length, uint32_t* address) {
    if (text == nullptr || address == nullptr) return -1;
    uint32_t parts[4];
    int count = 0;
    const char* end = text + length;
    const char* begin = text;
    for (;;) {
        const char* dot = static_cast<const char*>(memchr(begin, '.', static_cast<size_t>(end - begin)));
        const char* partEnd = dot != nullptr ? dot : end;
        // A fifth part fails here before it is read; an empty part, as in "1..2" or after a
        // trailing dot, fails in ReadPart.
        if (count == 4 || ReadPart(begin, partEnd, &parts[count]) != 0) return -1;
        ++count;
        if (dot == nullptr) break;
        begin = dot + 1;
    }
    // Every part but the last is one byte; the last fills the remaining bytes.
    uint32_t value = 0;
    for (int i = 0; i < count - 1; ++i) {
        if (parts[i] > 0xFF) return -1;
        value |= parts[i] << (24 - 8 * i);
    }
    const uint32_t last = parts[count - 1];
    // For "10.1", count is 2 and lastBits 24: 10 goes to the top byte and 1 must fit in 24 bits,
    // giving 0x0A000001.
    const int lastBits = 8 * (5 - count);  // 32, 24, 16 or 8
    if (lastBits < 32 && last >> lastBits != 0) return -1;
    value |= last;
    *address = htonl(value);
    return 0;
}

int ParseDottedQuad(const char* text, uint32_t* address) {
    if (text == nullptr) return -1;
    return ParseDottedQuadSpan(text, strlen(text), address);
}

}  // namespace scrivane
