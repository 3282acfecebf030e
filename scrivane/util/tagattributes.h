#pragma once
// Reading attribute values out of markup tags, and named groups out of a
// regular-expression text.
#include <cstddef>

namespace scrivane {

struct Dictionary;

// A new decoded copy of the value of the attribute whose name is the first
// `nameLength` bytes of `name`, found without regard to letter case at its
// first occurrence outside double quotes in `tag`. The name must be followed
// (white space allowed) by one or more '='. A value starting with '"' or '\''
// runs to the next same quote (or the end), otherwise to the next white space
// (or the end). "&lt;", "&gt;" and "&quot;" (any letter case, ';' required)
// decode to '<', '>' and '"'. The caller frees the result.
// Null when the name is absent or not followed by '=', for null arguments or
// a zero length, or when memory runs out.
char* TagAttributeValue(const char* tag, const char* name, size_t nameLength);

// Scans `text` for tags ('<' up to the next '>', or the end of the text) and
// for each tag that has a `nameAttr` attribute (default "NAME") inserts into
// `dict` the name, with every '-', '_', '.' and space removed, mapped to the
// value of its `valueAttr` attribute (default "VALUE"), or to an empty text
// when it has none. The dictionary owns both texts (DictOwnKey, DictOwnValue).
// Returns 0, or -1 when an argument is null or an insertion failed (both texts
// of that tag are freed and the scan goes on).
int ParseTagAttributes(Dictionary* dict, const char* text, const char* nameAttr,
                       const char* valueAttr);

// The names of the named groups "(?<name>" of a regular expression (not after
// a backslash; names of ASCII letters and digits only, others are skipped), in
// order of appearance, at most 400, as a new text list (free with
// FreeTextList; empty when there is none). Null for a null pattern or when
// memory runs out (nothing is then left allocated).
char** NamedGroupNames(const char* pattern);

}  // namespace scrivane
