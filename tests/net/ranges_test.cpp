/*
 * Exercises the address-range helpers: parsing IPv4 and IPv6 ranges written as a prefix, a dash
 * pair, a wildcard or a single address; testing membership; counting common prefix bits; and
 * turning socket addresses and mapped IPv6 addresses into text or bytes. Table tests pin each
 * accepted and rejected form. Seeded random rounds check that a parsed prefix holds exactly the
 * addresses whose leading bits match. The parsers take writable text and may rewrite it, so every
 * call gets a fresh copy of its input. FromPton and Text turn IPv6 text into 16 bytes and back,
 * for expected values and failure messages.
 */
#include "scrivane/net/ranges.h"

#include "scrivane/net/ipv6text.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace scrivane;

namespace {

using Bytes = std::vector<uint8_t>;

// Builds expected 16-byte values. The vector starts as 16 zero bytes, and text that inet_pton
// rejects becomes a test failure naming that text.
Bytes FromPton(const char* text) {
    Bytes bytes(16);
    EXPECT_EQ(inet_pton(AF_INET6, text, bytes.data()), 1) << text;
    return bytes;
}

// Formats an address only for failure messages; INET6_ADDRSTRLEN holds the longest IPv6 text plus
// its terminator.
std::string Text(const Bytes& bytes) {
    char text[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, bytes.data(), text, sizeof text);
    return text;
}

// Each row gives the result and the bounds; rows of -1 expect both bounds zeroed. A dash pair
// comes out ordered, and a wildcard fills the starred bytes with 0 for low and 255 for high, so
// 10.1.*.* gives 0x0A010000 to 0x0A01FFFF.
TEST(ParseIpv4Range, ReadsEveryForm) {
    struct Case {
        const char* text;
        int result;
        uint32_t low;
        uint32_t high;
    } const cases[] = {
        {"*", 0, 0, 0xFFFFFFFF},
        {"*.*.*.*", 0, 0, 0xFFFFFFFF},
        {"0.0.0.0/0", 0, 0, 0xFFFFFFFF},
        {"0.0.0.0/8", -1, 0, 0},    // only the whole space may start at 0
        {"10.0.0.0/0", -1, 0, 0},
        {"10.0.0.0/33", -1, 0, 0},
        {"10.0.0.4/30", 0, 0x0A000004, 0x0A000007},
        {"10.0.0.5/30", -1, 0, 0},  // host bits set
        {"10.0.0.0/24", 0, 0x0A000000, 0x0A0000FF},
        {"10.0.0.5/32", 0, 0x0A000005, 0x0A000005},
        {"128.0.0.0/1", 0, 0x80000000, 0xFFFFFFFF},
        {"255.255.255.255/32", 0, 0xFFFFFFFF, 0xFFFFFFFF},
        {"255.255.255.0/24", 0, 0xFFFFFF00, 0xFFFFFFFF},
        {"10.0.0.0/", -1, 0, 0},    // no bit count is not 0 bits
        {"10.0.0.0/8x", -1, 0, 0},
        {"10.0.0.0/-8", -1, 0, 0},
        {"10.0.0.0/4294967304", -1, 0, 0},
        {"10.0.0.0/+8", 0, 0x0A000000, 0x0AFFFFFF},  // a sign may lead the bit count
        {"0.0.0.0/-0", 0, 0, 0xFFFFFFFF},
        {"10.0.0.0/+", -1, 0, 0},
        {"10.0.0.0/0x10", -1, 0, 0},  // digits must run to the end
        {"10.0.0.0/1e2", -1, 0, 0},
        {"bogus/8", -1, 0, 0},      // rejected text is not 255.255.255.255
        {"10.0.0.9-10.0.0.1", 0, 0x0A000001, 0x0A000009},  // swapped
        {"10.0.0.1-10.0.0.9", 0, 0x0A000001, 0x0A000009},
        {"0.0.0.0-10.0.0.1", 0, 0, 0x0A000001},
        {"10.0.0.1-0.0.0.0", -1, 0, 0},
        {"10.0.0.1-bogus", -1, 0, 0},
        {"bogus-10.0.0.1", -1, 0, 0},
        {"10.0.0.1-", -1, 0, 0},
        {"10.0.0.1-10.0.0.2-10.0.0.3", -1, 0, 0},
        {"10.0.0.1-255.255.255.255", 0, 0x0A000001, 0xFFFFFFFF},
        {"10.*.*.*", 0, 0x0A000000, 0x0AFFFFFF},
        {"10.1.*.*", 0, 0x0A010000, 0x0A01FFFF},
        {"10.1.2.*", 0, 0x0A010200, 0x0A0102FF},
        {"10.*.*", 0, 0x0A000000, 0x0A00FFFF},   // short form 10.0.0
        {"10.*.2.3", 0, 0x0A000000, 0x0A0000FF},  // cut at the first ".*": 10.0
        {"0.*.*.*", -1, 0, 0},
        {"1*", -1, 0, 0},          // a '*' that is no wildcard part
        {"*.1.2.3", -1, 0, 0},
        {"*.*", -1, 0, 0},
        {"1.2.3.4.*", -1, 0, 0},
        {"300.*", -1, 0, 0},
        {"10.0.0.1", 0, 0x0A000001, 0x0A000001},
        {"255.255.255.255", 0, 0xFFFFFFFF, 0xFFFFFFFF},
        {"0.0.0.0", -1, 0, 0},
        {"256.1.1.1", -1, 0, 0},
        {"bogus", -1, 0, 0},
        {"", -1, 0, 0},
        {" \t10.0.0.1 - 10.0.0.2\t", 0, 0x0A000001, 0x0A000002},
        {"10.0.0.1\n", -1, 0, 0},  // only spaces and tabs are removed
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        // These nonzero fill values show whether a failing parse really zeroed both bounds rather
        // than leaving them untouched.
        uint32_t low = 0x5A5A5A5A;
        uint32_t high = 0xA5A5A5A5;
        EXPECT_EQ(ParseIpv4Range(&text[0], &low, &high), c.result) << '"' << c.text << '"';
        EXPECT_EQ(low, c.low) << c.text;
        EXPECT_EQ(high, c.high) << c.text;
    }
    // A null text is rejected like any bad text: -1, and both bounds zeroed.
    uint32_t low = 1;
    uint32_t high = 1;
    EXPECT_EQ(ParseIpv4Range(nullptr, &low, &high), -1);
    EXPECT_EQ(low, 0u);
    EXPECT_EQ(high, 0u);
}

// A wildcard is left in the buffer as its low address with the blanks stripped, so " 192.168.1.* "
// reads back as 192.168.1.0.
TEST(ParseIpv4Range, RewritesTheCallersText) {
    char wildcard[] = " 192.168.1.* ";
    uint32_t low;
    uint32_t high;
    ASSERT_EQ(ParseIpv4Range(wildcard, &low, &high), 0);
    EXPECT_EQ(low, 0xC0A80100u);
    EXPECT_EQ(high, 0xC0A801FFu);
    EXPECT_STREQ(wildcard, "192.168.1.0");
    // The dash and slash forms only lose their blanks.
    char dash[] = "10.0.0.1 - 10.0.0.2";
    ASSERT_EQ(ParseIpv4Range(dash, &low, &high), 0);
    EXPECT_STREQ(dash, "10.0.0.1-10.0.0.2");
    char slash[] = "10.0.0.0 /8";
    ASSERT_EQ(ParseIpv4Range(slash, &low, &high), 0);
    EXPECT_STREQ(slash, "10.0.0.0/8");
}

TEST(Ipv4InRange, HoldsExactlyTheAddressesOfARandomPrefix) {
    std::mt19937 random(4242);
    for (int round = 0; round < 3000; ++round) {
        // bits runs from 1 to 32, so the shift below is 0 to 31; shifting a 32-bit value by 32 is
        // undefined in C++.
        const unsigned bits = 1 + random() % 32;
        const uint32_t mask = 0xFFFFFFFFu << (32 - bits);
        uint32_t network = static_cast<uint32_t>(random()) & mask;
        // 0x80000000 has no host bits for any bits from 1 to 32, since every mask keeps the top
        // bit.
        if (network == 0) network = 0x80000000u;  // an address of 0 needs /0
        char text[32];
        snprintf(text, sizeof text, "%u.%u.%u.%u/%u", network >> 24, (network >> 16) & 0xFF,
                 (network >> 8) & 0xFF, network & 0xFF, bits);
        std::string copy = text;
        uint32_t low;
        uint32_t high;
        ASSERT_EQ(ParseIpv4Range(&copy[0], &low, &high), 0) << text;
        EXPECT_EQ(low, network) << text;
        EXPECT_EQ(high, network | ~mask) << text;
        // The probes are one random address, one with the prefix kept and random host bits, and
        // the four neighbours of the bounds. high + 1 wraps to 0 for a range ending at 0xFFFFFFFF,
        // and the expectation still rejects it because 0 differs from the network in the top bit.
        const uint32_t probes[] = {static_cast<uint32_t>(random()), network | (static_cast<uint32_t>(random()) & ~mask),
                                   low - 1, low, high, high + 1};
        for (uint32_t probe : probes) {
            // The text is restored before each call, since the previous call may have rewritten
            // it.
            copy = text;
            // An address is a member exactly when every bit under the mask equals the network's.
            EXPECT_EQ(Ipv4InRange(&copy[0], probe), ((probe ^ network) & mask) == 0) << text << " " << probe;
        }
    }
    char bad[] = "10.0.0.5/24";
    EXPECT_FALSE(Ipv4InRange(bad, 0x0A000005));
}

// Rows with null bounds expect -1 and both outputs zeroed. A bare "::" stands for the whole space.
// Dash pairs are ordered by unsigned value, so ffff:: and 1:: give 1:: as low.
TEST(ParseIpv6Range, ReadsEveryForm) {
    struct Case {
        const char* text;
        int result;
        const char* low;
        const char* high;
    } const cases[] = {
        {"::", 0, "::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
        {" :: ", 0, "::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
        {"::/0", 0, "::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
        {"::/128", 0, "::", "::"},
        {"fe80::/10", 0, "fe80::", "febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
        {"2001:db8::/32", 0, "2001:db8::", "2001:db8:ffff:ffff:ffff:ffff:ffff:ffff"},
        {"2001:db8::/33", 0, "2001:db8::", "2001:db8:7fff:ffff:ffff:ffff:ffff:ffff"},
        {"2001:db8:0:0:1::/80", 0, "2001:db8::1:0:0:0", "2001:db8::1:ffff:ffff:ffff"},
        {"2001:db8::1", 0, "2001:db8::1", "2001:db8::1"},
        {"::ffff:10.1.2.0/120", 0, "::ffff:10.1.2.0", "::ffff:10.1.2.255"},
        {"2001:db8::1-2001:db8::5", 0, "2001:db8::1", "2001:db8::5"},
        {"2001:db8::5-2001:db8::1", 0, "2001:db8::1", "2001:db8::5"},
        {"ffff::-1::", 0, "1::", "ffff::"},  // unsigned order: the upper half is above
        {"2001:db8::1 - 2001:db8::5", 0, "2001:db8::1", "2001:db8::5"},
        {"2001:db8::1/64", -1, nullptr, nullptr},  // host bits set in a whole host word
        {"2001:db8::1:0:0/80", -1, nullptr, nullptr},
        {"2001:db8:8000::/33", 0, "2001:db8:8000::", "2001:db8:ffff:ffff:ffff:ffff:ffff:ffff"},
        {"2001:db8:4000::/33", -1, nullptr, nullptr},
        {"fe80::/0", -1, nullptr, nullptr},
        {"fe80::/129", -1, nullptr, nullptr},
        {"fe80::/", -1, nullptr, nullptr},
        {"fe80:: / +10", 0, "fe80::", "febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
        {"::/A", -1, nullptr, nullptr},
        {"2001:db8::1-", -1, nullptr, nullptr},
        {"2001:db8::1-bogus", -1, nullptr, nullptr},
        {"1:2-1:3", -1, nullptr, nullptr},
        {"::1-::2-::3", -1, nullptr, nullptr},
        {"bogus", -1, nullptr, nullptr},
        {"", -1, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        // The fill bytes 0x5A and 0xA5 expose any bound that a failing parse does not clear.
        Bytes low(16, 0x5A);
        Bytes high(16, 0xA5);
        EXPECT_EQ(ParseIpv6Range(&text[0], low.data(), high.data()), c.result) << '"' << c.text << '"';
        // A null expectation means 16 zero bytes; the actual value is printed as text when the
        // check fails.
        EXPECT_EQ(low, c.low != nullptr ? FromPton(c.low) : Bytes(16, 0)) << c.text << " low " << Text(low);
        EXPECT_EQ(high, c.high != nullptr ? FromPton(c.high) : Bytes(16, 0)) << c.text << " high " << Text(high);
    }
    Bytes low(16, 1);
    Bytes high(16, 1);
    // A null text must give -1 and zero both 16-byte bounds.
    EXPECT_EQ(ParseIpv6Range(nullptr, low.data(), high.data()), -1);
    EXPECT_EQ(low, Bytes(16, 0));
    EXPECT_EQ(high, Bytes(16, 0));
}

// bits spans 0 to 128 inclusive, so the whole space and single addresses both occur.
TEST(Ipv6InRange, HoldsExactlyTheAddressesOfARandomPrefix) {
    std::mt19937 random(99);
    for (int round = 0; round < 2000; ++round) {
        const int bits = static_cast<int>(random() % 129);
        Bytes network(16);
        for (auto& b : network) b = static_cast<uint8_t>(random());
        // Bit n is bit 7 - n % 8 of byte n / 8, most significant first; for n = 10 that is mask
        // 0x20 of byte 1. Clearing every bit from bits on leaves a network with no host bits set.
        for (int bit = bits; bit < 128; ++bit) network[bit / 8] &= static_cast<uint8_t>(~(0x80 >> (bit % 8)));
        char text[Ipv6PrefixTextSize];
        // The text comes from the prefix formatter, so each round also shows that the formatter's
        // output parses back to the same network.
        Ipv6PrefixToText(text, static_cast<uint8_t>(bits), network.data());
        std::string copy = text;
        Bytes low(16);
        Bytes high(16);
        ASSERT_EQ(ParseIpv6Range(&copy[0], low.data(), high.data()), 0) << text;
        EXPECT_EQ(low, network) << text;
        // high must match the network on the first bits bits and be all ones after them.
        for (int bit = 0; bit < 128; ++bit) {
            const bool set = (high[bit / 8] >> (7 - bit % 8)) & 1;
            const bool expected = bit < bits ? ((network[bit / 8] >> (7 - bit % 8)) & 1) != 0 : true;
            ASSERT_EQ(set, expected) << text << " bit " << bit;
        }
        // A probe belongs exactly when its leading bits match.
        for (int probeRound = 0; probeRound < 4; ++probeRound) {
            Bytes probe(16);
            for (auto& b : probe) b = static_cast<uint8_t>(random());
            // Rounds 0 and 1 copy the whole prefix into the probe; rounds 2 and 3 copy a random
            // number of leading bits, so the probe may land on either side.
            const int keep = probeRound < 2 ? bits : static_cast<int>(random() % 129);
            for (int bit = 0; bit < keep; ++bit) {
                const uint8_t m = static_cast<uint8_t>(0x80 >> (bit % 8));
                probe[bit / 8] = static_cast<uint8_t>((probe[bit / 8] & ~m) | (network[bit / 8] & m));
            }
            // Flipping one prefix bit puts the probe outside. With bits 0 there is no prefix bit
            // to flip, and random() % 0 would divide by zero.
            if (probeRound == 1 && bits > 0) {
                const int flip = static_cast<int>(random() % bits);
                probe[flip / 8] ^= static_cast<uint8_t>(0x80 >> (flip % 8));
            }
            // A probe is a member when at least bits leading bits agree, measured with
            // CommonPrefixBits, which has its own test below.
            const bool expected = CommonPrefixBits(probe.data(), network.data(), 16) >= bits;
            copy = text;
            EXPECT_EQ(Ipv6InRange(&copy[0], probe.data()), expected) << text << " " << Text(probe);
        }
    }
}

// 8000:: has the top bit set, and the range must treat it as the larger number, so 7fff:ffff:…
// falls below it and outside.
TEST(Ipv6InRange, OrdersAddressesAsUnsignedNumbers) {
    char upper[] = "8000::-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";
    EXPECT_TRUE(Ipv6InRange(upper, FromPton("8000::").data()));
    // Restores the text that the first call may have rewritten.
    strcpy(upper, "8000::-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff");
    EXPECT_FALSE(Ipv6InRange(upper, FromPton("7fff:ffff:ffff:ffff:ffff:ffff:ffff:ffff").data()));
    char all[] = "::";
    // A bare "::" covers every address, up to all ones.
    EXPECT_TRUE(Ipv6InRange(all, Bytes(16, 0xFF).data()));
    char bad[] = "2001:db8::1/64";
    // A prefix with host bits set matches nothing, not even its own address.
    EXPECT_FALSE(Ipv6InRange(bad, FromPton("2001:db8::1").data()));
}

// Trace of the fifth row: 0x12 equals 0x12 for 8 bits, then 0x00 and 0x40 first differ at the
// second bit, giving 9; the third byte is never compared.
TEST(CommonPrefixBits, CountsEqualLeadingBits) {
    struct Case {
        Bytes first;
        Bytes second;
        int bits;
    } const cases[] = {
        {{0x0A, 0x00}, {0x0A, 0x00}, 16},
        {{0x80}, {0x00}, 0},
        {{0xF0}, {0xF8}, 4},
        {{0xFF, 0xFE}, {0xFF, 0xFF}, 15},
        {{0x12, 0x00, 0xFF}, {0x12, 0x40, 0x00}, 9},  // stops at the first differing byte
        {{}, {}, 0},
    };
    for (const Case& c : cases) {
        // The length is passed in bytes; an empty pair gives 0.
        EXPECT_EQ(CommonPrefixBits(c.first.data(), c.second.data(), c.first.size()), c.bits);
    }
}

// Returns the text length without the terminator, so 16 bytes suffice for the longest text, 15
// characters.
TEST(Ipv4ToText, WritesFourDecimalBytes) {
    char text[16];
    EXPECT_EQ(Ipv4ToText(text, 0x0A000001), 8);
    EXPECT_STREQ(text, "10.0.0.1");
    EXPECT_EQ(Ipv4ToText(text, 0xFFFFFFFF), 15);
    EXPECT_STREQ(text, "255.255.255.255");
    EXPECT_EQ(Ipv4ToText(text, 0), 7);
    EXPECT_STREQ(text, "0.0.0.0");
}

// Drops a zone after '%' and a leading ::ffff: in either letter case, and leaves ::ffff and plain
// IPv4 text as they are.
TEST(NormalizeAddressText, DropsZoneAndMappedPrefix) {
    struct Case {
        const char* text;
        const char* normal;
    } const cases[] = {
        {"::FFFF:10.1.2.3", "10.1.2.3"},
        {"::ffff:10.1.2.3", "10.1.2.3"},
        {"fe80::1%4", "fe80::1"},
        {"fe80::1%eth0", "fe80::1"},
        {"::ffff:10.1.2.3%eth0", "10.1.2.3"},
        {"::1", "::1"},
        {"::ffff", "::ffff"},
        {"10.1.2.3", "10.1.2.3"},
        {"", ""},
        {"%", ""},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        NormalizeAddressText(&text[0]);
        EXPECT_STREQ(text.c_str(), c.normal) << c.text;
    }
    // What follows the prefix is kept up to 63 characters.
    std::string text = "::ffff:" + std::string(100, 'a');
    NormalizeAddressText(&text[0]);
    EXPECT_STREQ(text.c_str(), std::string(63, 'a').c_str());
    // A null pointer is passed to show the call accepts it.
    NormalizeAddressText(nullptr);
}

// Expects numeric text only: a mapped IPv6 address is shown as IPv4, and no zone suffix appears
// even with a scope id.
TEST(SocketAddressToText, WritesNumericHostText) {
    struct sockaddr_in in = {};
    in.sin_family = AF_INET;
    in.sin_port = htons(80);
    in.sin_addr.s_addr = htonl(0x0A010203);
    // The buffer is prefilled, so a missing write would show in the checks.
    char text[64] = "junk";
    EXPECT_EQ(SocketAddressToText(reinterpret_cast<sockaddr*>(&in), text, sizeof text), 0);
    EXPECT_STREQ(text, "10.1.2.3");

    struct sockaddr_in6 in6 = {};
    in6.sin6_family = AF_INET6;
    memcpy(&in6.sin6_addr, FromPton("::ffff:10.1.2.3").data(), 16);
    EXPECT_EQ(SocketAddressToText(reinterpret_cast<sockaddr*>(&in6), text, sizeof text), 0);
    EXPECT_STREQ(text, "10.1.2.3");

    memcpy(&in6.sin6_addr, FromPton("fe80::1").data(), 16);
    in6.sin6_scope_id = 4;
    EXPECT_EQ(SocketAddressToText(reinterpret_cast<sockaddr*>(&in6), text, sizeof text), 0);
    EXPECT_STREQ(text, "fe80::1");

    memcpy(&in6.sin6_addr, FromPton("2001:db8::1").data(), 16);
    in6.sin6_scope_id = 0;
    EXPECT_EQ(SocketAddressToText(reinterpret_cast<sockaddr*>(&in6), text, sizeof text), 0);
    EXPECT_STREQ(text, "2001:db8::1");

    // Too small a buffer: the resolver's failure, and no text.
    char small[4] = "abc";
    EXPECT_NE(SocketAddressToText(reinterpret_cast<sockaddr*>(&in), small, sizeof small), 0);
    EXPECT_STREQ(small, "");
    EXPECT_NE(SocketAddressToText(nullptr, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
}

// The 0xEE fill shows that all 16 bytes are written. IPv4 fills the first four bytes and zeros
// follow, and any other family gives all zeros.
TEST(SocketAddressToBytes, CopiesTheAddressOfEitherFamily) {
    struct sockaddr_in in = {};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(0x0A010203);
    Bytes bytes(16, 0xEE);
    SocketAddressToBytes(reinterpret_cast<sockaddr*>(&in), bytes.data());
    EXPECT_EQ(bytes, Bytes({10, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    struct sockaddr_in6 in6 = {};
    in6.sin6_family = AF_INET6;
    memcpy(&in6.sin6_addr, FromPton("2001:db8::7").data(), 16);
    SocketAddressToBytes(reinterpret_cast<sockaddr*>(&in6), bytes.data());
    EXPECT_EQ(bytes, FromPton("2001:db8::7"));

    struct sockaddr other = {};
    other.sa_family = AF_UNIX;
    bytes.assign(16, 0xEE);
    SocketAddressToBytes(&other, bytes.data());
    EXPECT_EQ(bytes, Bytes(16, 0));
}

TEST(MappedIpv6, ConvertsBothWays) {
    Bytes mapped(16, 0xEE);
    // Takes the IPv4 address in network byte order, hence htonl; MappedIpv6ToIpv4 returns it in
    // that order too.
    Ipv4ToMappedIpv6(htonl(0xC0000201), mapped.data());
    EXPECT_EQ(mapped, FromPton("::ffff:192.0.2.1"));
    EXPECT_EQ(MappedIpv6ToIpv4(mapped.data()), htonl(0xC0000201));
    // Any 16 bytes not of the ::ffff:a.b.c.d form give 0, whether the ffff word is missing or a
    // leading word is nonzero.
    EXPECT_EQ(MappedIpv6ToIpv4(FromPton("::192.0.2.1").data()), 0u);  // compatible, not mapped
    EXPECT_EQ(MappedIpv6ToIpv4(FromPton("1::ffff:192.0.2.1").data()), 0u);
}

// Skipped where IsDualStackAvailable is false. Otherwise a real IPv4 connection to an IPv6
// listener shows the answer holds.
TEST(IsDualStackAvailable, WhenTrueAnIpv6ListenerTakesIpv4Connections) {
    if (!IsDualStackAvailable()) GTEST_SKIP() << "no dual-stack IPv6 sockets here";
    const int listener = socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_GE(listener, 0);
    const int off = 0;
    // An IPv6 socket takes IPv4 connections only with IPV6_V6ONLY off, so it is turned off
    // explicitly rather than left to the system default.
    ASSERT_EQ(setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off), 0);
    struct sockaddr_in6 any = {};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    // The zeroed struct carries port 0, so the system picks a free port, which getsockname reads
    // back.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t length = sizeof any;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&any), &length), 0);

    const int client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_GE(client, 0);
    struct sockaddr_in loopback = {};
    loopback.sin_family = AF_INET;
    // Both port fields are in network byte order, so no conversion is needed.
    loopback.sin_port = any.sin6_port;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback), 0);
    struct sockaddr_in6 peer = {};
    length = sizeof peer;
    // The peer buffer is IPv6-sized because the listener is IPv6.
    const int accepted = accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
    EXPECT_GE(accepted, 0);
    // The IPv4 peer arrives as a mapped address, which the helpers undo.
    char text[64];
    EXPECT_EQ(SocketAddressToText(reinterpret_cast<sockaddr*>(&peer), text, sizeof text), 0);
    EXPECT_STREQ(text, "127.0.0.1");
    if (accepted >= 0) close(accepted);
    close(client);
    close(listener);
}

}  // namespace
