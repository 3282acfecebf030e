#pragma once
// IPv6 addresses as text. An address is 16 bytes in network byte order, read
// as eight 16-bit groups, most significant byte first. IPv4-mapped addresses
// (::ffff:a.b.c.d) print as a plain dotted quad; a text may end in a dotted
// IPv4 part.
#include <cstddef>
#include <cstdint>

namespace scrivane {

// Longest texts with their terminator.
enum : int {
    Ipv6TextSize = 40,        // 8 groups of 4 digits and 7 colons, plus NUL
    Ipv6PrefixTextSize = 44,  // the above, '/' and a prefix length of up to 3 digits
};

// Writes the address as uppercase hexadecimal groups without leading zeros,
// the first longest run of two or more zero groups written as "::"; an
// IPv4-mapped address as "a.b.c.d". `output` holds at least Ipv6TextSize
// bytes. Returns the length of the text (terminator not counted).
int Ipv6ToText(char* output, const uint8_t* address);

// Ipv6ToText followed by '/' and the prefix length in decimal. `output` holds
// at least Ipv6PrefixTextSize bytes. Returns the total length.
int Ipv6PrefixToText(char* output, uint8_t prefixLength, const uint8_t* address);

// Reads an address text of one to seven ':' (hex digits, ':' and '.' only):
// groups of one to four hex digits, at most one "::" gap, and an optional
// dotted IPv4 part as the last group. A text without a gap must give all
// eight groups. Returns 0 with the 16 bytes in `address`, or -1 with 16 zero
// bytes there. The text is not changed.
int ParseIpv6Text(const char* text, uint8_t* address);

// Reads "address" or "address/bits" (bits: 0 to 128 as ParsePrefixLength
// reads them; 128 when absent). Returns 0 with both outputs set, or -1 with *prefixLength = 128 and
// 16 zero bytes. The text is taken as writable for callers that cut it, but
// this reader leaves it exactly as it was.
int ParseIpv6Prefix(char* text, uint8_t* prefixLength, uint8_t* address);

// As ParseIpv6Text / ParseIpv6Prefix for the `length` characters at `text`.
int ParseIpv6TextSpan(const char* text, size_t length, uint8_t* address);
int ParseIpv6PrefixSpan(const char* text, size_t length, uint8_t* prefixLength, uint8_t* address);

// Reads the prefix length of "address/bits" from the `length` characters at
// `text` (those after the '/') as a decimal conversion reads a number: leading
// white space, an optional '+' or '-', then decimal digits, which must run to
// the end. Returns 0 with the value in *bits, or -1 (*bits unchanged) for a
// text without digits ("", "+", "A", "0x10" and "1e2" stop early), anything
// after the digits, or a value outside 0 .. maxBits ("-0" reads as 0).
int ParsePrefixLength(const char* text, size_t length, unsigned maxBits, unsigned* bits);

}  // namespace scrivane
