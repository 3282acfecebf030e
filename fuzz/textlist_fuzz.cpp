// Outside text split into lists and escaped in place, bounded or into a new
// text: no access outside the given sizes, and the two-pass in-place forms
// agree with the plain tail-moving rules.
#include "scrivane/util/textlist.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace scrivane;

namespace {

// In the reference, each single quote is doubled by shifting the tail right one byte. When the
// buffer is full, the quote becomes a space instead. For example, size 4 and "a'b" gives length 3,
// which is not below 3, so the result is "a b".
void referenceDoubleQuotes(char* buffer, size_t size) {
    for (size_t i = 0; buffer[i] != '\0'; ++i) {
        if (buffer[i] != '\'') continue;
        const size_t length = strlen(buffer);
        if (length < size - 1) {
            memmove(buffer + i + 1, buffer + i, length - i + 1);
            // This skips the inserted copy so that it is not doubled again.
            ++i;
        } else {
            buffer[i] = ' ';
        }
    }
}

// In the reference, a quote or backslash gains a leading backslash (one byte), and '<' or '>'
// becomes a four-character entity (three bytes). If the growth would not fit before the
// terminator, the character becomes a space.
void referenceEscape(char* buffer, size_t size) {
    for (size_t i = 0; buffer[i] != '\0'; ++i) {
        const char c = buffer[i];
        const size_t growth = (c == '\'' || c == '\\') ? 1 : (c == '<' || c == '>') ? 3 : 0;
        if (growth == 0) continue;
        const size_t length = strlen(buffer);
        if (length + growth > size - 1) {
            buffer[i] = ' ';
            continue;
        }
        memmove(buffer + i + growth, buffer + i, length - i + 1);
        if (growth == 3) {
            // Only the four entity characters are copied. They overwrite the original character
            // and the three bytes opened by memmove, leaving the shifted tail and its NUL in
            // place.
            memcpy(buffer + i, c == '<' ? "&lt;" : "&gt;", 4);
        } else {
            buffer[i] = '\\';
        }
        // Together with the loop's ++i, this steps past the whole inserted sequence.
        i += growth;
    }
}

// Runs `fn` on `text` in an exact-size heap buffer and compares with `reference`.
void checkInPlace(char* (*fn)(char*, size_t), void (*reference)(char*, size_t), const std::string& text,
                  size_t size) {
    // The size is text length + 1 + extra, so the in-place function has exactly extra bytes to
    // grow into, and a heap overrun shows up.
    char* buffer = static_cast<char*>(malloc(size));
    char* expected = static_cast<char*>(malloc(size));
    memcpy(buffer, text.c_str(), text.size() + 1);
    memcpy(expected, text.c_str(), text.size() + 1);
    // The in-place forms must return the buffer they were given.
    if (fn(buffer, size) != buffer) abort();
    reference(expected, size);
    if (strcmp(buffer, expected) != 0 || strlen(buffer) >= size) abort();
    free(buffer);
    free(expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first byte is a one-character separator. A zero byte makes the separator empty.
    const char separator[2] = {static_cast<char>(data[0]), '\0'};
    // The second byte gives 0 to 255 spare bytes for the in-place tests and the bounded copy.
    const size_t extra = data[1];
    const char* bytes = reinterpret_cast<const char*>(data + 2);
    const std::string text(bytes, strnlen(bytes, size - 2));

    char** list = SplitText(separator, text.c_str());
    // The list is null exactly when the text is empty.
    if ((list == nullptr) != text.empty()) abort();
    if (list != nullptr) {
        size_t total = 0;
        for (char** p = list; *p != nullptr; ++p) total += strlen(*p);
        // Separators are dropped, so the pieces together cannot exceed the text.
        if (total > text.size()) abort();
    }
    FreeTextList(list);

    if (text.size() <= 4096) {  // the references are quadratic
        checkInPlace(DoubleQuotesInPlace, referenceDoubleQuotes, text, text.size() + 1 + extra);
        checkInPlace(EscapeQuotesAndTagsInPlace, referenceEscape, text, text.size() + 1 + extra);
    }

    const size_t destinationSize = extra + 1;
    char* destination = static_cast<char*>(malloc(destinationSize));
    // The source limit is three times extra, larger than the destination, so truncation to extra
    // characters plus a NUL is exercised.
    CopyDoublingQuotesN(text.c_str(), extra * 3, destination, destinationSize);
    if (strlen(destination) >= destinationSize) abort();
    free(destination);

    char* copy = nullptr;
    const int quotes = DupDoublingQuotes(text.c_str(), &copy);
    // The copy must be longer than the text by exactly the returned count.
    if (quotes < 0 || strlen(copy) != text.size() + static_cast<size_t>(quotes)) abort();
    free(copy);
    return 0;
}
