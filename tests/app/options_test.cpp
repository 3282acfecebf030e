#include "app/options.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace scrivane;

namespace {

// Parses `args` (program name added in front) and resolves the settings.
struct Parsed {
    explicit Parsed(std::vector<const char*> args) {
        args.insert(args.begin(), "scrivane");
        options = ParseCommandLine(static_cast<int>(args.size()), args.data());
        settings = ResolveSettings(options);
    }
    ~Parsed() { Dictionary::destroy(options); }
    // Stored options in order, as name=value.
    std::vector<std::string> stored() const {
        std::vector<std::string> all;
        options->start(nullptr);
        void* value = nullptr;
        while (const char* name = options->next(&value))
            all.push_back(std::string(name) + "=" + static_cast<const char*>(value));
        return all;
    }
    Dictionary* options = nullptr;
    RunSettings settings{};
};

const char* Absent = nullptr;

std::string Show(const char* text) { return text ? "\"" + std::string(text) + "\"" : "(absent)"; }

TEST(ParseCommandLine, ResolvesSettingsByAliasOrder) {
    struct Case {
        std::vector<const char*> args;
        const char* dataSource;
        const char* user;
        const char* password;
        const char* scriptPath;
        bool useTransaction;
    };
    const Case cases[] = {
        {{}, Absent, Absent, Absent, Absent, true},
        {{"-DSN", "prod", "-File", "a.sql"}, "prod", Absent, Absent, "a.sql", true},
        {{"-dsn", "a", "-dsn", "b"}, "b", Absent, Absent, Absent, true},
        // dsn is tried before odbc, whatever the order on the command line.
        {{"-odbc", "other", "-dsn", "prod"}, "prod", Absent, Absent, Absent, true},
        {{"-datasource", "ds", "-odbc", "od"}, "od", Absent, Absent, Absent, true},
        {{"stray", "-dsn", "prod", "-file", "a.sql"}, "prod", Absent, Absent, "a.sql", true},
        // A trailing switch is present with the empty text.
        {{"-file", "a.sql", "-dsn"}, "", Absent, Absent, "a.sql", true},
        // A dashed password is a name: pass is a switch, -secret the next name.
        {{"-pass", "-secret", "x"}, Absent, Absent, "", Absent, true},
        // Only the first dash goes: --file is stored as "-file".
        {{"--file", "a.sql", "-dsn", "d"}, "d", Absent, Absent, Absent, true},
        {{"-login", "l", "-uid", "u", "-pwd", "p", "-script", "s.sql"}, Absent, "l", "p", "s.sql", true},
        {{"-uid", "u", "-username", "n", "-password", "w", "-pwd", "p"}, Absent, "n", "w", Absent, true},
        {{"-sql", "q.sql", "-filename", "f.sql"}, Absent, Absent, Absent, "q.sql", true},
        // The first alias present wins even when its value is empty.
        {{"-user", "-login", "l"}, Absent, "", Absent, Absent, true},
        // An empty argument is a value.
        {{"-dsn", "", "-file", "x"}, "", Absent, Absent, "x", true},
        // Values without a pending name are dropped; the pair after them still counts.
        {{"a", "b", "-user", "u", "c", "-trans", "0"}, Absent, "u", Absent, Absent, false},
        {{"-transaction", "no", "-trans", "yes"}, Absent, Absent, Absent, Absent, true},
        {{"-Transaction", "off"}, Absent, Absent, Absent, Absent, false},
    };
    for (const Case& c : cases) {
        Parsed p(c.args);
        std::string where;
        for (const char* a : c.args) where += std::string(a) + " ";
        ASSERT_NE(p.options, nullptr);
        EXPECT_EQ(Show(p.settings.dataSource), Show(c.dataSource)) << where;
        EXPECT_EQ(Show(p.settings.user), Show(c.user)) << where;
        EXPECT_EQ(Show(p.settings.password), Show(c.password)) << where;
        EXPECT_EQ(Show(p.settings.scriptPath), Show(c.scriptPath)) << where;
        EXPECT_EQ(p.settings.useTransaction, c.useTransaction) << where;
        EXPECT_EQ(HasRequiredSettings(p.settings), c.dataSource != Absent && c.scriptPath != Absent) << where;
    }
}

TEST(ParseCommandLine, StoresCopiesInOrderWithLaterSpelling) {
    std::vector<std::string> owned = {"-File", "a.sql", "-x", "-DSN", "prod", "-file", "b.sql", "-", "v"};
    std::vector<const char*> args;
    for (const auto& s : owned) args.push_back(s.c_str());
    Parsed p(args);
    for (auto& s : owned) s.assign(s.size(), '#');  // the table must not depend on argv
    // A replaced option keeps its place and takes the later spelling of its name.
    EXPECT_EQ(p.stored(), (std::vector<std::string>{"file=b.sql", "x=", "DSN=prod", "=v"}));
    EXPECT_STREQ(p.settings.scriptPath, "b.sql");
    EXPECT_STREQ(p.settings.dataSource, "prod");
}

TEST(ParseCommandLine, NullOrMissingArgumentsGiveAnEmptyTable) {
    Dictionary* options = ParseCommandLine(0, nullptr);
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->entryCount, 0);
    Dictionary::destroy(options);
    const char* withNull[] = {"scrivane", "-dsn", nullptr, "d"};
    options = ParseCommandLine(4, withNull);
    EXPECT_STREQ(static_cast<const char*>(options->find("dsn")), "d");
    Dictionary::destroy(options);
}

TEST(ResolveSettings, NullTableMakesRequiredSettingsMissing) {
    const RunSettings s = ResolveSettings(nullptr);
    EXPECT_EQ(s.dataSource, nullptr);
    EXPECT_EQ(s.scriptPath, nullptr);
    EXPECT_EQ(s.user, nullptr);
    EXPECT_EQ(s.password, nullptr);
    EXPECT_TRUE(s.useTransaction);
    EXPECT_FALSE(HasRequiredSettings(s));
}

TEST(TextIsTrue, Table) {
    const std::pair<const char*, bool> cases[] = {
        {nullptr, false}, {"", false},     {"1", true},     {" 1", true},     {"\t\n1", true},
        {"+1", true},     {"01", true},    {"1.5", true},   {"1abc", true},   {"2", false},
        {"0", false},     {"-1", false},   {"10", false},   {"true", true},   {"TRUE", true},
        {"yes", true},    {"YES", true},   {"On", true},    {"on ", false},   {" on", false},
        {"truex", false}, {"no", false},   {"false", false}, {"off", false},  {"y", false},
        // Out of range: never wraps around to 1 (4294967297 is 2^32 + 1).
        {"4294967297", false}, {"18446744073709551617", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(TextIsTrue(text), expected) << Show(text);
}

TEST(TextIsTrue, TransactionSwitchValues) {
    const std::pair<std::vector<const char*>, bool> cases[] = {
        {{"-trans"}, false},        {{"-trans", "0"}, false}, {{"-trans", "no"}, false},
        {{"-trans", "false"}, false}, {{"-trans", "2"}, false}, {{"-trans", "YES"}, true},
        {{"-trans", "On"}, true},   {{"-trans", "1"}, true},  {{}, true},
    };
    for (const auto& [args, expected] : cases) EXPECT_EQ(Parsed(args).settings.useTransaction, expected);
}

TEST(UsageLine, IsExact) {
    EXPECT_STREQ(UsageLine,
                 "Usage: -dsn odbc_datasource(required) -user username(optional) -trans true(optional) "
                 "-pass password(optional) -file sqlscript.sql(required)\n");
}

}  // namespace
