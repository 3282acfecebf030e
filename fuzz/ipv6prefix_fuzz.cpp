// ParseIpv6Prefix on arbitrary bytes: defined outputs either way, the text
// left as it was, and an accepted prefix reads back from its own text.
#include "scrivane/net/ipv6text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace scrivane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    const std::string before = text;
    uint8_t address[16];
    uint8_t prefixLength = 7;
    static const uint8_t kZero[16] = {};
    const int result = ParseIpv6Prefix(&text[0], &prefixLength, address);
    if (text != before) abort();
    if (result != 0) {
        if (prefixLength != 128 || memcmp(address, kZero, 16) != 0) abort();
        return 0;
    }
    if (prefixLength > 128) abort();
    char written[Ipv6PrefixTextSize];
    Ipv6PrefixToText(written, prefixLength, address);
    uint8_t again[16];
    uint8_t againLength;
    if (strchr(written, ':') != nullptr &&
        (ParseIpv6Prefix(written, &againLength, again) != 0 || againLength != prefixLength ||
         memcmp(again, address, 16) != 0)) {
        abort();
    }
    return 0;
}
