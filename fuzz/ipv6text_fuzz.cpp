// ParseIpv6Text on arbitrary bytes: a failure leaves 16 zero bytes, and an
// accepted address that is not IPv4-mapped reads back from its own text.
#include "scrivane/net/ipv6text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace scrivane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    uint8_t address[16];
    memset(address, 0xAA, sizeof address);
    static const uint8_t kZero[16] = {};
    if (ParseIpv6Text(text.c_str(), address) != 0) {
        if (memcmp(address, kZero, 16) != 0) abort();
        return 0;
    }
    char written[Ipv6TextSize];
    const int length = Ipv6ToText(written, address);
    if (length < 2 || length >= Ipv6TextSize || strlen(written) != static_cast<size_t>(length)) abort();
    uint8_t again[16];
    const bool mapped = strchr(written, ':') == nullptr;
    if (!mapped && (ParseIpv6Text(written, again) != 0 || memcmp(again, address, 16) != 0)) abort();
    return 0;
}
