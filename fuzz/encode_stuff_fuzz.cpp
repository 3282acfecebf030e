// Unstuffing outside text: reads only offsets 0..maxOffset, writes at most
// maxOffset + 1 bytes; stuffing any bytes round-trips.
#include "scrivane/util/encode.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace scrivane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0) {
        // Exactly `size` bytes, no terminator, so maxOffset = size - 1 is the last readable.
        std::vector<char> stuffed(data, data + size);
        std::vector<char> out(size);
        if (UnstuffBytes(stuffed.data(), out.data(), size - 1) > size) abort();
    }

    std::vector<char> encoded(2 * size + 3);
    size_t consumed = 0;
    const size_t length = StuffBytes(data, size, encoded.data(), encoded.size(), &consumed);
    if (consumed != size || std::strlen(encoded.data()) != length) abort();
    std::vector<unsigned char> decoded(length + 1);
    const size_t produced = UnstuffBytes(encoded.data(), decoded.data(), length);
    if (produced != size || (size > 0 && std::memcmp(decoded.data(), data, size) != 0)) abort();

    // A short output keeps a whole prefix.
    const size_t capacity = size == 0 ? 1 : data[0] % 32 + 1;
    std::vector<char> small(capacity);
    const size_t shortLength = StuffBytes(data, size, small.data(), capacity, &consumed);
    if (shortLength >= capacity || consumed > size) abort();
    std::vector<unsigned char> prefix(shortLength + 1);
    if (UnstuffBytes(small.data(), prefix.data(), shortLength) != consumed) abort();
    if (consumed > 0 && std::memcmp(prefix.data(), data, consumed) != 0) abort();
    return 0;
}
