#pragma once
// Command-line parameters: the options table, the rule for true texts, the
// usage line, and the five settings resolved from the table.
#include <string>

#include "scrivane/core/dictionary.h"

namespace scrivane {

// Printed by the driver to the standard error stream when the data source or
// the script path is missing.
extern const char* const UsageLine;

// Turns argv[1..argc-1] into a new case-insensitive, insertion-ordered options
// table: "-name value" pairs, and "-name" alone (a switch) with the value "".
// Only the first dash is removed; an argument starting with '-' is always a
// name, so a value never starts with one. A later occurrence of a name
// replaces the earlier one. Values without a pending name are ignored.
// Keys and values are private copies owned by the table; the caller destroys
// it with Dictionary::destroy. Null when the table cannot be created; an option
// whose insertion runs out of memory is simply missing.
Dictionary* ParseCommandLine(int argc, const char* const* argv);

// True for a text that converts to the integer 1 by the standard decimal
// conversion ("1", " +1", "01", "1.5", "1abc"), or that equals "true", "yes" or
// "on" ignoring ASCII case. False for null and anything else.
bool TextIsTrue(const char* text);

// The settings of a run. The texts point into the options table (null when the
// option is absent) and live as long as it does.
struct RunSettings {
    const char* dataSource;  // dsn, odbc, datasource
    const char* user;        // user, username, login, uid
    const char* password;    // pass, password, pwd
    const char* scriptPath;  // file, sql, filename, script
    bool useTransaction;     // trans, transaction: absent means true, else TextIsTrue
    const char* split;       // split: how the script is cut into batches, see SplitFromText
};

// The -split value: absent (null), "batches" or "go" cut the script at
// separator lines only; "statements" (also "statement", "stmt", "semicolon")
// makes each SQL statement a batch. Letter case is ignored.
enum class SplitSetting { Batches, Statements, Unknown };
SplitSetting SplitFromText(const char* text);

// Each setting takes the first of its names, in the order above, that is
// present, even when its value is empty. A null table resolves every text as
// absent (and the transaction as on), so the required settings are missing.
RunSettings ResolveSettings(const Dictionary* options);

// True when both required settings (data source and script path) are present.
bool HasRequiredSettings(const RunSettings& settings);

// Printed after the usage line when a required setting is missing: names
// each missing option, one line each. Empty when nothing is missing.
std::string MissingSettingsText(const RunSettings& settings);

// -help, --help or -h: the usage line and OptionTable go to the standard
// output and the run ends with 0.
bool HelpRequested(const Dictionary* options);
// --version (or -version): the banner alone, exit 0.
bool VersionRequested(const Dictionary* options);
// The short option table printed after the usage line on -help.
extern const char* const OptionTable;

// The transaction option's value, when present, is one of the words that
// clearly say yes or no (a TextIsTrue text, or "0", "false", "no", "off"
// ignoring case). Any other value (a typo, a missing value) still turns the
// single transaction off, but the driver says so first.
bool TransactionWordRecognised(const char* text);
// The value of the first transaction option present, or null.
const char* TransactionText(const Dictionary* options);

}  // namespace scrivane
