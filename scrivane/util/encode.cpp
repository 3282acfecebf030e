#include "scrivane/util/encode.h"

#include <cstdlib>
#include <cstring>

namespace scrivane {

namespace {

// Per-byte tables, built at compile time: the hot loops look a byte up once
// instead of running a chain of comparisons.
struct ByteTables {
    unsigned char htmlLength[256];  // length of the byte's HTML escape (1 when copied)
    unsigned char urlLength[256];   // length of the byte's form encoding (1 or 3)
    unsigned char hexClass[256];    // 0..15 digit value, kHexSeparator, or kHexOther
};
constexpr unsigned char kHexSeparator = 16;
constexpr unsigned char kHexOther = 17;

constexpr ByteTables MakeByteTables() {
    ByteTables t{};
    for (int c = 0; c < 256; ++c) {
        t.htmlLength[c] = c == '"' ? 6 : c == '&' ? 5 : (c == '<' || c == '>') ? 4 : 1;
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '.' || c == '_' || c == '-' || c == '~' || c == ' ';
        t.urlLength[c] = kept ? 1 : 3;
        t.hexClass[c] = (c >= '0' && c <= '9')   ? static_cast<unsigned char>(c - '0')
                        : (c >= 'a' && c <= 'f') ? static_cast<unsigned char>(c - 'a' + 10)
                        : (c >= 'A' && c <= 'F') ? static_cast<unsigned char>(c - 'A' + 10)
                        : (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ':' || c == '-')
                            ? kHexSeparator
                            : kHexOther;
    }
    return t;
}
constexpr ByteTables kTables = MakeByteTables();

// The entity text of a byte HTML escaping replaces, or null.
const char* HtmlEntity(char c) {
    switch (c) {
    case '"': return "&quot;";
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    default: return nullptr;
    }
}

const char kLowerHex[] = "0123456789abcdef";
const char kUpperHex[] = "0123456789ABCDEF";

}  // namespace

void EscapeHtmlInto(const char* source, char* destination, size_t capacity) {
    if (destination == nullptr || capacity == 0) return;
    size_t used = 0;
    if (source != nullptr) {
        for (; *source; ++source) {
            const size_t pieceLength = kTables.htmlLength[static_cast<unsigned char>(*source)];
            if (used + pieceLength >= capacity) break;  // the terminator needs a byte too
            if (pieceLength > 1) {
                std::memcpy(destination + used, HtmlEntity(*source), pieceLength);
            } else {
                destination[used] = *source;
            }
            used += pieceLength;
        }
    }
    destination[used] = '\0';
}

char* EscapeHtml(const char* source) {
    if (source == nullptr) return nullptr;
    size_t need = 1;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(source); *p; ++p)
        need += kTables.htmlLength[*p];
    char* result = static_cast<char*>(std::malloc(need));
    if (result == nullptr) return nullptr;
    EscapeHtmlInto(source, result, need);
    return result;
}

void UnescapeHtmlInPlace(char* text) {
    if (text == nullptr) return;
    static const struct {
        const char* name;  // lowercase, with its semicolon
        char value;
    } kEntities[] = {{"amp;", '&'}, {"apos;", '\''}, {"gt;", '>'},
                     {"lt;", '<'}, {"nbsp;", ' '},  {"quot;", '"'}};
    char* out = text;
    const char* in = text;
    for (;;) {
        // Text up to the next '&' moves as one block (not at all until the first entity).
        const char* amp = std::strchr(in, '&');
        const size_t run = amp != nullptr ? static_cast<size_t>(amp - in) : std::strlen(in);
        if (out != in) std::memmove(out, in, run);
        out += run;
        in += run;
        if (amp == nullptr) break;
        char replacement = '&';
        size_t consumed = 1;
        for (const auto& entity : kEntities) {
            // Compare letter by letter; a mismatch (the terminator included)
            // stops before anything past the text is read.
            size_t i = 0;
            while (entity.name[i] != '\0') {
                char c = in[1 + i];
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
                if (c != entity.name[i]) break;
                ++i;
            }
            if (entity.name[i] == '\0') {
                replacement = entity.value;
                consumed = 1 + i;
                break;
            }
        }
        *out++ = replacement;
        in += consumed;
    }
    *out = '\0';
}

char* BytesToHex(const void* bytes, size_t count) {
    if (bytes == nullptr && count > 0) return nullptr;
    if (count > (SIZE_MAX - 1) / 2) return nullptr;
    char* result = static_cast<char*>(std::malloc(2 * count + 1));
    if (result == nullptr) return nullptr;
    const unsigned char* in = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < count; ++i) {
        result[2 * i] = kLowerHex[in[i] >> 4];
        result[2 * i + 1] = kLowerHex[in[i] & 15];
    }
    result[2 * count] = '\0';
    return result;
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

int HexToBytes(const char* hex, unsigned char* output) {
    if (hex == nullptr || output == nullptr) return -1;
    const size_t length = std::strlen(hex);
    if (length % 2 != 0) return -1;
    for (size_t i = 0; i < length; i += 2)
        output[i / 2] = static_cast<unsigned char>(HexDigitValue(hex[i]) * 16 + HexDigitValue(hex[i + 1]));
    return 0;
}

namespace {

// Walks the digits of a hex byte string of `length` bytes, calling
// `digit(value)` for each. Separators are skipped and a "0x" prefix is
// allowed once, before the first digit (a later "0x" is not hex). Returns the
// digit count, or -1 when a character is neither digit nor separator.
template <typename Digit>
long long WalkHexDigits(const char* buffer, size_t length, Digit digit) {
    long long digits = 0;
    bool prefixSeen = false;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char value = kTables.hexClass[static_cast<unsigned char>(buffer[i])];
        if (value < 16) {
            if (value == 0 && digits == 0 && !prefixSeen && i + 1 < length &&
                (buffer[i + 1] == 'x' || buffer[i + 1] == 'X') && buffer[i] == '0') {
                prefixSeen = true;
                ++i;
                continue;
            }
            digit(value);
            ++digits;
        } else if (value == kHexOther) {
            return -1;
        }
    }
    return digits;
}

}  // namespace

int DecodeHexBytes(char* buffer, size_t length, bool acceptRaw, size_t* outCount) {
    if (outCount != nullptr) *outCount = 0;
    if (buffer == nullptr) return -1;
    const long long digits = WalkHexDigits(buffer, length, [](int) {});
    if (digits < 0 || digits % 2 != 0) {
        if (!acceptRaw) return -1;
        if (outCount != nullptr) *outCount = length;
        return 0;
    }
    // Each byte is written at half the offset of its first digit, at most,
    // so the writes never overtake the reads.
    size_t written = 0;
    int high = -1;
    WalkHexDigits(buffer, length, [&](int value) {
        if (high < 0) {
            high = value;
        } else {
            buffer[written++] = static_cast<char>(high * 16 + value);
            high = -1;
        }
    });
    if (written < length) buffer[written] = '\0';
    if (outCount != nullptr) *outCount = written;
    return 0;
}

int DecodeHexText(char* text, bool acceptRaw, size_t* outCount) {
    if (text == nullptr) {
        if (outCount != nullptr) *outCount = 0;
        return -1;
    }
    return DecodeHexBytes(text, std::strlen(text), acceptRaw, outCount);
}

char* UrlEncodeForm(const char* text) {
    if (text == nullptr) return nullptr;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t need = 1;
    for (const unsigned char* p = bytes; *p; ++p) need += kTables.urlLength[*p];
    char* result = static_cast<char*>(std::malloc(need));
    if (result == nullptr) return nullptr;
    char* out = result;
    for (const unsigned char* p = bytes; *p; ++p) {
        if (*p == ' ') {
            *out++ = '+';
        } else if (kTables.urlLength[*p] == 1) {
            *out++ = static_cast<char>(*p);
        } else {
            *out++ = '%';
            *out++ = kUpperHex[*p >> 4];
            *out++ = kUpperHex[*p & 15];
        }
    }
    *out = '\0';
    return result;
}

void UIntToHex(char* output, uint32_t value) {
    if (output == nullptr) return;
    size_t length = 0;
    do {
        output[length++] = kUpperHex[value & 15];
        value >>= 4;
    } while (value != 0);
    output[length] = '\0';
    for (size_t i = 0, j = length - 1; i < j; ++i, --j) {
        const char swap = output[i];
        output[i] = output[j];
        output[j] = swap;
    }
}

size_t StuffBytes(const void* bytes, size_t count, char* output, size_t capacity, size_t* consumed) {
    if (consumed != nullptr) *consumed = 0;
    if (output == nullptr || capacity == 0) return 0;
    if (bytes == nullptr) count = 0;
    const unsigned char* in = static_cast<const unsigned char*>(bytes);
    size_t length = 0;
    size_t used = 0;
    // length + 3 <= capacity: room for a pair and the terminator.
    for (; used < count && length + 3 <= capacity; ++used) {
        const unsigned char shifted = static_cast<unsigned char>(in[used] + 2);
        if (shifted <= 1) {
            output[length++] = 0x01;
            output[length++] = static_cast<char>(shifted + 1);
        } else {
            output[length++] = static_cast<char>(shifted);
        }
    }
    output[length] = '\0';
    if (consumed != nullptr) *consumed = used;
    return length;
}

size_t UnstuffBytes(const char* stuffed, void* output, size_t maxOffset) {
    if (stuffed == nullptr || output == nullptr) return 0;
    const unsigned char* in = reinterpret_cast<const unsigned char*>(stuffed);
    unsigned char* out = static_cast<unsigned char*>(output);
    size_t produced = 0;
    for (size_t i = 0; i <= maxOffset && in[i] != 0; ++i) {
        if (in[i] != 0x01) {
            out[produced++] = static_cast<unsigned char>(in[i] - 2);
        } else if (i < maxOffset && (in[i + 1] == 0x01 || in[i + 1] == 0x02)) {
            out[produced++] = in[i + 1] == 0x01 ? 0xFE : 0xFF;
            ++i;
        }
        // Any other 0x01 is dropped alone; what follows it is read as usual.
    }
    return produced;
}

}  // namespace scrivane
