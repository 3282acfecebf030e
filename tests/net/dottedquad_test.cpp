/*
 * Tests ParseDottedQuad and ParseDottedQuadSpan. Each accepted form is compared with its expected
 * host-order value, and with inet_pton wherever that reader also accepts the text. Each malformed
 * text must return -1 and leave the caller's output as it was. The span form must read only the
 * length it is given.
 */
#include "scrivane/net/dottedquad.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

using namespace scrivane;

namespace {

TEST(ParseDottedQuad, ReadsTheStandardFormsInNetworkOrder) {
    struct Case {
        const char* text;
        uint32_t hostOrder;
    } const cases[] = {
        {"10.1.2.3", 0x0A010203},
        {"255.255.255.255", 0xFFFFFFFF},  // a valid address, not a failure value
        {"0.0.0.0", 0},
        {"10.1.2", 0x0A010002},    // the last part fills the remaining two bytes
        {"10.65535", 0x0A00FFFF},  // ... or three
        {"167772161", 0x0A000001},
        {"0x0A.010.0.1", 0x0A080001},  // hexadecimal and octal parts
        {"0XfF.0.0.0", 0xFF000000},
    };
    for (const Case& c : cases) {
        uint32_t address = 0;
        ASSERT_EQ(ParseDottedQuad(c.text, &address), 0) << c.text;
        // The parser stores the address in network order, so ntohl turns it back before the
        // comparison: "10.1.2" must give 0x0A010002.
        EXPECT_EQ(ntohl(address), c.hostOrder) << c.text;
        // Where the C library's strict reader also accepts the text, it agrees.
        struct in_addr reference;
        // inet_pton reads only four decimal parts, so the short, hexadecimal and octal forms skip
        // this check.
        if (inet_pton(AF_INET, c.text, &reference) == 1) {
            EXPECT_EQ(address, reference.s_addr) << c.text;
        }
    }
}

TEST(ParseDottedQuad, RejectsMalformedTextAndLeavesTheOutput) {
    const char* const bad[] = {
        "", ".", "1.", ".1", "1..2", "1.2.3.4.", "1.2.3.4.5", "256.0.0.1", "1.256.0.0",
        "1.2.3.256", "1.2.65536", "1.16777216", "4294967296", "08.1.1.1", "0x", "0x.1.1.1",
        "1.2.3.4 ", " 1.2.3.4", "1.2.3.4\n", "+1.2.3.4", "-1", "1.2.3.a", "localhost",
    };
    for (const char* text : bad) {
        // The sentinel shows whether a failed parse wrote anything.
        uint32_t address = 0x12345678;
        EXPECT_EQ(ParseDottedQuad(text, &address), -1) << '"' << text << '"';
        EXPECT_EQ(address, 0x12345678u) << text;
    }
    uint32_t address = 0;
    EXPECT_EQ(ParseDottedQuad(nullptr, &address), -1);
}

TEST(ParseDottedQuad, SpanReadsOnlyItsLength) {
    const char text[] = "10.0.0.1-10.0.0.9";
    uint32_t address = 0;
    ASSERT_EQ(ParseDottedQuadSpan(text, 8, &address), 0);
    EXPECT_EQ(ntohl(address), 0x0A000001u);
    EXPECT_EQ(ParseDottedQuadSpan(text, 9, &address), -1);  // takes in the '-'
}

}  // namespace
