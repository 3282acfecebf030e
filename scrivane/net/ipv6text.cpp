#include "scrivane/net/ipv6text.h"

#include "scrivane/net/dottedquad.h"
#include "scrivane/util/numbertext.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace scrivane {

namespace {

bool IsHexDigit(char ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

unsigned HexValue(char ch) {
    if (ch >= '0' && ch <= '9') return static_cast<unsigned>(ch - '0');
    if (ch >= 'a' && ch <= 'f') return static_cast<unsigned>(ch - 'a') + 10;
    return static_cast<unsigned>(ch - 'A') + 10;
}

bool OnlyColons(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (text[i] != ':') return false;
    }
    return true;
}

bool IsMapped(const uint8_t* address) {
    static const uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return memcmp(address, kPrefix, sizeof kPrefix) == 0;
}

// The 16 bytes of the address from [text, text + length), or -1. `out` is
// written only on success.
int ParseAddress(const char* text, size_t length, uint8_t* out) {
    int colons = 0;
    int dotted = 0;  // 1 when the text holds a '.', so its last group counts twice
    for (size_t i = 0; i < length; ++i) {
        const char ch = text[i];
        if (ch == ':') {
            ++colons;
        } else if (ch == '.') {
            dotted = 1;
        } else if (!IsHexDigit(ch)) {
            return -1;
        }
    }
    if (colons < 1 || colons > 7) return -1;
    // Empty groups at the two ends: the halves of a leading or trailing "::".
    const int endEmpty = (text[0] == ':') + (text[length - 1] == ':');

    uint8_t bytes[16];
    int written = 0;
    int gapGroup = -1;
    size_t begin = 0;
    for (int group = 0; group <= colons; ++group) {
        size_t end = begin;
        while (end < length && text[end] != ':') ++end;
        const size_t size = end - begin;
        const char* piece = text + begin;
        begin = end + 1;

        if (size > 4) {
            // Only the last group may be the dotted IPv4 part.
            if (dotted == 0 || group != colons || size >= 16 || written + 4 > 16) return -1;
            uint32_t ipv4;
            if (ParseDottedQuadSpan(piece, size, &ipv4) != 0) return -1;
            memcpy(bytes + written, &ipv4, 4);  // already in network order
            written += 4;
        } else if (size == 0) {
            if (gapGroup < 0) {
                // The gap stands for every group the text does not spell out.
                gapGroup = group;
                const int zeros = 2 * (8 - colons + endEmpty - dotted);
                if (written + zeros > 16) return -1;
                memset(bytes + written, 0, static_cast<size_t>(zeros));
                written += zeros;
                // A trailing "::": nothing but colons follows. (":1" also meets
                // the count, but its "1" still has to be read.)
                const size_t rest = std::min(begin, length);
                if (group + endEmpty - dotted == colons && OnlyColons(text + rest, length - rest)) break;
            } else if (!(group == 1 && gapGroup == 0)) {
                return -1;  // a second gap, or a lone ':' at an end
            }
        } else {
            unsigned value = 0;
            for (size_t i = 0; i < size; ++i) {
                if (!IsHexDigit(piece[i])) return -1;  // a '.' inside a short group
                value = value * 16 + HexValue(piece[i]);
            }
            if (written + 2 > 16) return -1;
            bytes[written] = static_cast<uint8_t>(value >> 8);
            bytes[written + 1] = static_cast<uint8_t>(value);
            written += 2;
        }
    }
    // Without a gap the groups must fill all 16 bytes: 1:2 is not an address.
    if (written != 16) return -1;
    memcpy(out, bytes, 16);
    return 0;
}

}  // namespace

int Ipv6ToText(char* output, const uint8_t* address) {
    char text[Ipv6TextSize];
    int length;
    if (IsMapped(address)) {
        length = snprintf(text, sizeof text, "%u.%u.%u.%u", address[12], address[13], address[14],
                          address[15]);
    } else {
        unsigned groups[8];
        for (int i = 0; i < 8; ++i) groups[i] = static_cast<unsigned>(address[2 * i] << 8 | address[2 * i + 1]);
        // The first longest run of at least two zero groups becomes "::".
        int runStart = -1;
        int runLength = 1;
        for (int i = 0; i < 8;) {
            if (groups[i] != 0) {
                ++i;
                continue;
            }
            int j = i;
            while (j < 8 && groups[j] == 0) ++j;
            if (j - i > runLength) {
                runStart = i;
                runLength = j - i;
            }
            i = j;
        }
        length = 0;
        for (int i = 0; i < 8; ++i) {
            if (i == runStart) {
                text[length++] = ':';
                text[length++] = ':';
                i += runLength - 1;
                continue;
            }
            if (length > 0 && text[length - 1] != ':') text[length++] = ':';
            length += snprintf(text + length, sizeof text - static_cast<size_t>(length), "%X", groups[i]);
        }
        text[length] = '\0';
    }
    memcpy(output, text, static_cast<size_t>(length) + 1);
    return length;
}

int Ipv6PrefixToText(char* output, uint8_t prefixLength, const uint8_t* address) {
    char text[Ipv6PrefixTextSize];
    int length = Ipv6ToText(text, address);
    text[length++] = '/';
    length += IntToText(text + length, prefixLength);
    memcpy(output, text, static_cast<size_t>(length) + 1);
    return length;
}

int ParseIpv6TextSpan(const char* text, size_t length, uint8_t* address) {
    if (address == nullptr) return -1;
    if (text != nullptr && length > 0 && ParseAddress(text, length, address) == 0) return 0;
    memset(address, 0, 16);
    return -1;
}

int ParseIpv6Text(const char* text, uint8_t* address) {
    return ParseIpv6TextSpan(text, text != nullptr ? strlen(text) : 0, address);
}

int ParseIpv6PrefixSpan(const char* text, size_t length, uint8_t* prefixLength, uint8_t* address) {
    if (prefixLength == nullptr || address == nullptr) return -1;
    if (text != nullptr) {
        const char* slash = static_cast<const char*>(memchr(text, '/', length));
        size_t addressLength = length;
        uint8_t bits = 128;
        bool ok = true;
        if (slash != nullptr) {
            addressLength = static_cast<size_t>(slash - text);
            unsigned value = 0;
            ok = ParsePrefixLength(slash + 1, length - addressLength - 1, 128, &value) == 0;
            bits = static_cast<uint8_t>(value);
        }
        if (ok && addressLength > 0 && ParseAddress(text, addressLength, address) == 0) {
            *prefixLength = bits;
            return 0;
        }
    }
    *prefixLength = 128;
    memset(address, 0, 16);
    return -1;
}

int ParseIpv6Prefix(char* text, uint8_t* prefixLength, uint8_t* address) {
    return ParseIpv6PrefixSpan(text, text != nullptr ? strlen(text) : 0, prefixLength, address);
}

int ParsePrefixLength(const char* text, size_t length, unsigned maxBits, unsigned* bits) {
    if (text == nullptr || bits == nullptr) return -1;
    const char* end = text + length;
    // The white space of the C locale, as the conversion skips it.
    while (text < end && (*text == ' ' || (*text >= '\t' && *text <= '\r'))) ++text;
    bool negative = false;
    if (text < end && (*text == '+' || *text == '-')) negative = *text++ == '-';
    if (text == end) return -1;
    unsigned value = 0;
    for (; text < end; ++text) {
        if (*text < '0' || *text > '9') return -1;
        value = value * 10 + static_cast<unsigned>(*text - '0');
        if (value > maxBits) return -1;  // also keeps the sum from overflowing
    }
    if (negative && value != 0) return -1;
    *bits = value;
    return 0;
}

}  // namespace scrivane
