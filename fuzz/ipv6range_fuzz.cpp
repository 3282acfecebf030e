// ParseIpv6Range on arbitrary bytes: low <= high on success, zeros on
// failure, and both ends inside the range.
#include "scrivane/net/ranges.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace scrivane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    uint8_t low[16];
    uint8_t high[16];
    memset(low, 1, 16);
    memset(high, 1, 16);
    static const uint8_t kZero[16] = {};
    if (ParseIpv6Range(&text[0], low, high) != 0) {
        if (memcmp(low, kZero, 16) != 0 || memcmp(high, kZero, 16) != 0) abort();
        return 0;
    }
    if (memcmp(low, high, 16) > 0) abort();
    std::string again = text;
    if (!Ipv6InRange(&again[0], low)) abort();
    again = text;
    if (!Ipv6InRange(&again[0], high)) abort();
    return 0;
}
