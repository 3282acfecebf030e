#include "script/substitute.h"

#include "core/dictionary.h"
#include "script/textbuffer.h"

#include <cstring>

namespace script {
namespace {

constexpr char kProductPrefix[] = "Tarnvik..";
constexpr size_t kProductPrefixLength = sizeof kProductPrefix - 1;
// The product prefix names this variable and, when it is unset, is written
// back as this reference text.
constexpr char kProductVariable[] = "deverudud";
constexpr char kProductReference[] = "$convertdb";
// Position of the '.' that closes a product reference, from its start.
constexpr size_t kProductCloseOffset = 7;

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Position of the next product prefix at or after `from`, or `length`.
size_t FindProduct(const char* text, size_t length, size_t from) {
    const void* hit = memmem(text + from, length - from, kProductPrefix, kProductPrefixLength);
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - text) : length;
}

size_t FindDollar(const char* text, size_t length, size_t from) {
    const void* hit = std::memchr(text + from, '$', length - from);
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - text) : length;
}

// Writes the value of `key` or, when it is unset, `fallback` of `fallbackLength`.
bool WriteReference(const Dictionary& variables, const char* key, const char* fallback,
                    size_t fallbackLength, TextBuffer& out) {
    const char* value = static_cast<const char*>(variables.find(key));
    if (value != nullptr) return out.append(value, std::strlen(value));
    return out.append(fallback, fallbackLength);
}

}  // namespace

bool HasVariableReference(const char* text, size_t length) {
    return FindDollar(text, length, 0) < length || FindProduct(text, length, 0) < length;
}

bool SubstituteVariables(const char* text, size_t length, const Dictionary& variables,
                         TextBuffer& out, TextBuffer& name) {
    if (!out.reserve(out.length() + length)) return false;
    size_t nextDollar = FindDollar(text, length, 0);
    size_t nextProduct = FindProduct(text, length, 0);
    size_t at = 0;
    while (at < length) {
        // Occurrences behind the cursor were consumed; look for the next ones.
        if (nextDollar < at) nextDollar = FindDollar(text, length, at);
        if (nextProduct < at) nextProduct = FindProduct(text, length, at);
        const size_t open = nextDollar < nextProduct ? nextDollar : nextProduct;
        if (!out.append(text + at, open - at)) return false;
        at = open;
        if (at == length) break;

        if (at == nextProduct) {
            // The prefix closes at its first '.', which is written after the value.
            if (!WriteReference(variables, kProductVariable, kProductReference,
                                sizeof kProductReference - 1, out) ||
                !out.appendChar('.')) {
                return false;
            }
            at += kProductCloseOffset + 1;
            continue;
        }

        // A `$` reference: the name runs over letters and digits, up to the
        // end of the text or the start of a product prefix.
        size_t end = at + 1;
        while (end < length && IsNameChar(text[end]) && end != nextProduct) ++end;
        name.clear();
        if (!name.append(text + at + 1, end - at - 1) || name.terminate() == nullptr) return false;
        // Unset: the reference's own text, `$` and the name.
        if (!WriteReference(variables, name.data(), text + at, end - at, out)) return false;
        if (end == length || end == nextProduct || text[end] == '$') {
            at = end;  // the next reference opens right here
        } else {
            if (!out.appendChar(text[end])) return false;
            at = end + 1;
        }
    }
    return true;
}

}  // namespace script
