#pragma once
// Plain template expansion: $name references replaced by unescaped values.

namespace scrivane {

struct Dictionary;

// Copies `templateText` with each reference replaced by its value in
// `values`. A reference is '$' and a name (ASCII letters, digits and '_'),
// or "$." and a name for an optional one. Names of up to 64 characters are
// looked up whole, longer ones (consumed whole) by their first 63. An absent
// name is left as '$' and the name looked up, or removed when optional. A
// value placed right after a '"' has its '"' and '\' turned into spaces, so
// it cannot end that quoted text or escape a character. The character ending
// a name is copied, except a '$', which opens the next reference at once.
// Returns a new text the caller frees with free(): a plain copy when `values`
// is null; null when the template is null or memory runs out.
char* ExpandTemplate(const char* templateText, const Dictionary* values);

// Enters every name the template refers to into `names` with an empty value
// (DictCopyKey | DictCopyValue, so a present name's value becomes empty).
// Here a name is letters and digits only: '_' and '.' end it, and "$." enters
// the empty name. The template is written to while a name is entered and is
// restored before the call returns. Failed insertions are ignored; null
// arguments do nothing.
void CollectTemplateNames(char* templateText, Dictionary* names);

}  // namespace scrivane
