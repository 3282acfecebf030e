#pragma once
// The rules file of a scriptable-driver DSN: which outcome a call gets. The
// format is documented in tests/support/README.md; this is its parser and
// matcher. A rules file is re-read on every call, so nothing here is cached.
#include <string>
#include <vector>

namespace testdriver {

// One result column: its name, SQL type code, column size and decimal digits as
// SQLDescribeCol reports them.
struct Column {
    std::string name;
    int sqlType = 12;  // SQL_VARCHAR
    long long size = -1;  // -1: derived from the values
    int digits = 0;
};

struct Outcome;

// One row of a result: values (a null pointer entry is SQL NULL), or a failure
// that SQLFetch reports when it reaches the row.
struct Row {
    std::vector<std::string> values;
    std::vector<bool> isNull;
    bool fails = false;
    std::vector<Outcome> failure;  // exactly one entry when `fails`
};

struct Outcome {
    enum Kind { Ok, Info, NoData, Error, Lost, Result, Invalid };
    Kind kind = Ok;
    std::string sqlState;  // Info, Error, Lost
    int native = 0;
    std::string message;
    long long count = 0;   // SQLRowCount after it
    bool countGiven = false;
    int delayMs = 0;       // sleep before answering
    bool standardColumns = false;  // Result: the catalog call's own column layout
    std::vector<Column> columns;   // Result
    std::vector<Row> rows;         // Result
};

struct Rule {
    int line = 0;          // 1-based line in the file: the key of its hit count
    std::string call;      // exec, prepare, connect, ...
    std::string pattern;   // glob on the call's subject; "*" when omitted
    int times = -1;        // how often it may fire; -1 = always
    Outcome outcome;
    std::vector<Outcome> then;  // further results, returned by SQLMoreResults
};

struct Rules {
    std::vector<Rule> rules;
    bool hasDbmsName = false;
    std::string dbmsName;
    int txnCapable = 2;    // SQL_TC_ALL
    bool hasLogin = false;
    std::string loginUser;
    std::string loginPassword;
    std::string error;     // not empty: the file is malformed; every call fails with it
};

// Reads and parses the file; a missing or empty path gives no rules.
Rules LoadRules(const std::string& path);

// The first rule for `call` whose pattern matches `subject` and that has not yet
// fired its `times`; counts the hit (in path + ".hits", under a file lock).
// Null when none applies.
const Rule* FindRule(const Rules& rules, const std::string& path, const std::string& call,
                     const std::string& subject);

// Glob match: '*' any run of characters (newlines too), '?' one character,
// '\' makes the next character literal. Case-sensitive.
bool GlobMatch(const char* pattern, const char* text);

}  // namespace testdriver
