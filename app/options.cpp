#include "app/options.h"

#include <cstdlib>

namespace scrivane {

const char* const UsageLine =
    "Usage: -dsn odbc_datasource(required) -user username(optional) -trans true(optional) "
    "-pass password(optional) -file sqlscript.sql(required)\n";

namespace {

constexpr uint32_t OptionTableFlags = DictCaseInsensitive | DictSingleBucket;
constexpr uint32_t OptionInsertFlags = DictCopyKey | DictCopyValue;

// Stores `name` without its leading dash. A failed insertion leaves the option out.
void StoreOption(Dictionary* options, const char* name, const char* value) {
    options->insert(name + 1, const_cast<char*>(value), OptionInsertFlags);
}

bool EqualsIgnoringCase(const char* text, const char* lowerWord) {
    for (;; ++text, ++lowerWord) {
        char c = *text;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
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
    if (options == nullptr || argv == nullptr) return options;
    const char* pendingName = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (argument == nullptr) continue;
        if (argument[0] == '-') {
            if (pendingName != nullptr) StoreOption(options, pendingName, "");  // a switch
            pendingName = argument;
        } else if (pendingName != nullptr) {
            StoreOption(options, pendingName, argument);
            pendingName = nullptr;
        }
        // A value without a pending name is ignored.
    }
    if (pendingName != nullptr) StoreOption(options, pendingName, "");
    return options;
}

bool TextIsTrue(const char* text) {
    if (text == nullptr) return false;
    // strtoll rather than atoi: an out-of-range number must not wrap around to 1.
    if (std::strtoll(text, nullptr, 10) == 1) return true;
    return EqualsIgnoringCase(text, "true") || EqualsIgnoringCase(text, "yes") ||
           EqualsIgnoringCase(text, "on");
}

RunSettings ResolveSettings(const Dictionary* options) {
    static const char* const dataSourceNames[] = {"dsn", "odbc", "datasource", nullptr};
    static const char* const userNames[] = {"user", "username", "login", "uid", nullptr};
    static const char* const passwordNames[] = {"pass", "password", "pwd", nullptr};
    static const char* const scriptNames[] = {"file", "sql", "filename", "script", nullptr};
    static const char* const transactionNames[] = {"trans", "transaction", nullptr};

    RunSettings settings;
    settings.dataSource = FirstPresent(options, dataSourceNames);
    settings.user = FirstPresent(options, userNames);
    settings.password = FirstPresent(options, passwordNames);
    settings.scriptPath = FirstPresent(options, scriptNames);
    const char* transaction = FirstPresent(options, transactionNames);
    settings.useTransaction = transaction == nullptr || TextIsTrue(transaction);
    return settings;
}

bool HasRequiredSettings(const RunSettings& settings) {
    return settings.dataSource != nullptr && settings.scriptPath != nullptr;
}

}  // namespace scrivane
