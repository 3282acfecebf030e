#pragma once
// Character-class predicates, a filter that keeps safe characters, and the
// masking of sensitive numbers (card-like numbers, secrets) for display.
//
// Character tests go by byte value (ASCII): bytes 0x80 and above are never
// letters, digits or printable. The predicates accept the empty text and
// reject null, except IsBlankText, which accepts null.
#include <cstddef>

namespace scrivane {

// Every character is a digit, space, '.', '-' or '_'.
bool IsDigitsText(const char* text);
// Every character is a digit.
bool IsAllDigits(const char* text);
// Every character is an ASCII letter or digit.
bool IsAlnumText(const char* text);
// Every character is a space or in 33..126.
bool IsPrintableText(const char* text);
// Every character is a letter, digit, '+', '-', '.', '@', '/', '\' or '_'.
bool IsSafeNameText(const char* text);
// Letters, digits, '-' and '.' only; not starting with '-' or '.'; no '.'
// directly after a '-'; not ending with '-'.
bool IsHostNameText(const char* text);
// Null, or only space, tab, line feed and carriage return.
bool IsBlankText(const char* text);
// One of "hh:hh:hh:hh:hh:hh" (each separator ':' or '-'), "hhhhhhhhhhhh" or
// "hhhh.hhhh.hhhh", h a hex digit of either case.
bool IsMacAddressText(const char* text);
// True when both texts spell the same 12 hex digits, ignoring letter case and
// single ':', '-' or '.' separators, and neither holds anything more.
bool SameMacAddress(const char* a, const char* b);

// Removes in place every character that is not a letter, digit, space, '-',
// '.', '@', '_', '/', '+' or ','. Returns the new length (0 for null).
size_t KeepSafeCharacters(char* text);

// Mask kinds.
enum : int {
    MaskAll = 1,            // "########"
    MaskKeepLastFour = 2,   // '#' over all but the last four characters
    MaskKeepFirstSixLastFour = 3,  // '#' over characters 6 .. n-5
    MaskSecret = 4,         // "********"
};

// Writes the masked form of `source` into `output` of `capacity` bytes:
// the source is copied (truncated to capacity - 1; `source` may be `output`
// itself), trimmed of spaces, line feeds and carriage returns at both ends,
// and masked by `kind` according to its trimmed length n: MaskKeepLastFour
// with n <= 4 hides all; MaskKeepFirstSixLastFour hides all with n <= 4 and
// keeps only the last four with n <= 10. A blank text stays as it is; any
// other kind only trims. A null source gives the empty text.
// Returns 0, or -1 (nothing written) when `output` is null or `capacity` is 0.
int MaskSensitiveText(const char* source, int kind, char* output, size_t capacity);

// True when `text` already looks masked for `kind` (with the same
// length-dependent kind as MaskSensitiveText): all but the last four are the
// mask character ('*' for MaskSecret, else '#'); for the first-six-last-four
// kind the masked range from position 6 (its first four characters at most);
// for hide-all and secret every character is the mask character or white
// space. Trims `text` in place first. False for a blank text, null, or a kind
// outside 1..4.
bool IsMaskedText(char* text, int kind);

}  // namespace scrivane
