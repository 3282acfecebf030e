#pragma once
// Substitution of script variables into a batch text.
//
// `$name` (name = ASCII letters and digits) is replaced by the value of the
// variable `name`; an unset variable leaves the reference as written. The
// product-database prefix "Tarnvik.." (case significant, also inside a word)
// is the reference "$convertdb" to the variable `deverudud`: it closes at its
// first '.', so "Tarnvik..Orders" becomes the value followed by "..Orders".
// A reference closes at any other character (written after the value) or at
// the end of the text; a closing '$' opens the next reference, so "$a$b"
// joins both values. A product prefix met inside an open `$` reference closes
// that reference first, so no text is lost.
#include <cstddef>

struct Dictionary;

namespace script {

class TextBuffer;

// True when the text holds a `$` or the product prefix, i.e. when
// substitution may change it. A text without either substitutes to itself.
bool HasVariableReference(const char* text, size_t length);

// Appends the substitution of text[0, length) to `out`, looking the names up
// in `variables` (values are NUL-terminated texts). `name` is working room
// for the NUL-terminated reference name. False when memory runs out; `out`
// then holds a partial result that the caller discards.
bool SubstituteVariables(const char* text, size_t length, const Dictionary& variables,
                         TextBuffer& out, TextBuffer& name);

}  // namespace script
