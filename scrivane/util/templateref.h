#pragma once
// Reference names shared by the template expanders.
#include <cstddef>
#include <cstring>

namespace scrivane {

// Longest name looked up whole; a longer one is looked up by its first
// TemplateNameCut characters.
constexpr size_t TemplateNameMax = 64;
constexpr size_t TemplateNameCut = 63;

// ASCII letters and digits, whatever the locale (and safe for bytes >= 0x80).
inline bool IsTemplateAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The lookup key of the `length` name characters at `name`, NUL-terminated in
// `key`; returns the key's length.
inline size_t TemplateLookupKey(const char* name, size_t length, char (&key)[TemplateNameMax + 1]) {
    if (length > TemplateNameMax) length = TemplateNameCut;
    std::memcpy(key, name, length);
    key[length] = '\0';
    return length;
}

}  // namespace scrivane
