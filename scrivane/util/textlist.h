#pragma once
// Text lists and quote escaping.
//
// A text list is a heap array of heap texts ending with a null pointer; the
// caller owns the array and every element and releases them with FreeTextList.
// Sizes count the whole buffer including the terminator; lengths exclude it.
// None of these functions keeps state; all are safe to call from any thread.
#include <cstddef>

namespace scrivane {

// Splits `text` at the first character of `separator` into a new text list.
// A field between two separators (or before a leading one) becomes an empty
// element, except when the separator is a space: then runs of spaces never
// produce empty elements. A separator at the very end adds no empty element.
// A null or empty separator yields the whole text as the only element.
// Returns null for a null or empty text, or when memory runs out (nothing is
// then left allocated).
char** SplitText(const char* separator, const char* text);

// Number of elements before the null pointer; 0 for a null list.
int TextListCount(char* const* list);

// Frees every element, then the array. A null list is ignored.
void FreeTextList(char** list);

// Doubles every single quote in place, for an SQL literal. While the text is
// shorter than size - 1 a quote gets a second quote after it; once it is not,
// every further quote becomes a space. The text never exceeds size - 1
// characters and stays terminated. Linear time. Returns the buffer; a null
// buffer or a size of 0 leaves everything as it is.
char* DoubleQuotesInPlace(char* buffer, size_t size);

// Escapes in place for a quoted script string inside markup: ' and \ get a
// backslash in front, < becomes "&lt;" and > becomes "&gt;". A character whose
// growth would take the text past size - 1 characters becomes a space instead
// (a later, smaller growth may still fit). Double quotes and '&' stay. Linear
// time. Returns the buffer; a null buffer or a size of 0 leaves it as it is.
char* EscapeQuotesAndTagsInPlace(char* buffer, size_t size);

// Copies at most `sourceLimit` characters of `source` (fewer when its
// terminator comes first) into `destination`, writing every single quote
// twice. The copy ends at the first character (or quote pair) that would not
// leave room for the terminator, so the destination never holds half of a
// pair. The destination is always terminated when `destinationSize` >= 1; a
// size of 0 writes nothing. A null source copies nothing.
void CopyDoublingQuotesN(const char* source, size_t sourceLimit, char* destination,
                         size_t destinationSize);

// CopyDoublingQuotesN without a source limit.
void CopyDoublingQuotes(const char* source, char* destination, size_t destinationSize);

// Stores through `output` a new text (the caller frees it) holding `source`
// with every single quote doubled, and returns the number of quotes doubled.
// Returns -1 and stores null (when `output` is given) for a null source or
// output, or when memory runs out.
int DupDoublingQuotes(const char* source, char** output);

}  // namespace scrivane
