/*
 * Parses the command line into a case-insensitive Dictionary keyed by option names without their
 * first dash, then resolves settings from it: each setting takes the first present name of its
 * alias list through FirstPresent, and the transaction and split values are read as words. The
 * table owns every key and value, so RunSettings texts stay valid only while it lives.
 */
#include "app/options.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace scrivane {

const char* const UsageLine =
    "Usage: -dsn odbc_datasource(required) -user username(optional) -trans true(optional) "
    "-pass password(optional) -file sqlscript.sql(required)\n";

const char* const OptionTable =
    "\n"
    "  -dsn NAME      ODBC data source (aliases -odbc, -datasource)\n"
    "  -user NAME     login name (aliases -username, -login, -uid)\n"
    "  -pass TEXT     password (aliases -password, -pwd); when absent, the\n"
    "                 environment variable SCRIVANE_PASSWORD is used\n"
    "  -file PATH     SQL script; batches end at lines holding only go or /\n"
    "                 (aliases -sql, -filename, -script)\n"
    "  -trans WORD    true/yes/on/1: all batches in one transaction (default);\n"
    "                 false/no/off/0: each batch commits on its own\n"
    "                 (alias -transaction)\n"
    "  -split WORD    statements: each SQL statement (ending at ; or the\n"
    "                 DELIMITER set) is a batch of its own; batches: go lines only\n"
    "  -help, -h      this text;  --version  the version\n"
    "\n"
    "Exit code 0 when every batch ran and was committed, 255 otherwise.\n";

namespace {

const char* const TransactionNames[] = {"trans", "transaction", nullptr};

constexpr uint32_t OptionTableFlags = DictCaseInsensitive | DictSingleBucket;
constexpr uint32_t OptionInsertFlags = DictCopyKey | DictCopyValue;

// Stores `name` without its leading dash. A failed insertion leaves the option out.
void StoreOption(Dictionary* options, const char* name, const char* value) {
    // name + 1 drops only the first dash: "-dsn" is stored as "dsn", "--version" as "-version".
    options->insert(name + 1, const_cast<char*>(value), OptionInsertFlags);
}

// Only text is folded to lower case, so lowerWord must already be lower case; letters outside A-Z
// are compared as they are.
bool EqualsIgnoringCase(const char* text, const char* lowerWord) {
    for (;; ++text, ++lowerWord) {
        char c = *text;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        // Checking the mismatch before the terminator makes a length difference fail too: "yess"
        // against "yes" meets 's' versus '\0'.
        if (c != *lowerWord) return false;
        if (c == '\0') return true;
    }
}

// The value of the first of `names` (null-terminated list) present in the table.
const char* FirstPresent(const Dictionary* options, const char* const* names) {
    if (options == nullptr) return nullptr;
    for (; *names != nullptr; ++names) {
        // A present option never has a null value (every value is a copied text).
        if (const void* value = options->find(*names)) return static_cast<const char*>(value);
    }
    return nullptr;
}

}  // namespace

Dictionary* ParseCommandLine(int argc, const char* const* argv) {
    Dictionary* options = Dictionary::create(OptionTableFlags);
    // Without argv the empty table is returned, so callers see no options rather than a failure.
    if (options == nullptr || argv == nullptr) return options;
    const char* pendingName = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (argument == nullptr) continue;
        if (argument[0] == '-') {
            // A name followed by another name is a switch: "-h -dsn x" stores h as "" and dsn as
            // "x".
            if (pendingName != nullptr) StoreOption(options, pendingName, "");  // a switch
            pendingName = argument;
        } else if (pendingName != nullptr) {
            StoreOption(options, pendingName, argument);
            pendingName = nullptr;
        }
        // A value without a pending name is ignored.
    }
    // A name that ends the command line has no value either and is stored as a switch.
    if (pendingName != nullptr) StoreOption(options, pendingName, "");
    return options;
}

// Only the leading number is read, so "1abc" and " +1" are true while "10" and "true1" are not.
bool TextIsTrue(const char* text) {
    if (text == nullptr) return false;
    // strtoll rather than atoi: an out-of-range number must not wrap around to 1.
    if (std::strtoll(text, nullptr, 10) == 1) return true;
    // The words are matched whole, ignoring case: "Yes" and "ON" are true, "y" is not.
    return EqualsIgnoringCase(text, "true") || EqualsIgnoringCase(text, "yes") ||
           EqualsIgnoringCase(text, "on");
}

RunSettings ResolveSettings(const Dictionary* options) {
    static const char* const dataSourceNames[] = {"dsn", "odbc", "datasource", nullptr};
    static const char* const userNames[] = {"user", "username", "login", "uid", nullptr};
    static const char* const passwordNames[] = {"pass", "password", "pwd", nullptr};
    static const char* const scriptNames[] = {"file", "sql", "filename", "script", nullptr};

    RunSettings settings;
    settings.dataSource = FirstPresent(options, dataSourceNames);
    settings.user = FirstPresent(options, userNames);
    settings.password = FirstPresent(options, passwordNames);
    settings.scriptPath = FirstPresent(options, scriptNames);
    const char* transaction = TransactionText(options);
    // Absent means on; any present text that is not true, including "" from a bare -trans, turns
    // it off.
    settings.useTransaction = transaction == nullptr || TextIsTrue(transaction);
    static const char* const splitNames[] = {"split", nullptr};
    settings.split = FirstPresent(options, splitNames);
    return settings;
}

SplitSetting SplitFromText(const char* text) {
    if (text == nullptr) return SplitSetting::Batches;
    for (const char* word : {"batches", "batch", "go"}) {
        if (strcasecmp(text, word) == 0) return SplitSetting::Batches;
    }
    for (const char* word : {"statements", "statement", "stmt", "semicolon"}) {
        if (strcasecmp(text, word) == 0) return SplitSetting::Statements;
    }
    // A present but unrecognised word, including "" from a bare -split, is Unknown so the driver
    // can refuse it.
    return SplitSetting::Unknown;
}

bool HasRequiredSettings(const RunSettings& settings) {
    return settings.dataSource != nullptr && settings.scriptPath != nullptr;
}

std::string MissingSettingsText(const RunSettings& settings) {
    std::string text;
    if (settings.dataSource == nullptr) text += "Missing option: -dsn (the ODBC data source name)\n";
    if (settings.scriptPath == nullptr) text += "Missing option: -file (the path of the SQL script)\n";
    return text;
}

bool HelpRequested(const Dictionary* options) {
    // "--help" is stored under "-help" (only the first dash is removed).
    static const char* const helpNames[] = {"help", "-help", "h", nullptr};
    return FirstPresent(options, helpNames) != nullptr;
}

bool VersionRequested(const Dictionary* options) {
    // Both spellings are looked up because only one dash is removed: "--version" is stored as
    // "-version".
    static const char* const versionNames[] = {"-version", "version", nullptr};
    return FirstPresent(options, versionNames) != nullptr;
}

const char* TransactionText(const Dictionary* options) { return FirstPresent(options, TransactionNames); }

bool TransactionWordRecognised(const char* text) {
    if (text == nullptr) return false;
    // Of numbers only the exact text "0" counts as false: "00" or "2" is not recognised and draws
    // the warning, yet still turns the transaction off.
    return TextIsTrue(text) || std::strcmp(text, "0") == 0 || EqualsIgnoringCase(text, "false") ||
           EqualsIgnoringCase(text, "no") || EqualsIgnoringCase(text, "off");
}

}  // namespace scrivane
