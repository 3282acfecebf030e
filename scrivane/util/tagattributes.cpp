/*
 * Pulls attribute values out of markup tags and group names out of regular-expression text.
 * TagAttributeValue and ParseTagAttributes both go through attributeValue, which finds the name
 * outside double-quoted runs, reads the value after '=' and hands it to decodeValue for a fresh
 * malloc copy. ParseTagAttributes walks the text tag by tag, strips separators from each name with
 * squeezeName and passes both texts to the dictionary. NamedGroupNames scans the pattern twice
 * with the same rule, first counting and then copying, so its list is allocated at its exact size.
 */
#include "scrivane/util/tagattributes.h"

#include <cstdlib>
#include <cstring>

#include "scrivane/core/dictionary.h"
#include "scrivane/util/textlist.h"
#include "scrivane/util/texttools.h"

namespace scrivane {

namespace {

// Both passes of NamedGroupNames stop at this cap, so the count from the first pass matches what
// the second pass fills.
constexpr int MaxGroupNames = 400;

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isAsciiAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// True when [p, end) starts with `entity` (lower case, ';' included), letters in any case.
bool entityAt(const char* p, const char* end, const char* entity) {
    for (; *entity != '\0'; ++p, ++entity) {
        if (p >= end) return false;
        char c = *p;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != *entity) return false;
    }
    return true;
}

// A new copy of [start, end) with "&lt;", "&gt;" and "&quot;" decoded.
char* decodeValue(const char* start, const char* end) {
    // Decoding only shrinks the text (4 or 6 bytes become 1), so the raw length plus the
    // terminator is enough.
    char* value = static_cast<char*>(malloc(static_cast<size_t>(end - start) + 1));
    if (value == nullptr) return nullptr;
    char* out = value;
    for (const char* p = start; p < end;) {
        // An '&' that starts none of the three entities, such as "&amp;" or "&lt" without ';', is
        // copied as it is.
        if (*p == '&') {
            if (entityAt(p, end, "&lt;")) {
                *out++ = '<';
                p += 4;
                continue;
            }
            if (entityAt(p, end, "&gt;")) {
                *out++ = '>';
                p += 4;
                continue;
            }
            if (entityAt(p, end, "&quot;")) {
                *out++ = '"';
                p += 6;
                continue;
            }
        }
        *out++ = *p++;
    }
    *out = '\0';
    return value;
}

// TagAttributeValue over the first `tagLength` bytes of `tag`.
char* attributeValue(const char* tag, size_t tagLength, const char* name, size_t nameLength) {
    if (nameLength == 0) return nullptr;
    const char* end = tag + tagLength;
    // An occurrence counts when the number of '"' from the tag's start up to
    // and including its first character is even. `quotes` counts those before `from`.
    const char* from = tag;
    size_t quotes = 0;
    const char* found;
    for (;;) {
        found = FindTextNoCaseN(from, static_cast<size_t>(end - from), name, nameLength);
        if (found == nullptr) return nullptr;
        // Example: in <a t="x name=1" name=2>, the search for name first finds the one inside
        // quotes with one quote before it (odd), so it restarts at the closing quote; the second
        // name brings the count to 2 and is taken.
        for (const char* p = from; p <= found; ++p) quotes += (*p == '"');
        if (quotes % 2 == 0) break;
        // Inside a quoted run: no occurrence can count before the next quote.
        from = static_cast<const char*>(memchr(found + 1, '"', static_cast<size_t>(end - found - 1)));
        if (from == nullptr) return nullptr;
        // `quotes` covers [tag, found + 1) and (found, from) holds no quote.
    }
    const char* p = found + nameLength;
    while (p < end && isWhite(*p)) ++p;
    // Only white space may sit between the name and '='; several '=' in a row are all skipped.
    if (p == end || *p != '=') return nullptr;
    while (p < end && *p == '=') ++p;
    while (p < end && isWhite(*p)) ++p;

    const char* start = p;
    const char* stop;
    if (p < end && (*p == '"' || *p == '\'')) {
        start = p + 1;
        const char* close = static_cast<const char*>(memchr(start, *p, static_cast<size_t>(end - start)));
        // An unclosed quote takes the rest of the tag as the value.
        stop = close != nullptr ? close : end;
    } else {
        // An unquoted value stops only at white space; in ParseTagAttributes the '>' lies outside
        // tagLength, so the end of the tag stops it too.
        stop = p;
        while (stop < end && !isWhite(*stop)) ++stop;
    }
    return decodeValue(start, stop);
}

// Removes every '-', '_', '.' and space in place.
void squeezeName(char* name) {
    char* out = name;
    for (const char* in = name; *in != '\0'; ++in) {
        if (*in != '-' && *in != '_' && *in != '.' && *in != ' ') *out++ = *in;
    }
    *out = '\0';
}

}  // namespace

char* TagAttributeValue(const char* tag, const char* name, size_t nameLength) {
    if (tag == nullptr || name == nullptr) return nullptr;
    // strnlen keeps the name length within the name's own terminator when nameLength is larger.
    return attributeValue(tag, strlen(tag), name, strnlen(name, nameLength));
}

int ParseTagAttributes(Dictionary* dict, const char* text, const char* nameAttr,
                       const char* valueAttr) {
    if (dict == nullptr || text == nullptr) return -1;
    if (nameAttr == nullptr) nameAttr = "NAME";
    if (valueAttr == nullptr) valueAttr = "VALUE";
    const size_t nameAttrLength = strlen(nameAttr);
    const size_t valueAttrLength = strlen(valueAttr);

    int result = 0;
    const char* p = text;
    const char* open;
    while ((open = strchr(p, '<')) != nullptr) {
        const char* close = strchr(open + 1, '>');
        // tagLength runs from '<' up to but not including '>'; a tag without '>' takes the rest of
        // the text and is the last one scanned.
        const size_t tagLength = close != nullptr ? static_cast<size_t>(close - open) : strlen(open);
        char* name = attributeValue(open, tagLength, nameAttr, nameAttrLength);
        if (name != nullptr) {
            char* value = attributeValue(open, tagLength, valueAttr, valueAttrLength);
            // A missing value becomes a heap empty text, so the dictionary can own and free it
            // like any other value.
            if (value == nullptr) value = static_cast<char*>(calloc(1, 1));
            squeezeName(name);
            if (value == nullptr || dict->insert(name, value, DictOwnKey | DictOwnValue) < 0) {
                free(name);
                free(value);
                result = -1;
            }
        }
        if (close == nullptr) break;
        p = close + 1;
    }
    return result;
}

char** NamedGroupNames(const char* pattern) {
    if (pattern == nullptr) return nullptr;
    // Two passes over the same rule: count, then copy into an exact array.
    char** list = nullptr;
    int count = 0;
    for (int pass = 0; pass < 2; ++pass) {
        int found = 0;
        for (const char* p = pattern; *p != '\0' && found < MaxGroupNames; ++p) {
            // Short-circuit order keeps the reads in bounds: each of p[1], p[2] and p[3] is read
            // only when the one before it matched and so was not the terminator.
            if (p[0] != '(' || p[1] != '?' || p[2] != '<' || !isAsciiAlnum(p[3])) continue;
            // Only the single character before '(' is checked.
            if (p > pattern && p[-1] == '\\') continue;
            const char* start = p + 3;
            const char* q = start;
            while (isAsciiAlnum(*q)) ++q;
            // A name ended by anything but '>', such as "(?<a-b>", is skipped without being
            // counted.
            if (*q != '>') continue;
            if (pass == 1) {
                const size_t length = static_cast<size_t>(q - start);
                char* name = static_cast<char*>(malloc(length + 1));
                if (name == nullptr) {
                    FreeTextList(list);
                    return nullptr;
                }
                memcpy(name, start, length);
                name[length] = '\0';
                list[found] = name;
            }
            ++found;
            // The loop's ++p then steps over the '>'.
            p = q;
        }
        if (pass == 0) {
            count = found;
            // The count + 1 slots are zeroed, so the last stays null as the terminator, and after
            // a failed copy FreeTextList stops at the first slot not yet filled.
            list = static_cast<char**>(calloc(static_cast<size_t>(count) + 1, sizeof(char*)));
            if (list == nullptr) return nullptr;
        }
    }
    return list;
}

}  // namespace scrivane
