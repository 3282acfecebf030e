#pragma once
// The dotted-quad IPv4 text reader behind every IPv4 form of the network
// utilities. Unlike a reader that returns all ones for bad text, it reports
// failure apart from the address, so 255.255.255.255 stays a valid address.
#include <cstddef>
#include <cstdint>

namespace scrivane {

// Reads a, a.b, a.b.c or a.b.c.d, each part decimal, octal (leading 0) or
// hexadecimal (leading 0x or 0X); the last part fills every byte the earlier
// parts leave (10.1 is 10.0.0.1, 10.0.0 is 10.0.0.0). Nothing may precede or
// follow the parts: no sign, no white space, no empty part.
// Returns 0 and stores the address in network byte order, or -1 (then
// *address is unchanged) for a null or malformed text or a part out of range.
int ParseDottedQuad(const char* text, uint32_t* address);

// As ParseDottedQuad for the `length` characters at `text` (no terminator needed).
int ParseDottedQuadSpan(const char* text, size_t length, uint32_t* address);

}  // namespace scrivane
