/*
 * Checks texts against fixed ASCII character classes and formats, compares hardware addresses
 * written in different styles, and masks sensitive numbers or recognises them as masked. The
 * predicates are thin wrappers around AllOf, each with its own byte test. MaskSensitiveText and
 * IsMaskedText both trim first and both pass the kind through EffectiveKind, so a short text is
 * masked and recognised under the same stronger kind.
 */
#include "scrivane/util/validate.h"

#include "scrivane/util/bounded.h"
#include "scrivane/util/texttools.h"

#include <cstring>

namespace scrivane {

namespace {

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsHex(unsigned char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool IsWhite(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
unsigned char Upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// True when every byte of the non-null `text` passes `accept`.
template <typename Accept>
bool AllOf(const char* text, Accept accept) {
    if (text == nullptr) return false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if (!accept(*p)) return false;
    return true;
}

// TrimText (spaces, CR and LF at both ends; tabs stay), giving the new length.
size_t TrimInPlace(char* text) { return std::strlen(TrimText(text)); }

// The kind that applies to a text of trimmed length n.
int EffectiveKind(int kind, size_t n) {
    // Example: under MaskKeepFirstSixLastFour an 8-character text falls to MaskKeepLastFour and a
    // 4-character text to MaskAll, since six shown plus four shown would hide nothing.
    if (kind == MaskKeepLastFour && n <= 4) return MaskAll;
    if (kind == MaskKeepFirstSixLastFour) {
        if (n <= 4) return MaskAll;
        if (n <= 10) return MaskKeepLastFour;
    }
    return kind;
}

}  // namespace

bool IsDigitsText(const char* text) {
    return AllOf(text, [](unsigned char c) {
        return IsDigit(c) || c == ' ' || c == '.' || c == '-' || c == '_';
    });
}

bool IsAllDigits(const char* text) { return AllOf(text, IsDigit); }

bool IsAlnumText(const char* text) {
    return AllOf(text, [](unsigned char c) { return IsLetter(c) || IsDigit(c); });
}

bool IsPrintableText(const char* text) {
    return AllOf(text, [](unsigned char c) { return c >= 32 && c <= 126; });
}

bool IsSafeNameText(const char* text) {
    return AllOf(text, [](unsigned char c) {
        return IsLetter(c) || IsDigit(c) || std::strchr("+-.@/\\_", c) != nullptr;
    });
}

bool IsHostNameText(const char* text) {
    if (!AllOf(text, [](unsigned char c) { return IsLetter(c) || IsDigit(c) || c == '-' || c == '.'; }))
        return false;
    // The empty text passes the character test and has no first or last character to reject.
    if (text[0] == '\0') return true;
    if (text[0] == '-' || text[0] == '.') return false;
    size_t i = 1;
    for (; text[i] != '\0'; ++i)
        if (text[i] == '.' && text[i - 1] == '-') return false;
    // The loop leaves i at the length, so text[i - 1] is the last character; a one-character text
    // gets here only as a letter or digit.
    return text[i - 1] != '-';
}

bool IsBlankText(const char* text) {
    return text == nullptr || AllOf(text, IsWhite);
}

bool IsMacAddressText(const char* text) {
    if (text == nullptr) return false;
    const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
    const size_t length = std::strlen(text);
    switch (length) {
    case 17:  // hh:hh:hh:hh:hh:hh, each separator ':' or '-'
        for (size_t i = 0; i < 17; ++i) {
            // Positions 2, 5, 8, 11 and 14 are separators, each checked on its own, so mixed
            // separators as in "aa:bb-cc:dd:ee:ff" pass.
            const bool ok = (i % 3 == 2) ? (t[i] == ':' || t[i] == '-') : IsHex(t[i]);
            if (!ok) return false;
        }
        return true;
    case 12:
        return AllOf(text, IsHex);
    case 14:  // hhhh.hhhh.hhhh
        for (size_t i = 0; i < 14; ++i) {
            // Positions 4 and 9 hold the dots.
            const bool ok = (i % 5 == 4) ? t[i] == '.' : IsHex(t[i]);
            if (!ok) return false;
        }
        return true;
    default:
        return false;
    }
}

bool SameMacAddress(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return false;
    auto separator = [](char c) { return c == ':' || c == '-' || c == '.'; };
    int pairs = 0;
    while (*a && *b) {
        // At most one separator is skipped on each side before a digit, so two in a row leave a
        // separator to compare, and that fails the hex or equality test.
        if (separator(*a)) ++a;
        if (separator(*b)) ++b;
        if (!*a || !*b) break;
        // Only `a` is tested for hex; equality under Upper then makes `b`'s character the same
        // digit.
        if (!IsHex(static_cast<unsigned char>(*a)) ||
            Upper(static_cast<unsigned char>(*a)) != Upper(static_cast<unsigned char>(*b)))
            return false;
        ++pairs;
        ++a;
        ++b;
    }
    // Both texts must be used up: twelve equal digits followed by more in one
    // of them name different things.
    return pairs == 12 && *a == '\0' && *b == '\0';
}

size_t KeepSafeCharacters(char* text) {
    if (text == nullptr) return 0;
    char* out = text;
    // `out` never passes `in`, so the text is compacted in place and then terminated after the
    // kept characters.
    for (const char* in = text; *in; ++in) {
        const unsigned char c = static_cast<unsigned char>(*in);
        if (IsLetter(c) || IsDigit(c) || std::strchr(" -.@_/+,", c) != nullptr) *out++ = *in;
    }
    *out = '\0';
    return static_cast<size_t>(out - text);
}

int MaskSensitiveText(const char* source, int kind, char* output, size_t capacity) {
    if (output == nullptr || capacity == 0) return -1;
    if (source == nullptr) {
        output[0] = '\0';
        return 0;
    }
    if (source != output) {
        CopyBounded(output, source, capacity);
    } else if (strnlen(output, capacity) == capacity) {
        output[capacity - 1] = '\0';  // in place: keep within the stated capacity
    }
    // A blank text returns before trimming, so its white space is kept.
    if (IsBlankText(output)) return 0;
    const size_t n = TrimInPlace(output);
    switch (EffectiveKind(kind, n)) {
    case MaskAll:
        CopyBounded(output, "########", capacity);
        break;
    case MaskSecret:
        CopyBounded(output, "********", capacity);
        break;
    case MaskKeepLastFour:
        // EffectiveKind keeps this kind only for n > 4, so n - 4 is at least 1; for n = 8 the
        // first four characters become '#'.
        std::memset(output, '#', n - 4);
        break;
    case MaskKeepFirstSixLastFour:
        // Reached only with n >= 11; for n = 16 six '#' cover positions 6..11, keeping the first
        // six and the last four.
        std::memset(output + 6, '#', n - 10);
        break;
    default:
        break;
    }
    return 0;
}

bool IsMaskedText(char* text, int kind) {
    if (text == nullptr) return false;
    const size_t n = TrimInPlace(text);
    // The range test is needed because EffectiveKind passes unknown kinds through unchanged, and
    // the default branch below would otherwise judge them.
    if (IsBlankText(text) || kind < MaskAll || kind > MaskSecret) return false;
    const char mask = kind == MaskSecret ? '*' : '#';
    switch (EffectiveKind(kind, n)) {
    case MaskKeepLastFour:
        // Checks positions 0 .. n-5, the ones MaskSensitiveText fills.
        for (size_t i = 0; i + 4 < n; ++i)
            if (text[i] != mask) return false;
        return true;
    case MaskKeepFirstSixLastFour: {
        // The masker hides 6 .. n-5; with 11 to 13 characters that is fewer
        // than four, so only the hidden ones are required.
        const size_t end = n - 4 < 10 ? n - 4 : 10;
        // Example: n = 12 gives end 8 and checks positions 6 and 7; n = 16 gives end 10 and checks
        // 6..9.
        for (size_t i = 6; i < end; ++i)
            if (text[i] != mask) return false;
        return true;
    }
    default:  // MaskAll, MaskSecret
        // The whole trimmed text is compared, so "########" or "********" matches, and tabs or
        // line breaks inside it are allowed.
        for (size_t i = 0; i < n; ++i)
            if (text[i] != mask && !IsWhite(static_cast<unsigned char>(text[i]))) return false;
        return true;
    }
}

}  // namespace scrivane
