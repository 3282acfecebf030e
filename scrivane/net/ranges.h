#pragma once
// Sets of IPv4 and IPv6 addresses written as short text, membership tests,
// socket addresses as numeric text and bytes, and IPv4-mapped IPv6 forms.
//
// Range texts (outside input, caller-owned and writable; every space and tab
// is removed from them first, and the wildcard form rewrites them):
//   IPv4: "*" or "*.*.*.*" (everything), a.b.c.d/bits, first-last,
//         wildcards 10.*.*.*, 10.1.*.*, 10.1.2.*, or a single address.
//   IPv6: "::" (everything), address or address/bits, first-last.
// A CIDR form whose address has host bits set is rejected, not widened.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

namespace scrivane {

// Reads an IPv4 range. Returns 0 with low <= high (host byte order: 10.0.0.1
// is 0x0A000001), or -1 with both set to 0 for a null text, a text that names
// no address, or an address of 0 where the form does not allow it.
int ParseIpv4Range(char* text, uint32_t* low, uint32_t* high);

// Reads an IPv6 range. Returns 0 with low <= high (16 bytes each, network byte
// order, compared as unsigned 128-bit numbers), or -1 with 16 zero bytes in both.
int ParseIpv6Range(char* text, uint8_t* low, uint8_t* high);

// True when the text parses as a range and holds the address (host byte
// order / 16 bytes), both ends included. The text is changed as above.
bool Ipv4InRange(char* text, uint32_t address);
bool Ipv6InRange(char* text, const uint8_t* address);

// Number of equal leading bits of two byte arrays of `length` bytes
// (0 to 8 * length), most significant bit of the first byte first.
int CommonPrefixBits(const uint8_t* first, const uint8_t* second, size_t length);

// Writes the address (host byte order) as "a.b.c.d"; `buffer` holds at least
// 16 bytes. Returns the length of the text.
int Ipv4ToText(char* buffer, uint32_t address);

// Writes the numeric host text of an IPv4 or IPv6 socket address into `text`
// (empty on failure), without a zone index and with IPv4-mapped addresses as
// plain dotted quads. Returns 0, or the resolver's EAI_* result.
int SocketAddressToText(const struct sockaddr* address, char* text, socklen_t capacity);

// In place: cuts the text at its first '%' and turns "::ffff:rest" (any case)
// into "rest", keeping at most 63 characters of it. A null text is ignored.
void NormalizeAddressText(char* text);

// Writes 16 bytes: an IPv4 address in the first four (the rest zero), an IPv6
// address whole, or zeros for any other family or a null address.
void SocketAddressToBytes(const struct sockaddr* address, uint8_t* bytes);

// The IPv4 address (network byte order) of an IPv4-mapped address, else 0.
uint32_t MappedIpv6ToIpv4(const uint8_t* address);

// Writes ::ffff:a.b.c.d for the IPv4 address (network byte order).
void Ipv4ToMappedIpv6(uint32_t address, uint8_t* mapped);

// True when an IPv6 TCP socket can be created and accepts IPV6_V6ONLY off.
bool IsDualStackAvailable();

}  // namespace scrivane
