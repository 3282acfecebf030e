/*
 * Expands '$' references in a template with values from a Dictionary, escaping each value for
 * HTML, for a backslash-escaped string or for SQL. The HTML and string expanders share
 * ExpandEscaping and differ only in the escape function for each character. The SQL expander has
 * its own scan because it tracks where the current output line starts, can cut the output back to
 * drop a line, and puts a space between a value and a neighbour that would form a comment opener.
 * Each expander builds its result in a GrowText and hands the buffer to the caller with release().
 */
#include "scrivane/util/varsubst.h"

#include "scrivane/core/dictionary.h"
#include "scrivane/util/growtext.h"
#include "scrivane/util/templateref.h"
#include "scrivane/util/textlist.h"

#include <cstdlib>
#include <cstring>

namespace scrivane {

namespace {

constexpr size_t TextGrowth = 192;
constexpr size_t SqlGrowth = 512;

// IsNumericText's rule; replaces `decimal` by '.' in `writable` when given.
bool CheckNumeric(char decimal, const char* text, char* writable) {
    // Set by a '-' and cleared by the next digit, so "5-3" passes while "5-" and "-" fail.
    bool minusAwaitsDigit = false;
    char previous = '\0';
    for (size_t i = 0; text[i] != '\0'; ++i) {
        char c = text[i];
        if (c == decimal) {
            c = '.';
            // The write comes before any later character can reject the text, so a failing text
            // may already be partly rewritten; with decimal ',' the text "12,5" becomes "12.5" and
            // passes.
            if (writable != nullptr) writable[i] = '.';
        }
        if (c >= '0' && c <= '9') {
            minusAwaitsDigit = false;
        } else if (c == '-') {
            // `previous` holds the character after the decimal mapping, so only two adjacent
            // dashes fail; "- -5" passes with its space.
            if (previous == '-') return false;
            minusAwaitsDigit = true;
        } else if (c != ' ' && c != '\t' && c != '.') {
            return false;
        }
        previous = c;
    }
    return !minusAwaitsDigit;
}

const char* FindValue(const Dictionary* values, const char* name, size_t length,
                      char (&key)[TemplateNameMax + 1], size_t* keyLength) {
    *keyLength = TemplateLookupKey(name, length, key);
    // The lookup uses the key built by TemplateLookupKey, not the raw name; callers also write
    // that key back when the name is absent.
    return static_cast<const char*>(values->find(key));
}

// The escaped form of one character, or null when it is copied as it is.
using EscapeFn = const char* (*)(char c);

const char* HtmlEscape(char c) {
    switch (c) {
        case '"': return "&quot;";
        case '&': return "&amp;";
        case '<': return "&lt;";
        case '>': return "&gt;";
        case '\'': return "&#39;";
        default: return nullptr;
    }
}

const char* BackslashEscape(char c) {
    switch (c) {
        case '\t': return "\\t";
        case '\n': return "\\n";
        case '\r': return "\\r";
        case '"': return "\\\"";
        case '\\': return "\\\\";
        default: return nullptr;
    }
}

char* CopyText(const char* text) {
    // The size counts the terminating NUL, so memcpy copies it too.
    const size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    if (copy != nullptr) std::memcpy(copy, text, size);
    return copy;
}

// The scan shared by the HTML and backslash expanders.
char* ExpandEscaping(const char* templateText, const Dictionary* values, EscapeFn escape) {
    if (templateText == nullptr) return nullptr;
    if (values == nullptr) return CopyText(templateText);
    GrowText out(std::strlen(templateText) + TextGrowth, TextGrowth);
    if (!out.ok()) return nullptr;
    const char* p = templateText;
    while (*p != '\0') {
        if (*p != '$') {
            const char* run = p;
            while (*p != '\0' && *p != '$') ++p;
            if (!out.append(run, static_cast<size_t>(p - run))) return nullptr;
            continue;
        }
        // The character that ends the name stays unread; the next pass copies it, or opens another
        // reference when it is a '$'.
        const char* name = ++p;
        while (IsTemplateAlnum(*p)) ++p;
        char key[TemplateNameMax + 1];
        size_t keyLength = 0;
        const char* value = FindValue(values, name, static_cast<size_t>(p - name), key, &keyLength);
        if (value == nullptr) {
            if (!out.append('$') || !out.append(key, keyLength)) return nullptr;
            continue;
        }
        // A value is copied as runs of characters the escape function leaves alone, each followed
        // by one escaped character; under HTML, "a<b" gives "a", "&lt;", "b".
        for (const char* v = value; *v != '\0';) {
            const char* run = v;
            while (*v != '\0' && escape(*v) == nullptr) ++v;
            if (!out.append(run, static_cast<size_t>(v - run))) return nullptr;
            if (*v != '\0' && !out.append(escape(*v++))) return nullptr;
        }
    }
    // release() hands the built text to the caller, who frees it.
    return out.release();
}

bool IsLineBreak(char c) { return c == '\n' || c == '\r'; }

// Two characters that would open a comment if they met.
bool OpensComment(char first, char second) {
    return (first == '-' && second == '-') || (first == '/' && second == '*');
}

}  // namespace

bool IsNumericText(char decimal, char* text) {
    return text != nullptr && CheckNumeric(decimal, text, text);
}

char* ExpandHtmlTemplate(const char* templateText, const Dictionary* values) {
    return ExpandEscaping(templateText, values, HtmlEscape);
}

char* ExpandEscapedTemplate(const char* templateText, const Dictionary* values) {
    return ExpandEscaping(templateText, values, BackslashEscape);
}

char* ExpandSqlTemplate(const char* templateText, const Dictionary* values) {
    if (templateText == nullptr) return nullptr;
    if (values == nullptr) return CopyText(templateText);
    GrowText out(std::strlen(templateText) + SqlGrowth, SqlGrowth);
    if (!out.ok()) return nullptr;
    size_t lineStart = 0;  // output length just after the last line break copied
    const char* p = templateText;
    while (*p != '\0') {
        if (*p != '$') {
            // Copy the run up to the next reference or line break in one piece.
            const char* run = p;
            while (*p != '\0' && *p != '$' && !IsLineBreak(*p)) ++p;
            // The line break ends the run and belongs to it, so lineStart can point just past it.
            if (IsLineBreak(*p)) ++p;
            if (!out.append(run, static_cast<size_t>(p - run))) return nullptr;
            // p[-1] lies inside the template: either the run was nonempty, or a lone line break
            // was just stepped over.
            if (IsLineBreak(p[-1])) lineStart = out.length();
            continue;
        }
        ++p;
        const bool quoted = *p == '\'' && IsTemplateAlnum(p[1]);
        // The dash marks the line-dropping form whatever follows it: "$-" before
        // a non-name character drops its line unless the empty name is defined.
        const bool dropsLine = *p == '-';
        // Quoted and dropsLine cannot both hold, since *p is a single character; either marker is
        // stepped over before the name.
        if (quoted || dropsLine) ++p;
        const char* name = p;
        while (IsTemplateAlnum(*p)) ++p;
        char key[TemplateNameMax + 1];
        size_t keyLength = 0;
        const char* value = FindValue(values, name, static_cast<size_t>(p - name), key, &keyLength);

        if (value == nullptr && dropsLine) {
            // Everything written since the last copied line break is dropped, including text
            // before the reference on this line; the line break is left in the template, so the
            // next pass copies it and resets lineStart.
            out.truncate(lineStart);
            while (*p != '\0' && !IsLineBreak(*p)) ++p;
            continue;
        }
        if (quoted && value != nullptr) {
            char* doubled = nullptr;
            // The doubled copy is freed whether or not appending it succeeded.
            if (DupDoublingQuotes(value, &doubled) < 0) return nullptr;
            const bool appended = out.append('\'') && out.append(doubled) && out.append('\'');
            std::free(doubled);
            if (!appended) return nullptr;
            continue;
        }
        // A quoted absent name comes here and gets "NULL", as does any value that is not numeric;
        // this check only reads the value.
        const char* replacement = value != nullptr && CheckNumeric('.', value, nullptr) ? value : "NULL";
        // An empty value lets the template's next character meet the output's last.
        const char next = replacement[0] != '\0' ? replacement[0] : *p;
        // Example: output ending "x-" followed by the value "-5" gets a space and becomes "x- -5",
        // not a "--" comment opener.
        if (OpensComment(out.last(), next) && !out.append(' ')) return nullptr;
        if (!out.append(replacement)) return nullptr;
    }
    return out.release();
}

}  // namespace scrivane
