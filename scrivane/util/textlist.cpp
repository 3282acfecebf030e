#include "scrivane/util/textlist.h"

#include <cstdlib>
#include <cstring>

namespace scrivane {

namespace {

char* copyRange(const char* start, size_t length) {
    char* copy = static_cast<char*>(malloc(length + 1));
    if (copy != nullptr) {
        memcpy(copy, start, length);
        copy[length] = '\0';
    }
    return copy;
}

// Growth of one character under EscapeQuotesAndTagsInPlace (0: left as is).
size_t escapeGrowth(char c) {
    switch (c) {
        case '\'':
        case '\\':
            return 1;
        case '<':
        case '>':
            return 3;
        default:
            return 0;
    }
}

}  // namespace

char** SplitText(const char* separator, const char* text) {
    if (text == nullptr || *text == '\0') return nullptr;
    const char sep = separator != nullptr ? *separator : '\0';

    size_t separators = 0;
    if (sep != '\0') {
        for (const char* p = text; *p != '\0'; ++p) separators += (*p == sep);
    }
    char** list = static_cast<char**>(calloc(separators + 2, sizeof(char*)));
    if (list == nullptr) return nullptr;

    size_t count = 0;
    const char* p = text;
    while (*p != '\0') {
        const char* end = p;
        while (*end != '\0' && *end != sep) ++end;
        if (end == p && sep == ' ') {  // runs of spaces make no empty fields
            ++p;
            continue;
        }
        char* field = copyRange(p, static_cast<size_t>(end - p));
        if (field == nullptr) {
            FreeTextList(list);
            return nullptr;
        }
        list[count++] = field;
        p = (*end != '\0') ? end + 1 : end;  // a final separator adds nothing
    }
    list[count] = nullptr;
    return list;
}

int TextListCount(char* const* list) {
    int count = 0;
    if (list != nullptr) {
        while (list[count] != nullptr) ++count;
    }
    return count;
}

void FreeTextList(char** list) {
    if (list == nullptr) return;
    for (char** p = list; *p != nullptr; ++p) free(*p);
    free(list);
}

// Both in-place escapers work in two passes so that each character moves at
// most once. The first pass replays the left-to-right rule (a growth fits when
// the current length plus the growth stays within size - 1) and turns every
// character that does not fit into a space, which leaves exactly the
// characters that expand. The second pass expands them from the end
// backwards into the final length.
char* DoubleQuotesInPlace(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return buffer;
    size_t length = strlen(buffer);
    size_t grown = length;
    for (char* p = buffer; *p != '\0'; ++p) {
        if (*p != '\'') continue;
        if (grown + 1 < size) {
            ++grown;
        } else {
            *p = ' ';
        }
    }
    if (grown == length) return buffer;
    char* out = buffer + grown;
    *out = '\0';
    for (char* in = buffer + length; in > buffer && out > in;) {
        char c = *--in;
        *--out = c;
        if (c == '\'') *--out = '\'';
    }
    return buffer;
}

char* EscapeQuotesAndTagsInPlace(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return buffer;
    size_t length = strlen(buffer);
    size_t grown = length;
    for (char* p = buffer; *p != '\0'; ++p) {
        size_t growth = escapeGrowth(*p);
        if (growth == 0) continue;
        if (grown + growth < size) {
            grown += growth;
        } else {
            *p = ' ';
        }
    }
    if (grown == length) return buffer;
    char* out = buffer + grown;
    *out = '\0';
    for (char* in = buffer + length; in > buffer && out > in;) {
        char c = *--in;
        switch (c) {
            case '\'':
            case '\\':
                *--out = c;
                *--out = '\\';
                break;
            case '<':
            case '>':
                out -= 4;
                memcpy(out, c == '<' ? "&lt;" : "&gt;", 4);
                break;
            default:
                *--out = c;
        }
    }
    return buffer;
}

void CopyDoublingQuotesN(const char* source, size_t sourceLimit, char* destination,
                         size_t destinationSize) {
    if (destination == nullptr || destinationSize == 0) return;
    size_t written = 0;
    if (source != nullptr) {
        for (size_t read = 0; read < sourceLimit && source[read] != '\0'; ++read) {
            const char c = source[read];
            const size_t need = (c == '\'') ? 2 : 1;
            if (written + need >= destinationSize) break;  // keep room for the terminator
            destination[written++] = c;
            if (c == '\'') destination[written++] = '\'';
        }
    }
    destination[written] = '\0';
}

void CopyDoublingQuotes(const char* source, char* destination, size_t destinationSize) {
    CopyDoublingQuotesN(source, static_cast<size_t>(-1), destination, destinationSize);
}

int DupDoublingQuotes(const char* source, char** output) {
    if (output != nullptr) *output = nullptr;
    if (source == nullptr || output == nullptr) return -1;
    // Measure first so the text is allocated once at its final size.
    size_t length = 0;
    size_t quotes = 0;
    for (const char* p = source; *p != '\0'; ++p, ++length) quotes += (*p == '\'');
    if (quotes > static_cast<size_t>(0x7fffffff)) return -1;  // the count must fit the result
    char* text = static_cast<char*>(malloc(length + quotes + 1));
    if (text == nullptr) return -1;
    char* out = text;
    for (const char* p = source; *p != '\0'; ++p) {
        *out++ = *p;
        if (*p == '\'') *out++ = '\'';
    }
    *out = '\0';
    *output = text;
    return static_cast<int>(quotes);
}

}  // namespace scrivane
