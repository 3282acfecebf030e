#pragma once
// Variable substitution in text templates, escaped for the target language.
//
// A reference is '$' followed by a name: the longest run of ASCII letters and
// digits. Names of up to 64 characters are looked up whole; a longer run is
// consumed whole but looked up by its first 63 characters. The character
// that ends a name is then copied, except a '$', which opens the next
// reference at once ($a$b holds two). A lone '$' looks up the empty name.
// Values are the NUL-terminated texts stored in the Dictionary.
//
// Every expander returns a new heap text that the caller frees with free(),
// a plain copy when the dictionary is null, and null when the template is
// null or memory runs out (nothing is then left allocated).

namespace scrivane {

struct Dictionary;

// Values escaped for HTML text and attributes: '"' as "&quot;", '&' as
// "&amp;", '<' as "&lt;", '>' as "&gt;" and '\'' as "&#39;". An absent name
// leaves the reference as it stands ('$' and the name looked up).
char* ExpandHtmlTemplate(const char* templateText, const Dictionary* values);

// Values escaped for a double-quoted, backslash-escaped string literal: tab,
// line feed, carriage return, '"' and '\' become "\t", "\n", "\r", "\"" and
// "\\". An absent name leaves the reference as it stands.
char* ExpandEscapedTemplate(const char* templateText, const Dictionary* values);

// Values made into SQL. Three forms:
//   $'name  a single-quoted literal with the value's quotes doubled (the
//           template writes no closing quote); "NULL" when absent;
//   $-name  the value when IsNumericText('.', value) holds, else "NULL";
//           when absent, the output line is dropped: the output is cut back
//           to just after the last line break copied from the template, and
//           the template is skipped to its next line break, which is copied;
//   $name   the value when numeric, else "NULL"; "NULL" when absent.
// The dash always marks the line-dropping form: "$-" before a non-name
// character refers to the empty name, so it drops its line unless that name
// is defined. The quote marks a form only when a name character follows it;
// a '$' before any other character is a lone '$' (the empty name, so "NULL"
// unless defined), and a quote after it is copied as template text.
// A value can never end a literal, open a comment or cut a line it is not on:
// a space is put between a '-' and a value (or next template character) that
// would otherwise form "--", and between '/' and '*'. That holds for
// references in code positions: inside a comment or a literal of the
// template itself a value is not confined (a line break ends a "--" comment).
// The quoting is standard SQL: a product that reads '\' as an escape inside
// literals needs that mode turned off.
char* ExpandSqlTemplate(const char* templateText, const Dictionary* values);

// True when `text` reads as a plain decimal number or a simple sum of them:
// only digits, '-', space, tab, '.' and `decimal`, no "--" (a comment
// opener), and a digit somewhere after the last '-'. The empty text is
// numeric; a null text is not. Every `decimal` character up to the first
// rejected one is replaced by '.' in place.
bool IsNumericText(char decimal, char* text);

}  // namespace scrivane
