#include "scrivane/dbpool/connstring.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace scrivane;

namespace {

std::string Compose(const char* dsn, const char* user, const char* password, const char* app) {
    char* text = DbComposeConnectionString(dsn, user, password, app);
    EXPECT_NE(text, nullptr);
    std::string result = text != nullptr ? text : "";
    DbFreeSecretText(text);
    return result;
}

TEST(ConnectionString, ComposesWithoutBlanksAndBracesRiskyValues) {
    struct Case {
        const char* dsn;
        const char* user;
        const char* password;
        const char* app;
        const char* expected;
    };
    const Case cases[] = {
        {"pg", "alice", "secret", "scrivane", "DSN=pg;UID=alice;PWD=secret;APP=scrivane;"},
        // Absent values leave their keys out, so the data source's stored
        // credentials are not overridden by empty ones; empty texts stay.
        {"pg", nullptr, nullptr, nullptr, "DSN=pg;"},
        {"pg", nullptr, nullptr, "scrivane", "DSN=pg;APP=scrivane;"},
        {"pg", "", "", "x", "DSN=pg;UID=;PWD=;APP=x;"},
        // A ';' could start a new attribute: braced.
        {"pg", "alice", "a;UID=root", "x", "DSN=pg;UID=alice;PWD={a;UID=root};APP=x;"},
        // Closing braces are doubled so the value cannot end early.
        {"pg", "u", "p}w;DSN=other", "x", "DSN=pg;UID=u;PWD={p}}w;DSN=other};APP=x;"},
        {"pg", "u", "{x}", "x", "DSN=pg;UID=u;PWD={{x}}};APP=x;"},
        // Leading or trailing blanks would be trimmed by drivers.
        {"pg", " u", "p ", "x", "DSN=pg;UID={ u};PWD={p };APP=x;"},
        // Inner blanks and '=' are harmless as they stand.
        {"my dsn", "u", "a=b c", "x", "DSN=my dsn;UID=u;PWD=a=b c;APP=x;"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Compose(c.dsn, c.user, c.password, c.app), c.expected) << c.expected;
    }
}

TEST(ConnectionString, SizesTheBufferToFitLongValues) {
    std::string dsn(5000, 'd');
    std::string user(7000, 'u');
    std::string password(9000, '}');  // every byte doubled, plus braces
    std::string text = Compose(dsn.c_str(), user.c_str(), password.c_str(), "app");
    EXPECT_EQ(text.size(), 4 + 5000 + 1 + 4 + 7000 + 1 + 4 + (2 + 18000) + 1 + 4 + 3 + 1);
    EXPECT_EQ(text.substr(text.size() - 10), "};APP=app;");
}

}  // namespace
