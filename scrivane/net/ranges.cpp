/*
 * Turns range texts into a low and high end and tests addresses against them, using the shared
 * dotted-quad and IPv6 readers for the pieces. ParseIpv4Forms and ParseIpv6Forms try each written
 * form in a fixed order and may leave the ends unordered; the public Parse*Range functions put
 * them in order, and the *InRange tests build on those. The rest converts socket addresses to
 * numeric text through ResolveNameInfo, strips zone and mapped prefixes, and moves between IPv4
 * and IPv4-mapped IPv6 bytes.
 */
#include "scrivane/net/ranges.h"

#include "scrivane/net/dottedquad.h"
#include "scrivane/net/ipv6text.h"
#include "scrivane/net/resolve.h"
#include "scrivane/util/bounded.h"
#include "scrivane/util/numbertext.h"
#include "scrivane/util/texttools.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>
#include <strings.h>

namespace scrivane {

namespace {

// Removes every space and tab in place; returns the new length.
size_t RemoveBlanks(char* text) {
    // Only the second call's result is kept, since it is the length after both removals.
    RemoveChar(text, ' ');
    return RemoveChar(text, '\t');
}

// A dotted quad from [text, text + length) in host byte order, or -1.
int ReadIpv4(const char* text, size_t length, uint32_t* address) {
    uint32_t network;
    if (ParseDottedQuadSpan(text, length, &network) != 0) return -1;
    *address = ntohl(network);
    return 0;
}

// Most significant byte first, the order CommonPrefixBits compares bits in.
void HostOrderBytes(uint32_t value, uint8_t* bytes) {
    bytes[0] = static_cast<uint8_t>(value >> 24);
    bytes[1] = static_cast<uint8_t>(value >> 16);
    bytes[2] = static_cast<uint8_t>(value >> 8);
    bytes[3] = static_cast<uint8_t>(value);
}

// Forms are tried as "*", then '/', then '-', then '*' wildcards, then a single address, so a text
// holding both '/' and '-' is read only as a CIDR form.
int ParseIpv4Forms(char* text, uint32_t* low, uint32_t* high) {
    const size_t length = RemoveBlanks(text);
    if (strcmp(text, "*") == 0 || strcmp(text, "*.*.*.*") == 0) {
        *low = 0;
        *high = 0xFFFFFFFFu;
        return 0;
    }
    if (const char* slash = strchr(text, '/')) {
        uint32_t address;
        unsigned bits;
        if (ReadIpv4(text, static_cast<size_t>(slash - text), &address) != 0 || ParsePrefixLength(slash + 1, strlen(slash + 1), 32, &bits) != 0) {
            return -1;
        }
        if (address == 0 && bits == 0) {
            *low = 0;
            *high = 0xFFFFFFFFu;
            return 0;
        }
        if (address == 0 || bits == 0 || bits > 32) return -1;
        *low = address;
        *high = address + (bits == 32 ? 0 : 0xFFFFFFFFu >> bits);
        // Host bits set make low + mask carry into the prefix.
        uint8_t lowBytes[4];
        uint8_t highBytes[4];
        HostOrderBytes(*low, lowBytes);
        HostOrderBytes(*high, highBytes);
        return CommonPrefixBits(lowBytes, highBytes, 4) >= static_cast<int>(bits) ? 0 : -1;
    }
    // Either end may come first; ParseIpv4Range orders them. Only the second address is checked
    // against 0 here.
    if (const char* dash = strchr(text, '-')) {
        const size_t firstLength = static_cast<size_t>(dash - text);
        if (ReadIpv4(text, firstLength, low) != 0 || ReadIpv4(dash + 1, length - firstLength - 1, high) != 0) {
            return -1;
        }
        return *high == 0 ? -1 : 0;
    }
    if (strchr(text, '*') != nullptr) {
        // Longest pattern first, so "10.*.*.*" matches ".*.*.*" and not ".*". For "10.1.*.*",
        // ".*.*" becomes ".0.0", low is 0x0A010000 and high 0x0A01FFFF.
        static const struct {
            const char* pattern;
            const char* replacement;
            uint32_t span;
        } kWildcards[] = {
            {".*.*.*", ".0.0.0", 0xFFFFFF},
            {".*.*", ".0.0", 0xFFFF},
            {".*", ".0", 0xFF},
        };
        for (const auto& wildcard : kWildcards) {
            char* hit = strstr(text, wildcard.pattern);
            if (hit == nullptr) continue;
            // The replacement is as long as the pattern, so it fits where the
            // pattern stood; whatever followed the hit is dropped.
            strcpy(hit, wildcard.replacement);
            // The bound on *low keeps *low + span from wrapping past 0xFFFFFFFF.
            if (ReadIpv4(text, strlen(text), low) != 0 || *low == 0 || *low > 0xFFFFFFFFu - wildcard.span) {
                return -1;
            }
            *high = *low + wildcard.span;
            return 0;
        }
        return -1;  // a '*' that is no wildcard part, such as 1*
    }
    // A plain address is a one-address range; 0 is rejected.
    if (ReadIpv4(text, length, low) != 0 || *low == 0) return -1;
    *high = *low;
    return 0;
}

// Tries "::" for everything, then an address with an optional /bits, where a bare address counts
// as /128 and gives low equal to high, then first-last. A text with a '-' fails the prefix read on
// that character and reaches the dash form.
int ParseIpv6Forms(char* text, uint8_t* low, uint8_t* high) {
    const size_t length = RemoveBlanks(text);
    if (strcmp(text, "::") == 0) {
        memset(low, 0, 16);
        memset(high, 0xFF, 16);
        return 0;
    }
    uint8_t bits;
    if (ParseIpv6PrefixSpan(text, length, &bits, low) == 0) {
        // The prefix covers every address whose leading `bits` bits match;
        // an address with any host bit set names no such block.
        for (int i = 0; i < 16; ++i) {
            const int prefixInByte = bits - 8 * i;
            // For bits 20: bytes 0 and 1 get mask 0, byte 2 gets 0x0F (prefixInByte 4), and every
            // later byte gets 0xFF.
            const uint8_t hostMask = prefixInByte >= 8 ? 0 : prefixInByte <= 0 ? 0xFF : static_cast<uint8_t>(0xFF >> prefixInByte);
            if ((low[i] & hostMask) != 0) return -1;
            high[i] = static_cast<uint8_t>(low[i] | hostMask);
        }
        return 0;
    }
    // The ends may come in either order; ParseIpv6Range sorts them.
    const char* dash = strchr(text, '-');
    if (dash == nullptr) return -1;
    const size_t firstLength = static_cast<size_t>(dash - text);
    if (ParseIpv6TextSpan(text, firstLength, low) != 0 ||
        ParseIpv6TextSpan(dash + 1, length - firstLength - 1, high) != 0) {
        return -1;
    }
    return 0;
}

}  // namespace

// On success low holds the smaller end and high the larger, whichever order the text gave.
int ParseIpv4Range(char* text, uint32_t* low, uint32_t* high) {
    if (low == nullptr || high == nullptr) return -1;
    uint32_t first = 0;
    uint32_t last = 0;
    if (text == nullptr || ParseIpv4Forms(text, &first, &last) != 0) {
        *low = 0;
        *high = 0;
        return -1;
    }
    *low = first <= last ? first : last;
    *high = first <= last ? last : first;
    return 0;
}

int ParseIpv6Range(char* text, uint8_t* low, uint8_t* high) {
    if (low == nullptr || high == nullptr) return -1;
    uint8_t first[16];
    uint8_t last[16];
    if (text == nullptr || ParseIpv6Forms(text, first, last) != 0) {
        memset(low, 0, 16);
        memset(high, 0, 16);
        return -1;
    }
    // memcmp over big-endian bytes orders the addresses as unsigned 128-bit numbers.
    const bool ordered = memcmp(first, last, 16) <= 0;
    memcpy(low, ordered ? first : last, 16);
    memcpy(high, ordered ? last : first, 16);
    return 0;
}

// The text is parsed anew on every call, and the parse rewrites it.
bool Ipv4InRange(char* text, uint32_t address) {
    uint32_t low;
    uint32_t high;
    return ParseIpv4Range(text, &low, &high) == 0 && low <= address && address <= high;
}

bool Ipv6InRange(char* text, const uint8_t* address) {
    uint8_t low[16];
    uint8_t high[16];
    return address != nullptr && ParseIpv6Range(text, low, high) == 0 && memcmp(low, address, 16) <= 0 &&
           memcmp(address, high, 16) <= 0;
}

// Stops at the first differing byte and counts the leading equal bits there: 0x0A against 0x0B
// differ only in the last bit, giving 7. Equal arrays give 8 * length.
int CommonPrefixBits(const uint8_t* first, const uint8_t* second, size_t length) {
    int bits = 0;
    for (size_t i = 0; i < length; ++i) {
        const unsigned differ = static_cast<unsigned>(first[i] ^ second[i]);
        if (differ == 0) {
            bits += 8;
            continue;
        }
        // Ends because differ is nonzero, so some mask bit eventually matches.
        for (unsigned mask = 0x80; (differ & mask) == 0; mask >>= 1) ++bits;
        break;
    }
    return bits;
}

// Writes bytes from most significant to least: at most four numbers of three digits and three
// dots, 15 characters.
int Ipv4ToText(char* buffer, uint32_t address) {
    int length = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (shift != 24) buffer[length++] = '.';
        length += IntToText(buffer + length, static_cast<int32_t>((address >> shift) & 0xFF));
    }
    return length;
}

int SocketAddressToText(const struct sockaddr* address, char* text, socklen_t capacity) {
    if (text != nullptr && capacity > 0) text[0] = '\0';
    if (address == nullptr) return EAI_FAIL;
    // Any family other than AF_INET6 is given the sockaddr_in length.
    const socklen_t length = address->sa_family == AF_INET6 ? sizeof(struct sockaddr_in6) : sizeof(struct sockaddr_in);
    const int result = ResolveNameInfo(address, length, text, capacity, nullptr, 0, NI_NUMERICHOST);
    if (result == 0) {
        // The resolver output is reduced to the plain address as NormalizeAddressText describes.
        NormalizeAddressText(text);
    } else if (text != nullptr && capacity > 0) {
        text[0] = '\0';  // whatever a failing resolver left is no address
    }
    return result;
}

void NormalizeAddressText(char* text) {
    if (text == nullptr) return;
    if (char* zone = strchr(text, '%')) *zone = '\0';
    static const char kMappedPrefix[] = "::ffff:";
    const size_t prefixLength = sizeof kMappedPrefix - 1;
    if (strncasecmp(text, kMappedPrefix, prefixLength) != 0) return;
    char rest[64];
    // The copy goes through rest because the source lies inside the destination.
    const size_t length = CopyBounded(rest, text + prefixLength, sizeof rest);
    memcpy(text, rest, length + 1);  // never longer than what it replaces
}

void SocketAddressToBytes(const struct sockaddr* address, uint8_t* bytes) {
    memset(bytes, 0, 16);
    if (address == nullptr) return;
    if (address->sa_family == AF_INET) {
        struct sockaddr_in in;
        // Copied into a local struct rather than read through a cast pointer.
        memcpy(&in, address, sizeof in);
        memcpy(bytes, &in.sin_addr, 4);
    } else if (address->sa_family == AF_INET6) {
        struct sockaddr_in6 in6;
        memcpy(&in6, address, sizeof in6);
        memcpy(bytes, &in6.sin6_addr, 16);
    }
}

uint32_t MappedIpv6ToIpv4(const uint8_t* address) {
    static const uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (memcmp(address, kPrefix, sizeof kPrefix) != 0) return 0;
    uint32_t ipv4;
    memcpy(&ipv4, address + 12, 4);
    return ipv4;
}

void Ipv4ToMappedIpv6(uint32_t address, uint8_t* mapped) {
    memset(mapped, 0, 10);
    mapped[10] = 0xFF;
    mapped[11] = 0xFF;
    memcpy(mapped + 12, &address, 4);
}

// The probe socket is closed whether or not the option call succeeds.
bool IsDualStackAvailable() {
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return false;
    const int off = 0;
    const bool ok = setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0;
    close(fd);
    return ok;
}

}  // namespace scrivane
