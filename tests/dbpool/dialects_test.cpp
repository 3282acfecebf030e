// Product names, identifier quotes, SQL expressions and the texts of the
// per-product queries, for every kind and for kinds outside the enumeration;
// then the queries on the real servers.
#include "scrivane/dbpool/dialects.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/dbpool/engines.h"

using namespace scrivane;

namespace {

// Turns null into the text "(null)" so that optional strings can be compared and printed with
// EXPECT_EQ.
std::string Text(const char* text) { return text != nullptr ? text : "(null)"; }

// The integers 8 and -1 cast to DbmsKind. Every lookup must give its fallback answer for them.
const DbmsKind Above = static_cast<DbmsKind>(8);
const DbmsKind Negative = static_cast<DbmsKind>(-1);

// Each row lists a kind's name, its opening and closing quotes, the current-date and current-user
// expressions, the time query, the identity query, and the value written to the out-parameter.
// Unknown shares MsSql's expressions but has no name, quotes or queries. Access has expressions
// but no queries, and it writes -1 where every other kind writes 0.
TEST(Dialects, TextsPerKind) {
    struct Case {
        DbmsKind kind;
        const char* name;
        const char* open;
        const char* close;
        const char* currentDate;
        const char* currentUser;
        const char* timeQuery;
        const char* identityQuery;
        int32_t identityWithoutQuery;
    };
    const Case cases[] = {
        {DbmsKind::Unknown, nullptr, nullptr, nullptr, "GetDate()", "suser_sname()", nullptr, nullptr, 0},
        {DbmsKind::MsSql, "mssql", "[", "]", "GetDate()", "suser_sname()", "SELECT GetDate() AS LocalDate",
         "SELECT @@IDENTITY AS IDENT", 0},
        {DbmsKind::Access, nullptr, nullptr, nullptr, "Now()", "'Unknown'", nullptr, nullptr, -1},
        {DbmsKind::Sybase, "sybase", "[", "]", "GetDate()", "suser_name()", "SELECT GetDate() AS LocalDate",
         "SELECT @@IDENTITY AS IDENT", 0},
        {DbmsKind::Oracle, "oracle", "\"", "\"", "sysdate", "user", "SELECT sysdate AS LocalDate FROM dual",
         "SELECT LAST.IDENT AS IDENT FROM DUAL", 0},
        {DbmsKind::MySql, "mysql", "`", "`", "Now()", "user()", "SELECT now() AS LocalDate",
         "SELECT @@IDENTITY AS IDENT", 0},
        {DbmsKind::Postgres, "postgres", "\"", "\"", "Now()", "CURRENT_USER", "SELECT now() AS LocalDate",
         nullptr, 0},
        // SQLite has no users: no expression for the current one.
        {DbmsKind::Sqlite, "sqlite", "\"", "\"", "datetime('now','localtime')", nullptr,
         "SELECT datetime('now','localtime') AS LocalDate", "SELECT last_insert_rowid() AS IDENT", 0},
        {Above, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0},
        {Negative, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        EXPECT_EQ(Text(DbmsKindName(c.kind)), Text(c.name));
        // Passing a null identifier asks for the kind's quote characters without checking any
        // name.
        EXPECT_EQ(Text(DbmsIdentifierQuote(c.kind, nullptr, true)), Text(c.open));
        EXPECT_EQ(Text(DbmsIdentifierQuote(c.kind, nullptr, false)), Text(c.close));
        EXPECT_EQ(Text(SqlExpression(SqlExprCurrentDate, c.kind)), Text(c.currentDate));
        EXPECT_EQ(Text(SqlExpression(SqlExprCurrentUser, c.kind)), Text(c.currentUser));
        // Selectors 0 and 3 are not valid selectors, and they give null for every kind.
        EXPECT_EQ(SqlExpression(0, c.kind), nullptr);
        EXPECT_EQ(SqlExpression(3, c.kind), nullptr);
        EXPECT_EQ(Text(DbCurrentTimeQuery(c.kind)), Text(c.timeQuery));
        // The out-parameter is seeded with 99, so each row proves the call writes it: 0 for every
        // kind except Access, which gets -1.
        int32_t result = 99;
        EXPECT_EQ(Text(DbLastIdentityQuery(c.kind, &result)), Text(c.identityQuery));
        EXPECT_EQ(result, c.identityWithoutQuery);
    }
}

// When a name is given, quotes are returned only if it does not start with an ASCII letter.
// Digits, '_', '$', the empty name and UTF-8 lead bytes all get quotes, while words such as Order
// stay bare. Access never quotes, not even "1a".
TEST(Dialects, NamesStartingWithALetterAreWrittenBare) {
    struct Case {
        DbmsKind kind;
        const char* name;
        const char* open;
        const char* close;
    };
    const Case cases[] = {
        {DbmsKind::MsSql, "Order", nullptr, nullptr},
        {DbmsKind::MsSql, "order", nullptr, nullptr},
        {DbmsKind::MsSql, "2019data", "[", "]"},
        {DbmsKind::MsSql, "_x", "[", "]"},
        {DbmsKind::MsSql, "", "[", "]"},
        {DbmsKind::MsSql, "\xc3\xa9t\xc3\xa9", "[", "]"},  // a non-ASCII letter is not an ASCII letter
        {DbmsKind::Postgres, "1a", "\"", "\""},
        {DbmsKind::MySql, "Zz", nullptr, nullptr},
        {DbmsKind::MySql, "$x", "`", "`"},
        {DbmsKind::Access, "1a", nullptr, nullptr},
        {DbmsKind::Sqlite, "1a", "\"", "\""},
        {DbmsKind::Sqlite, "a1", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text(DbmsIdentifierQuote(c.kind, c.name, true)), Text(c.open)) << c.name;
        EXPECT_EQ(Text(DbmsIdentifierQuote(c.kind, c.name, false)), Text(c.close)) << c.name;
    }
}

// Access cuts both the table and the column to 32 characters and writes empty text for null.
// Postgres ignores the column, cuts the table to 128 characters and appends "_seq". Oracle and
// SQLite give fixed queries. Every other kind, including out-of-range ones, gives "Select
// @@IDENTITY As IDENT", which is spelled differently from DbLastIdentityQuery's text.
TEST(Dialects, LastIdentityOfQueries) {
    struct Case {
        DbmsKind kind;
        const char* table;
        const char* column;
        std::string expected;
    };
    const std::string long40(40, 'c');
    const std::string long200(200, 't');
    const Case cases[] = {
        {DbmsKind::Access, "Orders", "OrderID", "Select MAX(OrderID) AS IDENT From Orders"},
        {DbmsKind::Access, long40.c_str(), long40.c_str(),
         "Select MAX(" + std::string(32, 'c') + ") AS IDENT From " + std::string(32, 'c')},
        {DbmsKind::Access, nullptr, nullptr, "Select MAX() AS IDENT From "},
        {DbmsKind::Postgres, "orders_id", "ignored", "SELECT currval('orders_id_seq') AS IDENT"},
        {DbmsKind::Postgres, long200.c_str(), nullptr,
         "SELECT currval('" + std::string(128, 't') + "_seq') AS IDENT"},
        {DbmsKind::Oracle, "t", "c", "SELECT LAST.IDENT AS IDENT FROM DUAL"},
        {DbmsKind::Unknown, "t", "c", "Select @@IDENTITY As IDENT"},
        {DbmsKind::MsSql, "t", "c", "Select @@IDENTITY As IDENT"},
        {DbmsKind::Sybase, "t", "c", "Select @@IDENTITY As IDENT"},
        {DbmsKind::MySql, "t", "c", "Select @@IDENTITY As IDENT"},
        {DbmsKind::Sqlite, "t", "c", "SELECT last_insert_rowid() AS IDENT"},
        {Above, "t", "c", "Select @@IDENTITY As IDENT"},
    };
    for (const Case& c : cases) {
        // The caller supplies a buffer of DbIdentityQuerySize, and the function returns a pointer
        // to the text it wrote there.
        char out[DbIdentityQuerySize];
        EXPECT_EQ(std::string(DbFormatLastIdentityOfQuery(c.kind, c.table, c.column, out)), c.expected)
            << static_cast<int>(c.kind);
    }
}

using engines::Kind;

// An empty subclass gives the parameterised suite its own name while reusing the per-engine
// fixture.
class DialectsOnEngine : public engines::OnEngine {};

TEST_P(DialectsOnEngine, CurrentTimeAndExpressions) {
    // The client's zone is set to UTC for the rest of the test.
    engines::ScopedTimeZone tz("UTC");
    DbHandle h(pool.get(), 0, 1000);
    // The server's clock is read as the client's local time: give the session
    // the same zone (SQLite runs in this process and takes TZ).
    if (kind() != Kind::Sqlite) {
        Run(h, kind() == Kind::Postgres ? "SET TIME ZONE 'UTC'" : "SET time_zone = '+00:00'");
    } else {
        EXPECT_EQ(h.dbmsKind(), DbmsKind::Sqlite);
    }
    // The server's time must fall within two seconds of the client's clock, which is read just
    // before and just after. A mismatch between the session's zone and the client's zone would put
    // it hours off.
    platform::Time64 before = platform::CurrentTime64();
    platform::Time64 now = h.currentTime();
    EXPECT_GE(now, before - 2);
    EXPECT_LE(now, platform::CurrentTime64() + 2);

    // Each expression is run as "SELECT <expr>" and must give a non-empty value in column 1.
    // SQLite has no current-user expression, so it returns null for that selector.
    for (int selector : {SqlExprCurrentDate, SqlExprCurrentUser}) {
        const char* expression = h.sqlExpression(selector);
        if (kind() == Kind::Sqlite && selector == SqlExprCurrentUser) {
            EXPECT_EQ(expression, nullptr);
            continue;
        }
        ASSERT_NE(expression, nullptr);
        ASSERT_TRUE(h.execute((std::string("SELECT ") + expression).c_str())) << expression << ": " << h.errorText();
        SQLRETURN rc;
        ASSERT_TRUE(h.fetch(&rc));
        char out[64] = "";
        EXPECT_GT(h.getTextAt(1, out, sizeof out), 0) << expression;
    }
}

// The rows are set up so that the two inserts below get ids 41 and 42 on every engine. SQLite
// starts after an explicit row with id 40, Postgres uses a sequence that starts at 41, and MariaDB
// uses AUTO_INCREMENT = 41.
TEST_P(DialectsOnEngine, LastIdentity) {
    DbHandle h(pool.get(), 0, 1000);
    const std::string table = Table("idents");
    Run(h, "DROP TABLE IF EXISTS " + table);
    if (kind() == Kind::Sqlite) {
        Run(h, "CREATE TABLE " + table + " (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT)");
        Run(h, "INSERT INTO " + table + " (id, v) VALUES (40, 'start')");
    } else if (kind() == Kind::Postgres) {
        // A serial column whose sequence is named <table>_seq.
        Run(h, "DROP SEQUENCE IF EXISTS " + table + "_seq");
        Run(h, "CREATE SEQUENCE " + table + "_seq START 41");
        Run(h, "CREATE TABLE " + table + " (id INTEGER DEFAULT nextval('" + table + "_seq'), v TEXT)");
    } else {
        Run(h, "CREATE TABLE " + table + " (id INTEGER AUTO_INCREMENT PRIMARY KEY, v TEXT) AUTO_INCREMENT = 41");
    }
    Run(h, "INSERT INTO " + table + " (v) VALUES ('a')");
    Run(h, "INSERT INTO " + table + " (v) VALUES ('b')");
    // On Postgres, the lookup reads currval of "<table>_seq".
    EXPECT_EQ(h.lastIdentityOf(table.c_str(), "id"), 42);
    // PostgreSQL has no session-wide identity query.
    EXPECT_EQ(h.lastIdentity(), kind() == Kind::Postgres ? 0 : 42);
    // A sequence that does not exist: the statement fails and the answer is 0.
    EXPECT_EQ(h.lastIdentityOf("no_such_table", "id"), kind() == Kind::Postgres ? 0 : 42);
    if (kind() == Kind::Postgres) {
        EXPECT_TRUE(h.hasFailed());
    }
}

// Runs each test once per entry of engines::All, and PrintName appends the engine's name (sqlite,
// postgres or mariadb) to the test name.
INSTANTIATE_TEST_SUITE_P(Engines, DialectsOnEngine, ::testing::ValuesIn(engines::All), engines::PrintName);

}  // namespace
