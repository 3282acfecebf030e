#pragma once
// Text tools: in-place edits, trimming, case-blind search, suffix tests,
// bounded appends and configuration sections.
//
// Texts are NUL-terminated byte strings. In-place edits change the caller's
// text and never lengthen it. A function that returns a new text allocates it
// with malloc; the caller frees it. Letter case is folded for ASCII letters
// only; bytes above 127 compare as themselves.
#include <cstddef>

namespace scrivane {

// Removes every occurrence of `c` in place; returns the new length.
// A null text gives 0; a NUL `c` removes nothing.
size_t RemoveChar(char* text, char c);

// Replaces every occurrence of `from` with `to` in place; returns the text.
// A NUL `from` changes nothing; a NUL `to` cuts the text at the first match.
char* ReplaceChar(char* text, char from, char to);

// Removes trailing spaces, carriage returns and line feeds, then leading ones
// (moving the rest to the front); tabs stay. Returns the text (null for null).
char* TrimText(char* text);

// When the first character after leading white space (space, tab, line feed,
// carriage return) is `c` and the last non-white character after it is `c`
// too, cuts the text at that closing `c` and returns a pointer just after the
// opening one. When nothing but white space follows the opening `c`, returns
// that (empty or blank) remainder. Otherwise returns the text unchanged.
char* StripEnclosing(char* text, char c);

// The first position in `text` where `pattern` occurs, ASCII letters compared
// without regard to case; an empty pattern matches at the start. Null when
// there is no match or either argument is null. Linear time.
const char* FindTextNoCase(const char* text, const char* pattern);
char* FindTextNoCase(char* text, const char* pattern);
// The same over the first `textLength` bytes of `text` (NUL bytes included)
// and the first `patternLength` bytes of `pattern`; neither needs a terminator.
const char* FindTextNoCaseN(const char* text, size_t textLength, const char* pattern,
                            size_t patternLength);

// True when `text` is at least as long as `suffix` and ends with it, exactly
// or without regard to ASCII letter case. False when either is null.
bool EndsWith(const char* text, const char* suffix);
bool EndsWithNoCase(const char* text, const char* suffix);

// Copies `count` bytes of `data` to buffer + *position, advances *position by
// `count` and terminates the buffer. Returns -1 and changes nothing when
// *position + count is not below `capacity` (no room for the terminator) or an
// argument is null (null `data` is allowed with a count of 0).
int AppendBytes(char* buffer, size_t capacity, const void* data, size_t count,
                size_t* position);

// AppendBytes with the text's length; a null text appends nothing (0).
int AppendText(char* buffer, size_t capacity, const char* text, size_t* position);

// A new copy of the body of the first section of a configuration text whose
// header is "[name]" (letter case matters; a null name means the empty name,
// which only the header "[]" matches). A header is a '[' at the start of the
// text or of a line, closed by a ']' on the same line. The body runs from
// after the ']' (line breaks directly after it skipped) to the '[' of the
// next header or the end. A text without any header yields a copy of the
// whole text; headers but none matching yield an empty text. Null for a null
// text or when memory runs out.
char* ConfigSection(const char* text, const char* name);

}  // namespace scrivane
