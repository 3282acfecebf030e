/*
 * Turns a line-based rules file into Rules and picks the rule that answers a call. LoadRules reads
 * the file whole and Parse walks it line by line. Top-level lines set dbmsname, txncapable or
 * login, or declare "[once|times=N] CALL [PATTERN] => OUTCOME" rules. "then" lines add follow-up
 * outcomes to the last rule, and indented lines after a result outcome give its columns and then
 * its rows. The first error stops parsing, empties the rule list and records the message with its
 * line number. FindRule takes the first rule in file order whose call and glob pattern match;
 * counted rules keep their hits in "<path>.hits" under an exclusive flock, keyed by rule line.
 */
#include "tests/support/driver/rules.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <sql.h>
#include <sqlext.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace testdriver {
namespace {

// Rule lines must name one of these calls; any other word is a parse error.
const char* const KnownCalls[] = {
    "connect", "allocstmt", "autocommit", "commit", "rollback", "exec", "prepare",
    "putdata", "procedures", "procedurecolumns", "close", "cancel", "numresultcols",
    "querytimeout",
};

bool IsKnownCall(const std::string& call) {
    for (const char* known : KnownCalls)
        if (call == known) return true;
    return false;
}

std::string Trim(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// Splits off the first blank-separated word of `text`; `text` keeps the rest,
// trimmed.
std::string NextWord(std::string& text) {
    text = Trim(text);
    size_t end = 0;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    std::string word = text.substr(0, end);
    text = Trim(text.substr(end));
    return word;
}

// The whole text must be a base-10 integer: empty text, trailing characters or an out-of-range
// value (errno set by strtoll) fail and leave *value untouched.
bool ParseInteger(const std::string& text, long long* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    *value = parsed;
    return true;
}

struct TypeName {
    const char* name;
    int code;
};
// Looked up without regard to case; several spellings share a code, such as "int" and "integer".
const TypeName TypeNames[] = {
    {"char", SQL_CHAR}, {"numeric", SQL_NUMERIC}, {"decimal", SQL_DECIMAL},
    {"integer", SQL_INTEGER}, {"int", SQL_INTEGER}, {"smallint", SQL_SMALLINT},
    {"float", SQL_FLOAT}, {"real", SQL_REAL}, {"double", SQL_DOUBLE},
    {"date", SQL_TYPE_DATE}, {"time", SQL_TYPE_TIME}, {"timestamp", SQL_TYPE_TIMESTAMP},
    {"datetime", SQL_TYPE_TIMESTAMP}, {"varchar", SQL_VARCHAR},
    {"longvarchar", SQL_LONGVARCHAR}, {"binary", SQL_BINARY}, {"varbinary", SQL_VARBINARY},
    {"longvarbinary", SQL_LONGVARBINARY}, {"bigint", SQL_BIGINT}, {"tinyint", SQL_TINYINT},
    {"bit", SQL_BIT}, {"wchar", SQL_WCHAR}, {"wvarchar", SQL_WVARCHAR},
    {"wlongvarchar", SQL_WLONGVARCHAR}, {"guid", SQL_GUID},
};

// "name[:type[:size[:digits]]]"; type is a name of TypeNames or a number.
bool ParseColumn(const std::string& text, Column* column, std::string* error) {
    // Example "amount:decimal:10:2" gives name "amount", SQL_DECIMAL, size 10 and 2 digits; parts
    // left out keep the Column defaults.
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, ':')) parts.push_back(part);
    if (parts.empty() || parts[0].empty()) {
        *error = "empty column name";
        return false;
    }
    if (parts.size() > 4) {
        *error = "column \"" + text + "\" has more than name:type:size:digits";
        return false;
    }
    column->name = parts[0];
    if (parts.size() > 1) {
        long long code = 0;
        bool found = false;
        for (const TypeName& type : TypeNames)
            if (strcasecmp(type.name, parts[1].c_str()) == 0) {
                column->sqlType = type.code;
                found = true;
            }
        if (!found) {
            // A type that is not a listed name must be an integer and is used as the SQL type code
            // as written.
            if (!ParseInteger(parts[1], &code)) {
                *error = "unknown column type \"" + parts[1] + "\"";
                return false;
            }
            column->sqlType = static_cast<int>(code);
        }
    }
    long long number = 0;
    if (parts.size() > 2) {
        // The size must be non-negative; decimal digits may be any integer.
        if (!ParseInteger(parts[2], &number) || number < 0) {
            *error = "bad column size \"" + parts[2] + "\"";
            return false;
        }
        column->size = number;
    }
    if (parts.size() > 3) {
        if (!ParseInteger(parts[3], &number)) {
            *error = "bad decimal digits \"" + parts[3] + "\"";
            return false;
        }
        column->digits = static_cast<int>(number);
    }
    return true;
}

// Splits a continuation line at unescaped '|'. "\|" is a bar, "\\" a backslash,
// a whole field "\N" is NULL.
void SplitFields(const std::string& text, std::vector<std::string>* fields,
                 std::vector<bool>* nulls) {
    std::string field;
    // True only while the field so far is a backslash-escaped N standing alone: "a|\N|b" gives
    // "a", NULL, "b", while "\\N" gives the text "\N".
    bool escapedOnlyN = false;
    auto finish = [&] {
        nulls->push_back(escapedOnlyN && field == "N");
        fields->push_back(nulls->back() ? std::string() : field);
        field.clear();
        escapedOnlyN = false;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A backslash as the last character has nothing to escape and is kept as is.
        if (c == '\\' && i + 1 < text.size()) {
            const char next = text[++i];
            // Only "\N" at the start of a field and followed by '|' or the end counts as NULL;
            // "x\N" is the text "xN".
            if (next == 'N' && field.empty() && (i + 1 == text.size() || text[i + 1] == '|'))
                escapedOnlyN = true;
            field += next;
        } else if (c == '|') {
            finish();
        } else {
            field += c;
        }
    }
    // The last field is finished after the loop, so "" yields one empty field and "a|" yields "a"
    // and "".
    finish();
}

// The outcome after "=>": ok, info, nodata, error, lost, result, invalid.
bool ParseOutcome(std::string text, Outcome* outcome, std::string* error) {
    // The first word chooses the kind; the rest may hold options and kind-specific arguments.
    const std::string kind = NextWord(text);
    if (kind == "ok") outcome->kind = Outcome::Ok;
    else if (kind == "info") outcome->kind = Outcome::Info;
    else if (kind == "nodata") outcome->kind = Outcome::NoData;
    else if (kind == "error") outcome->kind = Outcome::Error;
    else if (kind == "lost") outcome->kind = Outcome::Lost;
    else if (kind == "result") outcome->kind = Outcome::Result;
    else if (kind == "invalid") outcome->kind = Outcome::Invalid;
    else {
        *error = "unknown outcome \"" + kind + "\"";
        return false;
    }
    // Options first: count=N, delay=MS.
    for (;;) {
        // The word is taken from a copy, so a word that is no option stays in text for the
        // arguments below.
        std::string rest = text;
        const std::string word = NextWord(rest);
        long long value = 0;
        // Options may come in any order and repeat, the last one winning; count= takes any integer
        // and delay= must lie in 0..600000.
        if (word.compare(0, 6, "count=") == 0) {
            if (!ParseInteger(word.substr(6), &value)) {
                *error = "bad " + word;
                return false;
            }
            outcome->count = value;
            outcome->countGiven = true;
        } else if (word.compare(0, 6, "delay=") == 0) {
            if (!ParseInteger(word.substr(6), &value) || value < 0 || value > 600000) {
                *error = "bad " + word;
                return false;
            }
            outcome->delayMs = static_cast<int>(value);
        } else {
            break;
        }
        text = rest;
    }
    switch (outcome->kind) {
    case Outcome::Info:
    case Outcome::Error: {
        outcome->sqlState = NextWord(text);
        long long native = 0;
        const std::string nativeText = NextWord(text);
        // Example "error HY000 7 bad input": state "HY000", native 7, message "bad input"; the
        // message may be empty.
        if (outcome->sqlState.size() != 5 || !ParseInteger(nativeText, &native)) {
            *error = kind + " needs SQLSTATE (5 characters), native error and message";
            return false;
        }
        outcome->native = static_cast<int>(native);
        outcome->message = text;
        return true;
    }
    case Outcome::Lost: {
        // Lost always reports 08S01; the native error defaults to 0 and the message to a fixed
        // text.
        outcome->sqlState = "08S01";
        long long native = 0;
        if (!text.empty()) {
            const std::string nativeText = NextWord(text);
            if (!ParseInteger(nativeText, &native)) {
                *error = "lost takes an optional native error and message";
                return false;
            }
        }
        outcome->native = static_cast<int>(native);
        outcome->message =
            text.empty() ? "[Scrivane][TestDriver] Communication link failure" : text;
        return true;
    }
    default:
        // ok, nodata, result and invalid take nothing beyond the options.
        if (!text.empty()) {
            *error = "unexpected \"" + text + "\" after " + kind;
            return false;
        }
        return true;
    }
}

// ok is false only when the file cannot be opened; binary mode keeps the bytes as stored.
std::string ReadWhole(const std::string& path, bool* ok) {
    std::ifstream in(path, std::ios::binary);
    *ok = static_cast<bool>(in);
    std::ostringstream text;
    if (*ok) text << in.rdbuf();
    return text.str();
}

Rules Parse(const std::string& text) {
    Rules rules;
    std::istringstream in(text);
    std::string raw;
    int lineNumber = 0;
    // Points into rules.rules; it is reset at the next top-level line, before any push_back that
    // could move the vector.
    Outcome* openResult = nullptr;   // the result that takes continuation lines
    bool openHasColumns = false;
    // A failure keeps only the message: the rule list is emptied so a bad file applies no rules.
    auto fail = [&](const std::string& why) {
        rules.error = "rules line " + std::to_string(lineNumber) + ": " + why;
        rules.rules.clear();
    };
    while (std::getline(in, raw)) {
        ++lineNumber;
        // Drops the carriage return of CRLF line ends.
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        const std::string line = Trim(raw);
        // Blank and comment lines, indented or not, are skipped anywhere, even between the rows of
        // a result.
        if (line.empty() || line[0] == '#') continue;
        // Indentation is judged on the raw line; the trimmed line being non-empty guarantees
        // raw[0] exists and body below is non-empty.
        if (std::isspace(static_cast<unsigned char>(raw[0]))) {
            if (!openResult) {
                fail("indented line outside a result");
                return rules;
            }
            // Strip the indentation only: values keep inner and trailing blanks.
            size_t start = 0;
            while (start < raw.size() && std::isspace(static_cast<unsigned char>(raw[start])))
                ++start;
            const std::string body = raw.substr(start);
            // The first indented line of a result always lists its columns; "*" instead sets
            // standardColumns and lifts the per-row value count check.
            if (!openHasColumns) {
                openHasColumns = true;
                if (body == "*") {
                    openResult->standardColumns = true;
                    continue;
                }
                std::vector<std::string> names;
                std::vector<bool> nulls;
                SplitFields(body, &names, &nulls);
                for (const std::string& name : names) {
                    Column column;
                    std::string why;
                    if (!ParseColumn(name, &column, &why)) {
                        fail(why);
                        return rules;
                    }
                    openResult->columns.push_back(column);
                }
                continue;
            }
            Row row;
            // A row starting with '!' is a failing row, e.g. "!error HY000 5 boom"; it carries
            // that outcome instead of values.
            if (body[0] == '!') {
                Outcome failure;
                std::string why;
                if (!ParseOutcome(body.substr(1), &failure, &why)) {
                    fail(why);
                    return rules;
                }
                if (failure.kind != Outcome::Error && failure.kind != Outcome::Lost) {
                    fail("a failing row takes !error or !lost");
                    return rules;
                }
                row.fails = true;
                row.failure.push_back(failure);
            } else {
                SplitFields(body, &row.values, &row.isNull);
                // With columns "id|name", the row "1|x|y" fails as 3 values for 2 columns.
                if (!openResult->standardColumns &&
                    row.values.size() != openResult->columns.size()) {
                    fail("row has " + std::to_string(row.values.size()) + " values for " +
                         std::to_string(openResult->columns.size()) + " columns");
                    return rules;
                }
            }
            openResult->rows.push_back(row);
            continue;
        }
        // A result left without its column line is an error as soon as the next top-level line
        // appears.
        if (openResult && !openHasColumns) {
            fail("result without a column line");
            return rules;
        }
        openResult = nullptr;

        std::string rest = line;
        std::string word = NextWord(rest);
        if (word == "dbmsname") {
            rules.hasDbmsName = true;
            // The rest of the line, possibly empty, is the name.
            rules.dbmsName = rest;
            continue;
        }
        if (word == "txncapable") {
            long long value = 0;
            if (!ParseInteger(rest, &value)) {
                fail("txncapable needs a number");
                return rules;
            }
            rules.txnCapable = static_cast<int>(value);
            continue;
        }
        // The user is one word and the password is the rest of the line, so it may contain blanks.
        if (word == "login") {
            rules.hasLogin = true;
            rules.loginUser = NextWord(rest);
            rules.loginPassword = rest;
            continue;
        }

        // The first "=>" splits the line, so a pattern cannot itself contain "=>".
        const size_t arrow = line.find("=>");
        if (arrow == std::string::npos) {
            fail("expected \"CALL [PATTERN] => OUTCOME\"");
            return rules;
        }
        std::string head = Trim(line.substr(0, arrow));
        const std::string outcomeText = line.substr(arrow + 2);
        Outcome outcome;
        std::string why;
        if (!ParseOutcome(outcomeText, &outcome, &why)) {
            fail(why);
            return rules;
        }

        word = NextWord(head);
        if (word == "then") {
            // "then" must follow a rule and takes no pattern; it always appends to the most recent
            // rule.
            if (rules.rules.empty() || !head.empty()) {
                fail("\"then => OUTCOME\" must follow a rule");
                return rules;
            }
            rules.rules.back().then.push_back(outcome);
            if (outcome.kind == Outcome::Result) {
                openResult = &rules.rules.back().then.back();
                openHasColumns = false;
            }
            continue;
        }
        Rule rule;
        rule.line = lineNumber;
        long long times = 0;
        // "once" equals times=1; without either prefix the rule keeps the Rule default for times,
        // and times=0 never fires in FindRule.
        if (word == "once") {
            rule.times = 1;
            word = NextWord(head);
        } else if (word.compare(0, 6, "times=") == 0) {
            if (!ParseInteger(word.substr(6), &times) || times < 0) {
                fail("bad " + word);
                return rules;
            }
            rule.times = static_cast<int>(times);
            word = NextWord(head);
        }
        if (!IsKnownCall(word)) {
            fail("unknown call \"" + word + "\"");
            return rules;
        }
        rule.call = word;
        // A missing pattern matches any subject, including an empty one.
        rule.pattern = head.empty() ? "*" : head;
        rule.outcome = outcome;
        rules.rules.push_back(rule);
        if (outcome.kind == Outcome::Result) {
            openResult = &rules.rules.back().outcome;
            openHasColumns = false;
        }
    }
    // The file's final result needs its column line too.
    if (openResult && !openHasColumns) {
        fail("result without a column line");
        return rules;
    }
    return rules;
}

// Hit counts of counted rules, "line count" per line, in path + ".hits". The
// caller holds an exclusive flock on fd.
std::map<int, int> ReadHits(int fd) {
    std::map<int, int> hits;
    std::string text;
    char buffer[512];
    lseek(fd, 0, SEEK_SET);
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    std::istringstream in(text);
    int line = 0;
    int count = 0;
    while (in >> line >> count) hits[line] = count;
    return hits;
}

// The file is truncated and rewritten whole; a failed write returns silently, leaving only what
// reached the file.
void WriteHits(int fd, const std::map<int, int>& hits) {
    std::string text;
    for (const auto& entry : hits)
        text += std::to_string(entry.first) + " " + std::to_string(entry.second) + "\n";
    if (ftruncate(fd, 0) != 0) return;
    lseek(fd, 0, SEEK_SET);
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote <= 0) return;
        done += static_cast<size_t>(wrote);
    }
}

}  // namespace

// Glob with '*' for any run, '?' for one character and '\' making the next character literal,
// always over the whole text. For "a*c" against "abc": '*' saves the point after it, "c" fails
// against "b", so text restarts one further at "c" and matches.
bool GlobMatch(const char* pattern, const char* text) {
    // Iterative matcher with one backtrack point: the last '*' seen.
    const char* starPattern = nullptr;
    const char* starText = nullptr;
    while (*text) {
        if (*pattern == '*') {
            starPattern = ++pattern;
            starText = text;
            continue;
        }
        if (*pattern == '?') {
            ++pattern;
            ++text;
            continue;
        }
        const char* literal = pattern;
        // A lone backslash at the end of the pattern matches a literal backslash.
        if (*literal == '\\' && literal[1]) ++literal;
        if (*literal && *literal == *text) {
            pattern = literal + 1;
            ++text;
            continue;
        }
        if (!starPattern) return false;
        pattern = starPattern;
        text = ++starText;
    }
    while (*pattern == '*') ++pattern;
    return *pattern == '\0';
}

Rules LoadRules(const std::string& path) {
    // No rules path, like a missing file, means no rules and no error.
    if (path.empty()) return Rules();
    bool ok = false;
    const std::string text = ReadWhole(path, &ok);
    if (!ok) return Rules();  // no file yet: no rules
    return Parse(text);
}

// Rules are tried in file order and the first match wins. A rule with negative times fires every
// time; a counted rule fires while its hits stay below times, so "once exec * => error ..."
// followed by "exec * => ok" fails the first exec and passes the rest.
const Rule* FindRule(const Rules& rules, const std::string& path, const std::string& call,
                     const std::string& subject) {
    int fd = -1;
    std::map<int, int> hits;
    const Rule* found = nullptr;
    for (const Rule& rule : rules.rules) {
        if (rule.call != call || !GlobMatch(rule.pattern.c_str(), subject.c_str())) continue;
        if (rule.times < 0) {
            found = &rule;
            break;
        }
        // The hits file is opened and locked only when a counted rule first matches, and the lock
        // is held through the read, increment and write so concurrent processes count each hit
        // once.
        if (fd < 0) {
            fd = open((path + ".hits").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            // The counted rule is passed over, so a later matching rule may still answer, and the
            // next counted rule tries the open again.
            if (fd < 0) continue;  // cannot count: a counted rule cannot fire
            flock(fd, LOCK_EX);
            hits = ReadHits(fd);
        }
        // Hits are keyed by the rule's line number, so editing lines above a counted rule changes
        // which count it reads.
        if (hits[rule.line] < rule.times) {
            ++hits[rule.line];
            WriteHits(fd, hits);
            found = &rule;
            break;
        }
    }
    if (fd >= 0) {
        flock(fd, LOCK_UN);
        close(fd);
    }
    return found;
}

}  // namespace testdriver
