// Hex byte strings from outside: decoding stays inside the given length,
// never grows the data, and a decoded text re-encodes to its digits.
#include "scrivane/util/encode.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace scrivane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Exactly `size` bytes, no terminator: any read past the length is caught.
    std::vector<char> buffer(data, data + size);
    size_t count = 0;
    const bool acceptRaw = size > 0 && (data[0] & 1);
    const int result = DecodeHexBytes(buffer.data(), size, acceptRaw, &count);
    if (result == 0 && count > size) abort();
    if (result != 0 && (count != 0 || acceptRaw)) abort();
    if (result == 0 && !acceptRaw) {
        // Hex: the digits of the input, in order, are the hex of the bytes.
        std::string digits;
        bool prefix = false;
        for (size_t i = 0; i < size; ++i) {
            const char c = static_cast<char>(data[i]);
            if (c != '\0' && std::strchr(" \t\n\r:-", c) != nullptr) continue;
            if (digits.empty() && !prefix && c == '0' && i + 1 < size && (data[i + 1] | 0x20) == 'x') {
                prefix = true;
                ++i;
                continue;
            }
            digits += static_cast<char>(c | 0x20);
        }
        char* hex = BytesToHex(buffer.data(), count);
        if (hex == nullptr) return 0;
        if (digits != hex) abort();
        free(hex);
    }

    std::vector<char> text(data, data + size);
    text.push_back('\0');
    DecodeHexText(text.data(), true, &count);
    if (count > size) abort();

    std::vector<unsigned char> bytes(size / 2 + 1);
    HexToBytes(text.data(), bytes.data());
    return 0;
}
