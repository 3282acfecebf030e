/*
 * In-place and copying text helpers built on ASCII-only case folding. FindTextNoCaseN is the
 * search core: short patterns, and long ones whose table cannot be allocated, use a direct scan,
 * and the rest use a Knuth-Morris-Pratt border table; FindTextNoCase measures both texts and calls
 * it. The append helpers advance a caller-held position inside a fixed buffer and leave the buffer
 * terminated after each success. ConfigSection finds '[name]' headers at line starts through
 * nextHeader and headerClose and returns a malloc copy of the matching body.
 */
#include "scrivane/util/texttools.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace scrivane {

namespace {

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Unlike isWhite this leaves tabs alone, which is why TrimText keeps them.
bool isTrimmed(char c) { return c == ' ' || c == '\r' || c == '\n'; }

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Plain search for short patterns or when no table can be had: each start
// position costs at most the pattern length.
const char* findNoCaseDirect(const char* text, size_t textLength, const char* pattern,
                             size_t patternLength) {
    // Writing the bound as start + patternLength <= textLength avoids an unsigned underflow when
    // the pattern is longer than the text.
    for (size_t start = 0; start + patternLength <= textLength; ++start) {
        size_t i = 0;
        while (i < patternLength && upperAscii(text[start + i]) == upperAscii(pattern[i])) ++i;
        if (i == patternLength) return text + start;
    }
    return nullptr;
}

}  // namespace

// Knuth-Morris-Pratt over folded letters keeps long patterns linear; the
// border table lives on the stack for patterns up to 128 bytes.
const char* FindTextNoCaseN(const char* text, size_t textLength, const char* pattern,
                        size_t patternLength) {
    // An empty pattern matches at the start, even over an empty text.
    if (patternLength == 0) return text;
    if (patternLength > textLength) return nullptr;
    // Patterns of up to 8 bytes cost at most 8 comparisons per start position, so building a table
    // would not pay off.
    if (patternLength <= 8) return findNoCaseDirect(text, textLength, pattern, patternLength);

    size_t stackTable[128];
    // The free deleter releases a heap table on every return path; while the stack table is in use
    // it stays null and frees nothing.
    std::unique_ptr<size_t, decltype(&free)> heapTable(nullptr, &free);
    size_t* border = stackTable;
    if (patternLength > 128) {
        heapTable.reset(static_cast<size_t*>(malloc(patternLength * sizeof(size_t))));
        // When the table cannot be allocated, the search still answers, only without the linear
        // bound.
        if (!heapTable) return findNoCaseDirect(text, textLength, pattern, patternLength);
        border = heapTable.get();
    }
    // border[i]: length of the longest proper border of pattern[0..i].
    border[0] = 0;
    for (size_t i = 1, k = 0; i < patternLength; ++i) {
        while (k > 0 && upperAscii(pattern[i]) != upperAscii(pattern[k])) k = border[k - 1];
        if (upperAscii(pattern[i]) == upperAscii(pattern[k])) ++k;
        border[i] = k;
    }
    for (size_t i = 0, k = 0; i < textLength; ++i) {
        while (k > 0 && upperAscii(text[i]) != upperAscii(pattern[k])) k = border[k - 1];
        if (upperAscii(text[i]) == upperAscii(pattern[k])) ++k;
        // k reaches patternLength at the match's last byte i, so the match starts patternLength -
        // 1 bytes earlier.
        if (k == patternLength) return text + i + 1 - patternLength;
    }
    return nullptr;
}

size_t RemoveChar(char* text, char c) {
    if (text == nullptr) return 0;
    char* out = text;
    // A NUL c removes nothing, because the loop stops at the terminator before comparing.
    for (const char* in = text; *in != '\0'; ++in) {
        if (*in != c) *out++ = *in;
    }
    *out = '\0';
    return static_cast<size_t>(out - text);
}

char* ReplaceChar(char* text, char from, char to) {
    if (text == nullptr || from == '\0') return text;
    for (char* p = text; *p != '\0'; ++p) {
        if (*p == from) {
            *p = to;
            // Without the break the loop would go on past the new terminator and replace further
            // matches in the cut-off tail.
            if (to == '\0') break;
        }
    }
    return text;
}

char* TrimText(char* text) {
    if (text == nullptr) return nullptr;
    size_t length = strlen(text);
    while (length > 0 && isTrimmed(text[length - 1])) --length;
    text[length] = '\0';
    size_t lead = 0;
    while (lead < length && isTrimmed(text[lead])) ++lead;
    if (lead > 0) memmove(text, text + lead, length - lead + 1);
    return text;
}

char* StripEnclosing(char* text, char c) {
    if (text == nullptr) return nullptr;
    char* p = text;
    while (isWhite(*p)) ++p;
    // A NUL c returns the text unchanged; otherwise an all-white text would count as opening with
    // it.
    if (*p != c || c == '\0') return text;
    char* inner = p + 1;
    char* last = nullptr;
    for (char* q = inner; *q != '\0'; ++q) {
        if (!isWhite(*q)) last = q;
    }
    // Nothing but white space follows the opening c, so that remainder is returned and nothing is
    // cut.
    if (last == nullptr) return inner;
    // Example with c '"': for  "ab"  the last non-white character is the closing quote, which
    // becomes the terminator, and the result is ab.
    if (*last != c) return text;
    *last = '\0';
    return inner;
}

const char* FindTextNoCase(const char* text, const char* pattern) {
    if (text == nullptr || pattern == nullptr) return nullptr;
    return FindTextNoCaseN(text, strlen(text), pattern, strlen(pattern));
}

char* FindTextNoCase(char* text, const char* pattern) {
    return const_cast<char*>(FindTextNoCase(static_cast<const char*>(text), pattern));
}

bool EndsWith(const char* text, const char* suffix) {
    if (text == nullptr || suffix == nullptr) return false;
    const size_t length = strlen(text);
    const size_t suffixLength = strlen(suffix);
    // Checking suffixLength <= length first keeps length - suffixLength from wrapping.
    return suffixLength <= length && memcmp(text + length - suffixLength, suffix, suffixLength) == 0;
}

bool EndsWithNoCase(const char* text, const char* suffix) {
    if (text == nullptr || suffix == nullptr) return false;
    const size_t length = strlen(text);
    const size_t suffixLength = strlen(suffix);
    if (suffixLength > length) return false;
    const char* tail = text + length - suffixLength;
    for (size_t i = 0; i < suffixLength; ++i) {
        if (upperAscii(tail[i]) != upperAscii(suffix[i])) return false;
    }
    return true;
}

int AppendBytes(char* buffer, size_t capacity, const void* data, size_t count, size_t* position) {
    if (buffer == nullptr || position == nullptr || (data == nullptr && count > 0)) return -1;
    const size_t at = *position;
    // Testing at >= capacity first keeps capacity - at from wrapping, and comparing count with the
    // remaining room avoids overflow in at + count. Example: with capacity 8 and position 5, a
    // count of 2 fits (terminator at 7) and a count of 3 does not.
    if (at >= capacity || count >= capacity - at) return -1;  // needs at + count < capacity
    if (count > 0) memcpy(buffer + at, data, count);
    buffer[at + count] = '\0';
    *position = at + count;
    return 0;
}

int AppendText(char* buffer, size_t capacity, const char* text, size_t* position) {
    // With a valid buffer and position, a null text returns 0 without writing, so the buffer is
    // not re-terminated.
    if (text == nullptr) return (buffer != nullptr && position != nullptr) ? 0 : -1;
    return AppendBytes(buffer, capacity, text, strlen(text), position);
}

namespace {

// A header starts at `open` (a '[' at the start of a line); returns its ']'
// or null when a line break or the end comes first.
const char* headerClose(const char* open) {
    for (const char* p = open + 1; *p != '\0'; ++p) {
        if (*p == ']') return p;
        // A ']' on a later line does not close it, so that '[' is read as an ordinary line.
        if (*p == '\n' || *p == '\r') return nullptr;
    }
    return nullptr;
}

// The next header at or after `from`, which must be a line start (the text's
// start or just after a line break); null when there is none.
const char* nextHeader(const char* from, const char** close) {
    const char* p = from;
    // Every iteration begins at a line start, so a '[' in the middle of a line is never taken as a
    // header.
    while (*p != '\0') {
        if (*p == '[') {
            const char* end = headerClose(p);
            if (end != nullptr) {
                *close = end;
                return p;
            }
        }
        // Move to the start of the next line.
        while (*p != '\0' && *p != '\n' && *p != '\r') ++p;
        while (*p == '\n' || *p == '\r') ++p;
    }
    return nullptr;
}

char* copyOf(const char* start, size_t length) {
    char* copy = static_cast<char*>(malloc(length + 1));
    if (copy != nullptr) {
        memcpy(copy, start, length);
        copy[length] = '\0';
    }
    return copy;
}

}  // namespace

char* ConfigSection(const char* text, const char* name) {
    if (text == nullptr) return nullptr;
    if (name == nullptr) name = "";
    const size_t nameLength = strlen(name);

    const char* close = nullptr;
    const char* header = nextHeader(text, &close);
    // When there is no header at all, the whole text counts as the body.
    if (header == nullptr) return copyOf(text, strlen(text));
    while (header != nullptr) {
        // The length excludes both brackets, and the compare is exact, letter case included.
        const size_t headerLength = static_cast<size_t>(close - header - 1);
        if (headerLength == nameLength && memcmp(header + 1, name, nameLength) == 0) {
            const char* body = close + 1;
            while (*body == '\n' || *body == '\r') ++body;
            // The body's first line is no header line (even when it starts with '['),
            // so the search for the next header begins at the following line.
            const char* scan = body;
            // When no line break follows the ']', the body starts inside the header's own line,
            // which is not a line start, so the search skips to the end of that line first. When
            // breaks were skipped, body is a line start and can itself be the next header, which
            // gives an empty body, e.g. for "[a]\n[b]" with name a.
            if (body == close + 1) {
                while (*scan != '\0' && *scan != '\n' && *scan != '\r') ++scan;
            }
            const char* nextClose = nullptr;
            const char* next = nextHeader(scan, &nextClose);
            const char* end = next != nullptr ? next : body + strlen(body);
            return copyOf(body, static_cast<size_t>(end - body));
        }
        // Resuming at the end of the header line keeps text after its ']' from being read as the
        // start of a header.
        const char* lineEnd = close + 1;
        while (*lineEnd != '\0' && *lineEnd != '\n' && *lineEnd != '\r') ++lineEnd;
        header = nextHeader(lineEnd, &close);
    }
    // When headers exist but none matches, the result is an empty malloc text, which sets it apart
    // from the null returned for a null text or a failed allocation.
    return copyOf("", 0);
}

}  // namespace scrivane
