/*
 * Provides bounded C-text copying, decimal parsing and path joining. CopyBounded does the copying
 * for AppendBounded. The three parsers share ReadDecimal and differ only in how they clamp or wrap
 * its unsigned magnitude and sign.
 */
#include "scrivane/util/bounded.h"

#include "scrivane/util/validate.h"

#include <cstdlib>
#include <cstring>

namespace scrivane {

size_t CopyBounded(char* destination, const char* source, size_t size) {
    if (destination == nullptr || size == 0) return 0;
    if (source == nullptr) source = "";
    // strnlen: never read the source further than what could be copied.
    size_t length = strnlen(source, size);
    // length equals size only when no NUL lies within size bytes. With size 4, "hello" gives 3
    // characters, "hel".
    if (length >= size) length = size - 1;
    // memmove tolerates a source that overlaps the destination.
    std::memmove(destination, source, length);
    destination[length] = '\0';
    return length;
}

size_t AppendBounded(char* destination, const char* source, size_t size) {
    if (destination == nullptr || size == 0) return 0;
    const size_t used = strnlen(destination, size);
    if (used >= size) return 0;
    // The copy starts on the existing terminator, so the room left counts from there.
    return CopyBounded(destination + used, source, size - used);
}

namespace {

// The runtime's decimal conversion: leading white space, an optional sign,
// then digits up to the first other character. The magnitude saturates at
// UINT64_MAX; `negative` tells the sign.
uint64_t ReadDecimal(const char* text, bool* negative) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    *negative = false;
    if (*text == '-' || *text == '+') {
        *negative = *text == '-';
        ++text;
    }
    uint64_t magnitude = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        const unsigned digit = static_cast<unsigned>(*text - '0');
        // Saturates before magnitude * 10 + digit passes UINT64_MAX. With 1844674407370955161 and
        // digit 6, the bound is 1844674407370955160, so it returns UINT64_MAX and ignores any
        // further digits.
        if (magnitude > (UINT64_MAX - digit) / 10) return UINT64_MAX;
        magnitude = magnitude * 10 + digit;
    }
    return magnitude;
}

}  // namespace

int64_t ParseInt64Text(const char* text) {
    if (text == nullptr || !IsDigitsText(text)) return 0;
    bool negative = false;
    const uint64_t magnitude = ReadDecimal(text, &negative);
    if (negative) {
        // A magnitude of 2^63 fits no int64_t, so it cannot be negated; it maps to INT64_MIN.
        if (magnitude >= uint64_t{1} << 63) return INT64_MIN;
        return -static_cast<int64_t>(magnitude);
    }
    if (magnitude > static_cast<uint64_t>(INT64_MAX)) return INT64_MAX;
    return static_cast<int64_t>(magnitude);
}

int32_t ParseIntText(const char* text) {
    const int64_t value = ParseInt64Text(text);
    if (value < INT32_MIN) return INT32_MIN;
    if (value > INT32_MAX) return INT32_MAX;
    return static_cast<int32_t>(value);
}

uint32_t ParseUIntText(const char* text) {
    if (text == nullptr || !IsDigitsText(text)) return 0;
    bool negative = false;
    const uint64_t magnitude = ReadDecimal(text, &negative);
    // Saturation comes before the sign, so "-5000000000" gives 0u - 4294967295, which is 1.
    if (magnitude > UINT32_MAX) return UINT32_MAX;
    const uint32_t value = static_cast<uint32_t>(magnitude);
    return negative ? static_cast<uint32_t>(0u - value) : value;
}

char* JoinPath(const char* directory, const char* name) {
    if (name == nullptr) return nullptr;
    const size_t nameLength = std::strlen(name);
    // name[1] is read only when name[0] is not NUL, so an empty name is never read past its end.
    const bool absolute = name[0] == '/' || name[0] == '\\' || (name[0] != '\0' && name[1] == ':');
    size_t directoryLength = 0;
    char separator = '\0';
    if (directory != nullptr && directory[0] != '\0' && !absolute) {
        directoryLength = std::strlen(directory);
        const char last = directory[directoryLength - 1];
        if (last != '/' && last != '\\') {
            // A directory that mixes both kinds of separator gets '/'.
            const bool backslashes = std::strchr(directory, '\\') != nullptr &&
                                     std::strchr(directory, '/') == nullptr;
            separator = backslashes ? '\\' : '/';
        }
    }
    // For "dir" and "a.txt" this is 3 + 1 + 5 = 9 bytes, plus one for the NUL.
    const size_t total = directoryLength + (separator != '\0' ? 1 : 0) + nameLength;
    char* result = static_cast<char*>(std::malloc(total + 1));
    if (result == nullptr) return nullptr;
    char* out = result;
    if (directoryLength > 0) {
        std::memcpy(out, directory, directoryLength);
        out += directoryLength;
    }
    if (separator != '\0') *out++ = separator;
    // The + 1 copies the name's terminator as well.
    std::memcpy(out, name, nameLength + 1);
    return result;
}

}  // namespace scrivane
