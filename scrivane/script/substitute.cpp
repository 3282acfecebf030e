#include "scrivane/script/substitute.h"

#include "scrivane/core/dictionary.h"

#include <cstdint>
#include <cstring>

namespace scrivane {

namespace script {
namespace {

constexpr char kProductPrefix[] = "Tarnvik..";
constexpr size_t kProductPrefixLength = sizeof kProductPrefix - 1;
constexpr char kProductWord[] = "Tarnvik";
constexpr size_t kProductWordLength = sizeof kProductWord - 1;
// The product prefix names this variable and, when it is unset, is written
// back as this reference text.
constexpr char kProductVariable[] = "deverudud";
constexpr char kProductReference[] = "$convertdb";

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsProductAt(const char* text, size_t start) {
    return std::memcmp(text + start, kProductWord, kProductWordLength) == 0;
}

// Position of the next product prefix at or after `from`, or `length`. Looks
// for the rare ".." that ends the prefix (memchr for each '.', which most
// texts have few of) and checks the word before it.
size_t FindProduct(const char* text, size_t length, size_t from) {
    if (length - from < kProductPrefixLength) return length;
    size_t dots = from + kProductWordLength;  // where a candidate's ".." may start
    while (dots + 1 < length) {
        const void* hit = std::memchr(text + dots, '.', length - 1 - dots);
        if (hit == nullptr) break;
        dots = static_cast<size_t>(static_cast<const char*>(hit) - text);
        if (text[dots + 1] == '.' && IsProductAt(text, dots - kProductWordLength)) return dots - kProductWordLength;
        ++dots;
    }
    return length;
}

size_t FindDollar(const char* text, size_t length, size_t from) {
    const void* hit = std::memchr(text + from, '$', length - from);
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - text) : length;
}

}  // namespace

bool Substituter::lookUp(const char* name, size_t nameLength, const char** value) {
    for (int i = 0; i < rememberedCount_; ++i) {
        const Remembered& known = remembered_[i];
        if (known.nameLength == nameLength && std::memcmp(known.name, name, nameLength) == 0) {
            *value = known.value;
            return true;
        }
    }
    nameRoom_.clear();
    if (!nameRoom_.append(name, nameLength) || nameRoom_.terminate() == nullptr) return false;
    *value = static_cast<const char*>(variables_.find(nameRoom_.data()));
    if (nameLength < sizeof remembered_[0].name) {
        Remembered& slot = remembered_[nextSlot_];
        std::memcpy(slot.name, name, nameLength);
        slot.nameLength = nameLength;
        slot.value = *value;
        nextSlot_ = (nextSlot_ + 1) % kRemembered;
        if (rememberedCount_ < kRemembered) ++rememberedCount_;
    }
    return true;
}

int Substituter::run(const char* text, size_t length, TextBuffer& out) {
    size_t nextDollar = FindDollar(text, length, 0);
    size_t nextProduct = FindProduct(text, length, 0);
    if (nextDollar == length && nextProduct == length) return 0;
    if (!out.reserve(out.length() + length)) return -1;
    const char* value;
    size_t at = 0;
    while (at < length) {
        // Occurrences behind the cursor were consumed; look for the next ones.
        if (nextDollar < at) nextDollar = FindDollar(text, length, at);
        if (nextProduct < at) nextProduct = FindProduct(text, length, at);
        const size_t open = nextDollar < nextProduct ? nextDollar : nextProduct;
        if (!out.append(text + at, open - at)) return -1;
        at = open;
        if (at == length) break;

        if (at == nextProduct) {
            // The prefix closes at its first '.', which is written after the value.
            if (!lookUp(kProductVariable, sizeof kProductVariable - 1, &value)) return -1;
            const bool written = value != nullptr ? out.append(value, std::strlen(value))
                                                  : out.append(kProductReference, sizeof kProductReference - 1);
            if (!written || !out.appendChar('.')) return -1;
            at += kProductWordLength + 1;
            continue;
        }

        // A `$` reference: the name runs over letters and digits, up to the
        // end of the text or the start of a product prefix.
        size_t end = at + 1;
        while (end < length && IsNameChar(text[end]) && end != nextProduct) ++end;
        if (!lookUp(text + at + 1, end - at - 1, &value)) return -1;
        // Unset: the reference's own text, `$` and the name.
        const bool written =
            value != nullptr ? out.append(value, std::strlen(value)) : out.append(text + at, end - at);
        if (!written) return -1;
        if (end == length || end == nextProduct || text[end] == '$') {
            at = end;  // the next reference opens right here
        } else {
            if (!out.appendChar(text[end])) return -1;
            at = end + 1;
        }
    }
    return 1;
}

}  // namespace script

}  // namespace scrivane
