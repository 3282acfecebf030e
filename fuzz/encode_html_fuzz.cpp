// HTML unescaping of outside text: never reads or writes past the text, never
// lengthens it, and undoes EscapeHtml exactly.
#include "scrivane/util/encode.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace scrivane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    const size_t before = std::strlen(text.data());
    UnescapeHtmlInPlace(text.data());
    if (std::strlen(text.data()) > before) abort();

    const std::string original(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    char* escaped = EscapeHtml(original.c_str());
    if (escaped == nullptr) return 0;
    UnescapeHtmlInPlace(escaped);
    if (original != escaped) abort();
    free(escaped);

    // The bounded writer at a capacity taken from the input.
    const size_t capacity = size == 0 ? 1 : data[0] % 64 + 1;
    std::vector<char> out(capacity);
    EscapeHtmlInto(original.c_str(), out.data(), capacity);
    if (std::strlen(out.data()) >= capacity) abort();
    return 0;
}
