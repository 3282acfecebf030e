// ParseIpv4Range on arbitrary bytes: low <= high on success, both 0 on
// failure, the text never longer than before, and its ends inside it.
#include "scrivane/net/ranges.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace scrivane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    const size_t before = strlen(text.c_str());
    const bool wildcard = strchr(text.c_str(), '*') != nullptr;
    uint32_t low = 1;
    uint32_t high = 1;
    const int result = ParseIpv4Range(&text[0], &low, &high);
    if (strlen(text.c_str()) > before) abort();
    if (result != 0) {
        if (result != -1 || low != 0 || high != 0) abort();
        return 0;
    }
    if (low > high) abort();
    // Both ends belong to the range the rewritten text still names (the
    // wildcard form leaves its low address, a one-address range).
    std::string again = text;
    if (!Ipv4InRange(&again[0], low)) abort();
    again = text;
    if (!wildcard && !Ipv4InRange(&again[0], high)) abort();
    return 0;
}
