/*
 * Expands and scans $name templates. ExpandTemplate copies literal runs into a GrowText; at each
 * '$' it reads a name, turns it into a lookup key with TemplateLookupKey and appends the found
 * value, or '$' and the key when the name is absent and not optional. CollectTemplateNames walks
 * the text once, holding a pointer to the open name, and NUL-terminates each name in place just
 * long enough to insert it. The two scanners accept different name characters: '_' counts only
 * during expansion.
 */
#include "scrivane/util/plaintemplate.h"

#include "scrivane/core/dictionary.h"
#include "scrivane/util/growtext.h"
#include "scrivane/util/templateref.h"

#include <cstdlib>
#include <cstring>

namespace scrivane {

namespace {

// Spare bytes beyond the template length at the start, and also the smallest growth step.
constexpr size_t Growth = 192;

bool IsPlainNameChar(char c) { return IsTemplateAlnum(c) || c == '_'; }

}  // namespace

char* ExpandTemplate(const char* templateText, const Dictionary* values) {
    if (templateText == nullptr) return nullptr;
    const size_t templateLength = std::strlen(templateText);
    // The copy includes the terminator.
    if (values == nullptr) {
        char* copy = static_cast<char*>(std::malloc(templateLength + 1));
        if (copy != nullptr) std::memcpy(copy, templateText, templateLength + 1);
        return copy;
    }
    GrowText out(templateLength + Growth, Growth);
    if (!out.ok()) return nullptr;
    const char* p = templateText;
    while (*p != '\0') {
        if (*p != '$') {
            const char* run = p;
            while (*p != '\0' && *p != '$') ++p;
            if (!out.append(run, static_cast<size_t>(p - run))) return nullptr;
            continue;
        }
        ++p;
        // The '.' of "$." is consumed before the name is read.
        const bool optional = *p == '.';
        if (optional) ++p;
        const char* name = p;
        while (IsPlainNameChar(*p)) ++p;
        char key[TemplateNameMax + 1];
        // keyLength is the number of key bytes written back when the name is absent.
        const size_t keyLength = TemplateLookupKey(name, static_cast<size_t>(p - name), key);
        const char* value = static_cast<const char*>(values->find(key));
        if (value == nullptr) {
            if (!optional && (!out.append('$') || !out.append(key, keyLength))) return nullptr;
            continue;
        }
        // The quote test looks at the output so far, before the value goes in: after `x="` the
        // value `a"b\` becomes `a b `.
        const bool afterQuote = out.last() == '"';
        const size_t start = out.length();
        if (!out.append(value)) return nullptr;
        if (afterQuote) {
            // Only the bytes of this value, from `start` on, are rewritten; earlier output stays
            // as it was.
            for (char* c = out.at(start); *c != '\0'; ++c) {
                if (*c == '"' || *c == '\\') *c = ' ';
            }
        }
    }
    return out.release();
}

void CollectTemplateNames(char* templateText, Dictionary* names) {
    if (templateText == nullptr || names == nullptr) return;
    char* name = nullptr;  // start of the open reference's name, null outside one
    for (char* p = templateText;; ++p) {
        const char c = *p;
        // A name ends at the first non-alphanumeric character, the terminating NUL included:
        // "$ab_c" enters "ab", and "$." enters the empty name.
        if (name != nullptr && !IsTemplateAlnum(c)) {
            *p = '\0';
            names->insert(name, const_cast<char*>(""), DictCopyKey | DictCopyValue);
            *p = c;
            name = nullptr;
            // A '$' that ends one name opens the next at once, so "$a$b" enters "a" and "b".
            if (c == '$') {
                name = p + 1;
                continue;
            }
        } else if (name == nullptr && c == '$') {
            name = p + 1;
            continue;
        }
        // The loop stops only after the terminating NUL has closed any open name.
        if (c == '\0') break;
    }
}

}  // namespace scrivane
