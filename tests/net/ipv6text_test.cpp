#include "scrivane/net/ipv6text.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace scrivane;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes FromPton(const char* text) {
    Bytes bytes(16);
    EXPECT_EQ(inet_pton(AF_INET6, text, bytes.data()), 1) << text;
    return bytes;
}

std::string ToText(const Bytes& bytes) {
    char text[Ipv6TextSize];
    const int length = Ipv6ToText(text, bytes.data());
    EXPECT_EQ(length, static_cast<int>(strlen(text)));
    return text;
}

TEST(Ipv6ToText, WritesUppercaseGroupsAndCompressesTheFirstLongestZeroRun) {
    struct Case {
        const char* address;
        const char* text;
    } const cases[] = {
        {"2001:db8:0:0:1:0:0:1", "2001:DB8::1:0:0:1"},  // first of two equal runs
        {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},        // the longer run wins
        {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},         // a single zero group stays
        {"::ffff:192.0.2.1", "192.0.2.1"},              // mapped: a plain dotted quad
        {"::192.0.2.1", "::C000:201"},                  // compatible is not mapped
        {"::", "::"},
        {"::1", "::1"},
        {"1::", "1::"},
        {"fe80::", "FE80::"},
        {"0:0:1::", "0:0:1::"},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF"},
        {"::ffff:0:0", "0.0.0.0"},
        {"0:0:0:0:0:fffe:0:0", "::FFFE:0:0"},
    };
    for (const Case& c : cases) EXPECT_EQ(ToText(FromPton(c.address)), c.text) << c.address;
}

TEST(Ipv6PrefixToText, AppendsTheDecimalPrefixLength) {
    char text[Ipv6PrefixTextSize];
    EXPECT_EQ(Ipv6PrefixToText(text, 10, FromPton("fe80::").data()), 9);
    EXPECT_STREQ(text, "FE80::/10");
    // The longest text fills the documented buffer exactly.
    memset(text, '#', sizeof text);
    EXPECT_EQ(Ipv6PrefixToText(text, 128, Bytes(16, 0xFF).data()), Ipv6PrefixTextSize - 1);
    EXPECT_STREQ(text, "FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF/128");
}

TEST(ParseIpv6Text, ReadsTheWrittenForms) {
    struct Case {
        const char* text;
        const char* same;  // the same address as the C library reads it
    } const cases[] = {
        {"1::2", "1::2"},
        {"::1", "::1"},
        {"1::", "1::"},
        {"::", "::"},
        {"::ffff:10.1.2.3", "::ffff:10.1.2.3"},
        {"::10.1.2.3", "::10.1.2.3"},
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
        {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:1.2.3.4"},
        {"FE80::aB:0001", "fe80::ab:1"},
        {"1:2:3:4:5:6::8", "1:2:3:4:5:6:0:8"},  // "::" for a single group
        {"::ffff:1.2.3", "::ffff:1.2.0.3"},     // the short dotted forms read as usual
        {"::ffff:0177.1", "::ffff:127.0.0.1"},  // octal, as the IPv4 forms allow
    };
    for (const Case& c : cases) {
        Bytes bytes(16, 0xAA);
        EXPECT_EQ(ParseIpv6Text(c.text, bytes.data()), 0) << c.text;
        EXPECT_EQ(bytes, FromPton(c.same)) << c.text;
    }
}

TEST(ParseIpv6Text, RejectsMalformedTextWithAZeroOutput) {
    const char* const bad[] = {
        "1.2.3.4",                 // no colon
        "fe80::1%eth0",            // zone index: outside the character set
        "1::2::3",                 // second gap
        "12345::1",                // five digits without a dotted part
        "1:2",                     // no gap and fewer than eight groups
        "1:2:3:4:5:6:7",           // likewise
        "1:2:3:4:5:6:1.2.3.4:1",   // dotted part not last
        "::1.2",                   // a '.' inside a short group
        "1:2:3:4:5:6:7:8.",        // likewise, with all eight groups
        "::1.2.3.256",             // dotted part out of range
        "::ffff:1.2.3.4.5",        // five dotted parts
        "::1:2:3:4:5:6:7",         // eight colons
        "1:2:3:4:5:6:7:8:9",
        ":::",
        ":",
        "",
        "1:",
        ":1",
        ":1::2",
        "1:2:3:4:5:6:7:",
        "1::2:3:4:5:6:7:8",       // the gap would push past 16 bytes
        "::ffff:0000000012.1.2.3",  // a valid dotted part, but 16 characters
        " ::1",
        "::g",
    };
    for (const char* text : bad) {
        Bytes bytes(16, 0xAA);
        EXPECT_EQ(ParseIpv6Text(text, bytes.data()), -1) << '"' << text << '"';
        EXPECT_EQ(bytes, Bytes(16, 0)) << text;
    }
    Bytes bytes(16, 0xAA);
    EXPECT_EQ(ParseIpv6Text(nullptr, bytes.data()), -1);
    EXPECT_EQ(bytes, Bytes(16, 0));
}

TEST(ParseIpv6Prefix, ReadsTheLengthAfterTheSlash) {
    struct Case {
        const char* text;
        int result;
        int prefixLength;
        const char* address;  // for the C library; null: all zero
    } const cases[] = {
        {"fe80::/64", 0, 64, "fe80::"},
        {"fe80::", 0, 128, "fe80::"},
        {"::/0", 0, 0, "::"},
        {"2001:db8::/032", 0, 32, "2001:db8::"},
        {"fe80::/128", 0, 128, "fe80::"},
        {"fe80::/129", -1, 128, nullptr},
        {"fe80::/", -1, 128, nullptr},    // no number is not 0
        {"fe80::/6a", -1, 128, nullptr},  // nor is a number followed by more
        {"fe80::/-1", -1, 128, nullptr},
        {"fe80::/99999999999999999999", -1, 128, nullptr},
        {"/64", -1, 128, nullptr},
        {"1:2/64", -1, 128, nullptr},
        {"fe80::/64/64", -1, 128, nullptr},
        // The length reads as a decimal conversion reads it: blanks and a
        // sign may lead, but there must be digits and nothing after them.
        {"fe80::/+64", 0, 64, "fe80::"},
        {"::/ 64", 0, 64, "::"},
        {"fe80::/\t +10", 0, 10, "fe80::"},
        {"::/-0", 0, 0, "::"},
        {"fe80::/+", -1, 128, nullptr},
        {"fe80::/ ", -1, 128, nullptr},
        {"::/A", -1, 128, nullptr},
        {"fe80::/0x10", -1, 128, nullptr},  // a conversion would stop at the x: 0, everything
        {"fe80::/1e2", -1, 128, nullptr},
        {"fe80::/64 ", -1, 128, nullptr},
        {"fe80::/+-1", -1, 128, nullptr},
        {"fe80::/- 1", -1, 128, nullptr},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        uint8_t prefixLength = 7;
        Bytes bytes(16, 0xAA);
        EXPECT_EQ(ParseIpv6Prefix(&text[0], &prefixLength, bytes.data()), c.result) << c.text;
        EXPECT_EQ(prefixLength, c.prefixLength) << c.text;
        EXPECT_EQ(bytes, c.address != nullptr ? FromPton(c.address) : Bytes(16, 0)) << c.text;
        EXPECT_EQ(text, c.text) << "the caller's text is left as it was";
    }
}

// Addresses that exercise the writer and the reader: zero runs of every
// length at every position, mapped and compatible forms, random ones.
std::vector<Bytes> GeneratedAddresses() {
    std::vector<Bytes> out;
    std::mt19937 random(20261212);
    for (int start = 0; start < 8; ++start) {
        for (int length = 0; start + length <= 8; ++length) {
            Bytes bytes(16);
            for (int group = 0; group < 8; ++group) {
                const bool zero = group >= start && group < start + length;
                bytes[2 * group] = zero ? 0 : static_cast<uint8_t>(random() & 0xFF);
                bytes[2 * group + 1] = zero ? 0 : static_cast<uint8_t>(random() | 1);
            }
            out.push_back(bytes);
        }
    }
    for (int i = 0; i < 2000; ++i) {
        Bytes bytes(16);
        for (auto& b : bytes) b = static_cast<uint8_t>(random());
        // Sparse groups give many runs, some of equal length.
        for (int group = 0; group < 8; ++group) {
            if (random() % 3 == 0) bytes[2 * group] = bytes[2 * group + 1] = 0;
        }
        out.push_back(bytes);
        Bytes special(16, 0);
        memcpy(special.data() + 12, bytes.data(), 4);
        out.push_back(special);  // compatible (or ::, ::1 ... when small)
        special[10] = special[11] = 0xFF;
        out.push_back(special);  // mapped
    }
    return out;
}

TEST(Ipv6Text, AgreesWithTheCLibraryOverGeneratedAddresses) {
    for (const Bytes& bytes : GeneratedAddresses()) {
        const std::string text = ToText(bytes);
        const bool mapped = bytes[10] == 0xFF && bytes[11] == 0xFF &&
                            std::all_of(bytes.begin(), bytes.begin() + 10, [](uint8_t b) { return b == 0; });
        Bytes back(16);
        if (mapped) {
            ASSERT_EQ(inet_pton(AF_INET, text.c_str(), back.data() + 12), 1) << text;
            EXPECT_EQ(memcmp(back.data() + 12, bytes.data() + 12, 4), 0) << text;
        } else {
            ASSERT_EQ(inet_pton(AF_INET6, text.c_str(), back.data()), 1) << text;
            EXPECT_EQ(back, bytes) << text;
            EXPECT_EQ(ParseIpv6Text(text.c_str(), back.data()), 0) << text;
            EXPECT_EQ(back, bytes) << text;
        }
        // The C library's own text, in lower case and with dotted tails.
        char reference[INET6_ADDRSTRLEN];
        ASSERT_NE(inet_ntop(AF_INET6, bytes.data(), reference, sizeof reference), nullptr);
        EXPECT_EQ(ParseIpv6Text(reference, back.data()), 0) << reference;
        EXPECT_EQ(back, bytes) << reference;
        // Every group written out, with leading zeros.
        char full[40];
        snprintf(full, sizeof full, "%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x",
                 bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                 bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
        EXPECT_EQ(ParseIpv6Text(full, back.data()), 0) << full;
        EXPECT_EQ(back, bytes) << full;
    }
}

TEST(ParseIpv6Text, AgreesWithTheCLibraryOnMutatedText) {
    // One-character edits of valid texts: whatever both readers accept must
    // give the same bytes.
    const char alphabet[] = "0123456789abcdefABCDEF:.";
    std::mt19937 random(7);
    int bothAccepted = 0;
    int checked = 0;
    for (const Bytes& bytes : GeneratedAddresses()) {
        char base[INET6_ADDRSTRLEN];
        ASSERT_NE(inet_ntop(AF_INET6, bytes.data(), base, sizeof base), nullptr);
        for (int round = 0; round < 4; ++round) {
            std::string text = base;
            const size_t at = random() % (text.size() + 1);
            const char ch = alphabet[random() % (sizeof alphabet - 1)];
            switch (random() % 3) {
                case 0: text.insert(at, 1, ch); break;
                case 1: if (at < text.size()) text.erase(at, 1); break;
                default: if (at < text.size()) text[at] = ch; break;
            }
            Bytes ours(16);
            Bytes theirs(16);
            const bool oursOk = ParseIpv6Text(text.c_str(), ours.data()) == 0;
            const bool theirsOk = inet_pton(AF_INET6, text.c_str(), theirs.data()) == 1;
            ++checked;
            if (!oursOk) {
                EXPECT_EQ(ours, Bytes(16, 0)) << text;
            }
            if (oursOk && theirsOk) {
                ++bothAccepted;
                EXPECT_EQ(ours, theirs) << text;
            }
        }
    }
    // The edits must leave plenty of valid texts, or the check says nothing.
    EXPECT_GT(bothAccepted, checked / 10);
}

}  // namespace
