/*
 * Tests the dollar-reference template expanders (HTML, backslash-escaped, SQL and plain) and
 * IsNumericText. Values builds a Dictionary from name/value pairs, and Expand runs one expander
 * and releases its result with std::free. Table-driven cases pin down escaping, kept unknown
 * references, the 63-character name limit, SQL quoting and NULLs, and line-dropping references. A
 * randomized test runs the SQL output through a small local tokenizer and checks that each
 * reference stays between fixed markers as one literal, a numeric run or NULL.
 */
#include "scrivane/util/varsubst.h"

#include "scrivane/core/dictionary.h"
#include "scrivane/util/plaintemplate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace scrivane;

namespace {

using Table = std::unique_ptr<Dictionary, decltype(&Dictionary::destroy)>;
using Text = std::unique_ptr<char, decltype(&std::free)>;

// The pairs' strings die when the call returns, but the table outlives them, so it relies on the
// copy flags to keep its own key and value text.
Table Values(std::initializer_list<std::pair<std::string, std::string>> pairs) {
    Table table(Dictionary::create(0), &Dictionary::destroy);
    for (const auto& [name, value] : pairs) {
        table->insert(name.c_str(), const_cast<char*>(value.c_str()), DictCopyKey | DictCopyValue);
    }
    return table;
}

using Expander = char* (*)(const char*, const Dictionary*);

// Returns "(null)" on a null result so that the caller's comparison still runs and fails visibly,
// in addition to the EXPECT_NE failure.
std::string Expand(Expander expand, const std::string& templateText, const Dictionary* values) {
    Text out(expand(templateText.c_str(), values), &std::free);
    EXPECT_NE(out, nullptr) << templateText;
    return out != nullptr ? std::string(out.get()) : std::string("(null)");
}

// Longer than the 63-'n' key in the HTML test, so only a lookup of its first 63 characters can
// find that key.
const std::string name70(70, 'n');

TEST(ExpandHtmlTemplate, EscapesValuesAndKeepsUnknownReferences) {
    Table values = Values({{"name", "a<b"},
                           {"v", "\"&<>'x"},
                           {"a", "1"},
                           {"b", "2"},
                           {std::string(64, 'k'), "sixty-four"},
                           {std::string(63, 'n'), "cut"}});
    const struct {
        const char* templateText;
        const char* result;
    } cases[] = {
        {"Hi $name!", "Hi a&lt;b!"},
        {"Hi $nobody!", "Hi $nobody!"},
        {"<p title=\"$v\">", "<p title=\"&quot;&amp;&lt;&gt;&#39;x\">"},
        {"$a$b", "12"},
        {"$a_$b", "1_2"},  // '_' is not a name character here
        {"cost $", "cost $"},
        {"$$", "$$"},
        {"a $ b", "a $ b"},
        {"$\xe9t\xe9", "$\xe9t\xe9"},  // names are ASCII letters and digits only
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Expand(ExpandHtmlTemplate, c.templateText, values.get()), c.result) << c.templateText;
    }
    // 64 characters are looked up whole; 70 are looked up (and, when absent,
    // kept) by their first 63, the other 7 dropped.
    EXPECT_EQ(Expand(ExpandHtmlTemplate, "[$" + std::string(64, 'k') + "]", values.get()), "[sixty-four]");
    // The first 63 of the 70 'n's match the 63-'n' key, giving "cut"; the remaining 7 'n's are
    // dropped, not copied as text.
    EXPECT_EQ(Expand(ExpandHtmlTemplate, "[$" + name70 + "]", values.get()), "[cut]");
    // No key matches, so the reference is kept, but only as '$' plus the first 63 'z's.
    EXPECT_EQ(Expand(ExpandHtmlTemplate, "[$" + std::string(70, 'z') + "]", values.get()),
              "[$" + std::string(63, 'z') + "]");

    // A '$' followed by a non-name character or the end of the text references the empty name, so
    // both '$' here become "E".
    Table empty = Values({{"", "E"}});
    EXPECT_EQ(Expand(ExpandHtmlTemplate, "a $ b$", empty.get()), "a E bE");
}

// Tab, newline, CR, double quote and backslash each gain a backslash escape, while the single
// quote passes through unchanged.
TEST(ExpandEscapedTemplate, BackslashEscapesValues) {
    Table values = Values({{"v", "a\tb\nc\rd\"e\\f'g"}});
    EXPECT_EQ(Expand(ExpandEscapedTemplate, "x = \"$v\";", values.get()), "x = \"a\\tb\\nc\\rd\\\"e\\\\f'g\";");
    EXPECT_EQ(Expand(ExpandEscapedTemplate, "$w and $", values.get()), "$w and $");
}

// With no dictionary, every form ($name, $', $-, $.) is copied verbatim.
TEST(TemplateExpanders, NullDictionaryGivesAPlainCopyAndNullTemplateNull) {
    for (Expander expand : {ExpandHtmlTemplate, ExpandEscapedTemplate, ExpandSqlTemplate, ExpandTemplate}) {
        EXPECT_EQ(Expand(expand, "a $b $'c $-d $.e", nullptr), "a $b $'c $-d $.e");
        // Called directly because Expand cannot build its std::string argument from a null
        // pointer.
        EXPECT_EQ(expand(nullptr, nullptr), nullptr);
    }
}

// The fixed seed makes the 2000 random texts (0 to 299 bytes) the same on every run.
TEST(TemplateExpanders, TextWithoutDollarComesOutUnchanged) {
    Table values = Values({{"a", "1"}, {"", "empty"}});
    std::mt19937 random(11);
    for (int i = 0; i < 2000; ++i) {
        std::string text(random() % 300, ' ');
        for (char& c : text) {
            // NUL would end the C string early and '$' would start a reference, so both are
            // redrawn.
            do c = static_cast<char>(random() % 256);
            while (c == '\0' || c == '$');
        }
        for (Expander expand : {ExpandHtmlTemplate, ExpandEscapedTemplate, ExpandSqlTemplate, ExpandTemplate}) {
            ASSERT_EQ(Expand(expand, text, values.get()), text);
        }
    }
}

// Each round expands an 11-character chunk into more than 1700 characters, so 200 rounds force the
// output buffer to grow many times past the template's size.
TEST(TemplateExpanders, LongExpansionsGrowTheOutput) {
    const std::string value(1000, 'v');
    Table values = Values({{"x", value}, {"n", std::string(700, '7')}});
    std::string templateText, html, sql;
    for (int i = 0; i < 200; ++i) {
        templateText += "<$x>$'x,$n;";
        // In HTML "$'x" is a lone '$' and text; in SQL a quoted reference.
        html += "<" + value + ">$'x," + std::string(700, '7') + ";";
        // The 1000 'v's fail the numeric check, so the unquoted $x becomes NULL, while $'x quotes
        // the same value.
        sql += "<NULL>'" + value + "'," + std::string(700, '7') + ";";  // $x is not a number
    }
    EXPECT_EQ(Expand(ExpandSqlTemplate, templateText, values.get()), sql);
    EXPECT_EQ(Expand(ExpandHtmlTemplate, templateText, values.get()), html);
}

// Unquoted references accept only numeric text and turn anything else, or an absent name, into
// NULL; quoted references double embedded quotes.
TEST(ExpandSqlTemplate, QuotesNumbersAndNulls) {
    Table values = Values({{"n", "42"},
                           {"s", "O'Brien"},
                           {"bad", "4x2"},
                           {"neg", "-1"},
                           {"e", ""},
                           {"f", " 1.5\t"},
                           {"a", "1"},
                           {"b", "2"}});
    const struct {
        const char* templateText;
        const char* result;
    } cases[] = {
        {"WHERE a=$n AND b=$'s", "WHERE a=42 AND b='O''Brien'"},
        {"WHERE a=$bad AND b=$'missing", "WHERE a=NULL AND b=NULL"},
        {"x=$'bad, y=$'e", "x='4x2', y=''"},
        {"x=$f", "x= 1.5\t"},
        {"$a$b $'a$'b", "12 '1''2'"},  // adjacent literals read as one, holding a quote
        {"SELECT 'cost in $'", "SELECT 'cost in NULL'"},  // a lone '$' keeps the quote after it
        {"$'", "NULL'"},
        {"x=$missing", "x=NULL"},
        {"x=$" "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn", "x=NULL"},
        // A '-' before a negative or empty value would otherwise open a comment.
        {"x = 5 -$neg", "x = 5 - -1"},
        {"x = 5-$n", "x = 5-42"},
        {"x = -$e-1", "x = - -1"},
        {"x = /$e* 1", "x = / * 1"},
        {"x = -$e$neg", "x = - -1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Expand(ExpandSqlTemplate, c.templateText, values.get()), c.result) << c.templateText;
    }
}

// An absent $-name removes its template line's text but keeps the line break, and a present
// non-numeric value still becomes NULL. For example, "$-m rest\nnext" gives "\nnext".
TEST(ExpandSqlTemplate, AbsentLineDroppingReferenceRemovesItsLine) {
    Table values = Values({{"n", "42"}, {"s", "text"}});
    const struct {
        const char* templateText;
        const char* result;
    } cases[] = {
        {"SELECT a\nFROM t WHERE x = $-missing AND y\nORDER BY 1", "SELECT a\n\nORDER BY 1"},
        {"SELECT a\nWHERE x = $-n\n", "SELECT a\nWHERE x = 42\n"},
        {"WHERE x = $-s\n", "WHERE x = NULL\n"},
        {"$-m rest\nnext", "\nnext"},
        {"a\r\nb $-m c\r\nd", "a\r\n\r\nd"},
        {"a\nb $-m", "a\n"},
        {"a\nb $-m$-n\nc", "a\n\nc"},
        // "$-" before a non-name character is the form with the empty name.
        {"a\nx $- y\nc", "a\n\nc"},
        {"a\nx $-\nc", "a\n\nc"},
        {"x $-.5", ""},
        // Line breaks inside a value do not move the cut: it stays on template lines.
        {"a\nx = $'v, $'s $-m\nc", "a\n\nc"},
    };
    // Adds v, whose value holds a line break, for the last case.
    Table withBreak = Values({{"n", "42"}, {"s", "text"}, {"v", "one\ntwo"}});
    for (const auto& c : cases) {
        EXPECT_EQ(Expand(ExpandSqlTemplate, c.templateText, withBreak.get()), c.result) << c.templateText;
    }
    // With the empty name defined, "$-" takes its value as any reference does.
    Table empty = Values({{"", "7"}});
    // Here "$- " references the empty name, whose value 7 is numeric and so is inserted unquoted.
    EXPECT_EQ(Expand(ExpandSqlTemplate, "a\nx = $- + 1\n", empty.get()), "a\nx = 7 + 1\n");
}

// The decimal character is rewritten to '.' in place, even when the text is then rejected:
// "1,5x,2" becomes "1.5x,2" and returns false. Empty text is numeric, while "--", a trailing '-',
// an exponent, ';' and a newline are rejected.
TEST(IsNumericText, AcceptsPlainNumbersAndRejectsCommentsAndText) {
    const struct {
        char decimal;
        const char* text;
        bool numeric;
        const char* after;
    } cases[] = {
        {'.', "-1.5", true, "-1.5"},  {'.', " 12 ", true, " 12 "}, {'.', "1--", false, "1--"},
        {'.', "5-", false, "5-"},     {'.', "", true, ""},         {',', "1,5", true, "1.5"},
        {',', "1,5x,2", false, "1.5x,2"}, {'.', "1e5", false, "1e5"}, {'.', "- 5", true, "- 5"},
        {'.', "5 - 3", true, "5 - 3"}, {'.', "--5", false, "--5"}, {'.', "\t7", true, "\t7"},
        {'.', "1;", false, "1;"},     {'.', "1\n", false, "1\n"},  {'.', "-", false, "-"},
        {'.', "-.", false, "-."},     {'.', "1-2-", false, "1-2-"}, {'.', "- - 1", true, "- - 1"},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        // On an empty string, &text[0] points at the terminating NUL, which is how the empty case
        // is passed.
        EXPECT_EQ(IsNumericText(c.decimal, &text[0]), c.numeric) << c.text;
        EXPECT_EQ(text, c.after);
    }
    EXPECT_FALSE(IsNumericText('.', nullptr));
}

// A small tokenizer of standard SQL: quoted literals with doubled quotes,
// line and block comments, words, numbers and single punctuation characters.
struct Token {
    // Unterminated marks a quote or block comment that never closes.
    enum Kind { Word, Number, String, Punct, Comment, Unterminated } kind;
    std::string text;  // a string's content, quotes undoubled
};

// Numbers are digit runs only, so "1.5" becomes Number, Punct, Number. Every other byte, including
// those of 0x80 and above, is a one-character Punct. The unsigned char cast keeps isalpha defined
// for such bytes.
std::vector<Token> Tokenize(const std::string& sql) {
    std::vector<Token> tokens;
    size_t i = 0;
    auto isWord = [](char c) { return isalpha(static_cast<unsigned char>(c)) || c == '_'; };
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i;
        } else if (c == '\'') {
            std::string content;
            size_t j = i + 1;
            bool closed = false;
            while (j < sql.size()) {
                if (sql[j] == '\'') {
                    // A doubled quote inside a literal adds one quote and keeps the literal open,
                    // so 'O''Brien' yields O'Brien.
                    if (j + 1 < sql.size() && sql[j + 1] == '\'') {
                        content += '\'';
                        j += 2;
                        continue;
                    }
                    closed = true;
                    ++j;
                    break;
                }
                content += sql[j++];
            }
            tokens.push_back({closed ? Token::String : Token::Unterminated, content});
            i = j;
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            const size_t end = sql.find('\n', i);
            // With no newline, npos used as the length takes the rest of the text; otherwise the
            // newline is left to be skipped as a blank.
            tokens.push_back({Token::Comment, sql.substr(i, end == std::string::npos ? end : end - i)});
            i = end == std::string::npos ? sql.size() : end;
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            const size_t end = sql.find("*/", i + 2);
            // Any Comment or Unterminated token fails the adversarial test, so this text is never
            // compared.
            tokens.push_back({end == std::string::npos ? Token::Unterminated : Token::Comment, sql.substr(i)});
            i = end == std::string::npos ? sql.size() : end + 2;
        } else if (isWord(c)) {
            size_t j = i;
            while (j < sql.size() && (isWord(sql[j]) || isDigit(sql[j]))) ++j;
            tokens.push_back({Token::Word, sql.substr(i, j - i)});
            i = j;
        } else if (isDigit(c)) {
            size_t j = i;
            while (j < sql.size() && isDigit(sql[j])) ++j;
            tokens.push_back({Token::Number, sql.substr(i, j - i)});
            i = j;
        } else {
            tokens.push_back({Token::Punct, std::string(1, c)});
            ++i;
        }
    }
    return tokens;
}

// The texts of tokens run together (what an unquoted value must come out as, blanks aside).
std::string Compact(const std::string& text) {
    // Only spaces and tabs are removed, since those are the blanks a numeric value may contain
    // that the tokenizer then drops.
    std::string out;
    for (char c : text) {
        if (c != ' ' && c != '\t') out += c;
    }
    return out;
}

// Blanks between tokens are lost, so the result can be compared with Compact of the expected
// value.
std::string CompactTokens(const std::vector<Token>& tokens) {
    std::string out;
    for (const Token& t : tokens) out += t.text;
    return out;
}

// IsNumericText edits its argument in place, so it is given a copy; with '.' as the separator the
// copy's content does not change.
bool Numeric(const std::string& value) {
    std::string copy = value;
    return IsNumericText('.', &copy[0]);
}

// Over 20000 seeded rounds, each of the nine names is absent with chance 1/8, a classic injection
// string 1/8, random text from the wide alphabet 3/8, or number-like text 3/8. Values are 0 to 11
// characters long.
TEST(ExpandSqlTemplate, AdversarialValuesStayOneLiteralOrBecomeNull) {
    // Markers m0..m9 frame each reference; a value that escaped its place would
    // swallow, move or add a marker, or leave a comment or an open literal.
    const std::string templateText =
        "SELECT m0 $'a m1 $b m2 -$c m3 /$f* m4 $g$h m5 $'i $'j m6\n"
        "m7 $-d m8\n"
        "m9";
    const char* classics[] = {
        "x' OR '1'='1", "'; DROP TABLE t; --", "\\'", "\\", "1; DELETE FROM t", "1 --", "-1", "--1",
        "1/*", "*/", "' || '", "\n--\n", "''", "'", "-", " - 1", "", "1 - -1", "$b", "\r\n-- x",
    };
    const std::string alphabet = "'\"-;\\/*\n\r \t0123456789.aZ$()=\x01\x80\xff";
    const std::string digits = "0123456789-. \t";
    std::mt19937 random(2024);
    auto randomValue = [&](const std::string& from) {
        std::string value(random() % 12, ' ');
        for (char& c : value) c = from[random() % from.size()];
        return value;
    };
    const char* names[] = {"a", "b", "c", "d", "f", "g", "h", "i", "j"};
    for (int round = 0; round < 20000; ++round) {
        Table values(Dictionary::create(0), &Dictionary::destroy);
        // v[k] belongs to names[k], so index 3 is d, the only line-dropping reference in the
        // template.
        std::vector<std::pair<bool, std::string>> v(9);  // present?, value
        for (int k = 0; k < 9; ++k) {
            const int pick = static_cast<int>(random() % 8);
            if (pick == 0) continue;  // absent
            std::string value = pick == 1   ? classics[random() % std::size(classics)]
                                : pick <= 4 ? randomValue(alphabet)
                                            : randomValue(digits);
            v[k] = {true, value};
            values->insert(names[k], const_cast<char*>(value.c_str()), DictCopyKey | DictCopyValue);
        }
        const std::string sql = Expand(ExpandSqlTemplate, templateText, values.get());
        const std::vector<Token> tokens = Tokenize(sql);

        // Split the token stream at the markers.
        std::vector<std::string> markers;
        std::vector<std::vector<Token>> segments(1);
        for (const Token& t : tokens) {
            // Any comment or open literal means a value broke out of its place.
            ASSERT_NE(t.kind, Token::Comment) << sql;
            ASSERT_NE(t.kind, Token::Unterminated) << sql;
            if (t.kind == Token::Word && t.text.size() == 2 && t.text[0] == 'm') {
                markers.push_back(t.text);
                segments.emplace_back();
            } else {
                segments.back().push_back(t);
            }
        }
        // An absent d removes the "m7 $-d m8" text, so m7 and m8 must be missing.
        const bool dropped = !v[3].first;
        const std::vector<std::string> expectedMarkers =
            dropped ? std::vector<std::string>{"m0", "m1", "m2", "m3", "m4", "m5", "m6", "m9"}
                    : std::vector<std::string>{"m0", "m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9"};
        ASSERT_EQ(markers, expectedMarkers) << sql;

        // An absent name must appear as the word NULL, and a present one as one String token whose
        // undoubled content equals the value.
        auto quoted = [&](const std::vector<Token>& got, int k, size_t at) {
            if (!v[k].first) return got.size() > at && got[at].kind == Token::Word && got[at].text == "NULL";
            return got.size() > at && got[at].kind == Token::String && got[at].text == v[k].second;
        };
        // An unquoted value survives only if numeric, and then only with its blanks removed.
        auto plain = [&](int k) { return v[k].first && Numeric(v[k].second) ? Compact(v[k].second) : "NULL"; };
        // segments[i + 1] follows marker i.
        EXPECT_TRUE(segments[1].size() == 1 && quoted(segments[1], 0, 0)) << sql;
        EXPECT_EQ(CompactTokens(segments[2]), plain(1)) << sql;
        // The '-' before $c must not merge with a negative or empty value into "--", so only the
        // '-' and the value's characters may remain.
        EXPECT_EQ(CompactTokens(segments[3]), "-" + plain(2)) << sql;
        EXPECT_EQ(CompactTokens(segments[4]), "/" + plain(4) + "*") << sql;
        EXPECT_EQ(CompactTokens(segments[5]), plain(5) + plain(6)) << sql;
        // The blank between $'i and $'j keeps them as two literals, unlike the adjacent "$'a$'b"
        // in the earlier table, which reads as one.
        EXPECT_TRUE(segments[6].size() == 2 && quoted(segments[6], 7, 0) && quoted(segments[6], 8, 1)) << sql;
        // segments[7] lies between m6 and the next marker and holds only line breaks, whether or
        // not d's line was dropped.
        EXPECT_TRUE(segments[7].empty()) << sql;
        if (!dropped) {
            EXPECT_EQ(CompactTokens(segments[8]), plain(3)) << sql;
        }
    }
}

}  // namespace
