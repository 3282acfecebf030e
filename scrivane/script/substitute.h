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

#include "scrivane/script/textbuffer.h"

namespace scrivane {

struct Dictionary;

namespace script {

// Substitutes texts against a variables table that stays unchanged while
// this object lives (a load): looked-up values are remembered, so the
// references repeated in every batch cost no table search.
class Substituter {
public:
    explicit Substituter(const Dictionary& variables) : variables_(variables) {}

    // Substitutes text[0, length). 0 when the text holds no `$` and no
    // product prefix, so it substitutes to itself and `out` is left alone (the
    // loader does not call it for a text without '$' and '.', SpanHasMarks():
    // a new kind of reference must begin with one of those); 1
    // when the substitution was appended to `out`; -1 when memory runs out
    // (`out` then holds a partial result that the caller discards).
    int run(const char* text, size_t length, TextBuffer& out);

private:
    struct Remembered {
        char name[48];
        size_t nameLength;
        const char* value;  // null: unset
    };
    static constexpr int kRemembered = 16;

    // The value of variable `name`, or null when it is unset; false when
    // memory runs out.
    bool lookUp(const char* name, size_t nameLength, const char** value);

    const Dictionary& variables_;
    Remembered remembered_[kRemembered] = {};
    int rememberedCount_ = 0;
    int nextSlot_ = 0;
    TextBuffer nameRoom_;  // NUL-terminated name for the table search
};

}  // namespace script

}  // namespace scrivane
