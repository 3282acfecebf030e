// NormalizeAddressText on arbitrary bytes: in place, never longer, no '%'
// left, and a stripped prefix leaves at most 63 characters.
#include "scrivane/net/ranges.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

using namespace scrivane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    const size_t before = strlen(text.c_str());
    NormalizeAddressText(&text[0]);
    const size_t after = strlen(text.c_str());
    if (after > before || strchr(text.c_str(), '%') != nullptr) abort();
    if (after < before && after > 63 && memchr(data, '%', size) == nullptr) abort();
    return 0;
}
