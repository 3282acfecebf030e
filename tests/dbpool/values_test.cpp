// Result columns and typed values against real result sets on each engine:
// the same rows read by name through bound buffers and by number through
// SQLGetData, NULL in every type, long text, dates in the client's zone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scrivane/dbpool/columns.h"
#include "tests/dbpool/engines.h"

using namespace scrivane;

namespace {

using engines::Kind;
using engines::OnEngine;

// 2018-03-05 17:30:00 and 2018-03-05 00:00:00 in Europe/Berlin (UTC+1 in March).
constexpr platform::Time64 BornBerlin = 1520267400;
constexpr platform::Time64 DayBerlin = 1520204400;

class Values : public OnEngine {
protected:
    void CreateSample(DbHandle& h) {
        table = Table("vals");
        Run(h, "DROP TABLE IF EXISTS " + table);
        Run(h, "CREATE TABLE " + table + " (id INTEGER, big BIGINT, ratio " +
                   Type("DOUBLE", "DOUBLE PRECISION", "DOUBLE") + ", name VARCHAR(40), note " +
                   Type("TEXT", "TEXT", "LONGTEXT") + ", born " + Type("TIMESTAMP", "TIMESTAMP", "DATETIME") +
                   ", day DATE, raw " + Type("BLOB", "BYTEA", "LONGBLOB") + ")");
        const char* raw = Type("X'00FF41'", "'\\x00ff41'::bytea", "X'00FF41'");
        Run(h, "INSERT INTO " + table + " VALUES (-7, 9000000000, 2.5, 'O''Brien', '" + longNote +
                   "', '2018-03-05 17:30:00', '2018-03-05', " + raw + ")");
        Run(h, "INSERT INTO " + table + " VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
    }
    std::string SelectAll() const {
        return "SELECT id, big, ratio, name, note, born, day, raw FROM " + table + " ORDER BY id DESC";
    }

    std::string table;
    const std::string longNote = std::string(40000, 'n');
};

TEST_P(Values, ByNameAndByNumberReadTheSameRows) {
    engines::ScopedTimeZone tz("Europe/Berlin");
    DbHandle h(pool.get(), 0, 1000);
    CreateSample(h);
    // NULL sorts last on MariaDB and SQLite with DESC, first on PostgreSQL: order explicitly.
    ASSERT_TRUE(h.execute((SelectAll().substr(0, SelectAll().find(" ORDER")) + " ORDER BY id IS NULL, id").c_str()))
        << h.errorText();
    ASSERT_EQ(h.bindInt("ID"), 0);  // names match without regard to case
    ASSERT_EQ(h.bindInt64("big"), 0);
    ASSERT_EQ(h.bindDouble("ratio"), 0);
    ASSERT_EQ(h.bindText("name"), 0);
    ASSERT_EQ(h.bindText("note"), 0);
    ASSERT_EQ(h.bindTimestamp("born"), 0);
    ASSERT_EQ(h.bindTimestamp("day"), 0);
    ASSERT_EQ(h.bindBinary("raw"), 0);
    // Long text: capped. NOTE: the PostgreSQL driver reports its own limit
    // for text (MaxLongVarcharSize, 8190 by default).
    const int32_t noteSize = kind() == Kind::Postgres ? 8190 : DbColumnSizeCap;
    EXPECT_EQ(h.columnSize("note"), noteSize);
    EXPECT_EQ(h.columnSize("name"), 40);
    EXPECT_EQ(h.columnSize("absent"), -1);

    SQLRETURN rc;
    ASSERT_TRUE(h.fetch(&rc));
    EXPECT_EQ(h.getInt("id"), -7);
    EXPECT_EQ(h.getInt64("big"), 9000000000LL);
    EXPECT_DOUBLE_EQ(h.getDouble("ratio"), 2.5);
    EXPECT_STREQ(h.getText("name"), "O'Brien");
    EXPECT_EQ(h.columnIndicator("name"), 7);
    // A long column keeps a capped buffer; a longer value is never handed
    // back cut: the getter answers as for an absent value and says why.
    EXPECT_EQ(h.getText("note"), nullptr);
    EXPECT_STREQ(h.sqlState(), "01004");
    EXPECT_NE(std::string(h.errorText()).find("column note"), std::string::npos) << h.errorText();
    EXPECT_EQ(h.columnIndicator("note"), 40000);
    EXPECT_STREQ(h.getText("name"), "O'Brien");  // the other columns still read
    EXPECT_EQ(h.getTimestamp("born"), BornBerlin);
    EXPECT_EQ(h.getDate("born"), DayBerlin);
    EXPECT_EQ(h.getTimestamp("day"), DayBerlin);
    EXPECT_EQ(h.columnIndicator("raw"), 3);
    ASSERT_NE(h.getBuffer("raw"), nullptr);
    EXPECT_EQ(memcmp(h.getBuffer("raw"), "\x00\xff\x41", 3), 0);

    // By number on the same row: the columns after the last bound one are
    // the portable place for SQLGetData, so read a second result unbound.
    ASSERT_TRUE(h.execute(("SELECT id, big, ratio, name, note, born, day, raw FROM " + table +
                           " ORDER BY id IS NULL, id").c_str()));
    ASSERT_TRUE(h.fetch(&rc));
    EXPECT_EQ(h.getIntAt(1), -7);
    EXPECT_EQ(h.getInt64At(2), 9000000000LL);
    EXPECT_DOUBLE_EQ(h.getDoubleAt(3), 2.5);
    char text[8];
    EXPECT_EQ(h.getTextAt(4, text, sizeof text), 7);  // exact fit: 7 characters and the terminator
    EXPECT_STREQ(text, "O'Brien");
    std::vector<char> note(50000);
    EXPECT_EQ(h.getTextAt(5, note.data(), static_cast<SQLLEN>(note.size())), 40000);
    EXPECT_TRUE(std::string(note.data()) == longNote);
    EXPECT_EQ(h.getTimestampAt(6), BornBerlin);
    EXPECT_EQ(h.getTimestampAt(7), DayBerlin);
    unsigned char bytes[8] = {9, 9, 9, 9};
    EXPECT_EQ(h.getBinaryAt(8, bytes, sizeof bytes), 3);
    EXPECT_EQ(memcmp(bytes, "\x00\xff\x41", 3), 0);
    EXPECT_EQ(h.getIntAt(9), 0);  // beyond the result set

    // The row of NULLs: every getter gives its default, by name and by number.
    ASSERT_TRUE(h.fetch(&rc));
    EXPECT_EQ(h.getIntAt(1), 0);
    EXPECT_EQ(h.getInt64At(2), 0);
    EXPECT_EQ(h.getDoubleAt(3), 0.0);
    memcpy(text, "xxxxxxx", 8);
    EXPECT_EQ(h.getTextAt(4, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(h.getTextAt(5, note.data(), 1), 0);
    EXPECT_EQ(h.getTimestampAt(6), 0);
    EXPECT_EQ(h.getTimestampAt(7), 0);
    bytes[0] = 9;
    EXPECT_EQ(h.getBinaryAt(8, bytes, sizeof bytes), 0);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_FALSE(h.fetch(&rc));
}

// Column sizes count characters and digits; bound buffers hold bytes. Text
// at its declared limit in three- and four-byte characters, and a number as
// long as its column allows, read back whole by name, exactly as by number.
// A value that still does not fit (an unconstrained PostgreSQL NUMERIC) is
// never handed back cut: the getter answers as for an absent value and the
// error record says why, while the read by number gets it whole.
TEST_P(Values, TextAtItsCharacterLimitAndLongNumbersReadBackWhole) {
    DbHandle h(pool.get(), 0, 1000);
    table = Table("wide");
    Run(h, "DROP TABLE IF EXISTS " + table);
    const char* text = Type("VARCHAR(10)", "VARCHAR(10)", "VARCHAR(10) CHARACTER SET utf8mb4");
    Run(h, "CREATE TABLE " + table + " (euro " + text + ", smile " + text + ", amount " +
               Type("NUMERIC(65,30)", "NUMERIC(62,31)", "DECIMAL(65,30)") + ", free " +
               Type("NUMERIC", "NUMERIC", "DECIMAL(65,0)") + ")");
    std::string euros, smiles;
    for (int i = 0; i < 10; ++i) {
        euros += "\xe2\x82\xac";
        smiles += "\xf0\x9f\x98\x80";
    }
    // As many digits as the column takes, with a sign (SQLite keeps a double).
    const std::string amount = kind() == Kind::Postgres ? "-" + std::string(31, '9') + "." + std::string(31, '1')
                                                        : "-" + std::string(35, '9') + "." + std::string(30, '1');
    const std::string free = kind() == Kind::Postgres ? std::string(62, '7') : "-" + std::string(65, '7');
    Run(h, "INSERT INTO " + table + " VALUES ('" + euros + "', '" + smiles + "', " + amount + ", " + free + ")");

    const std::string select = "SELECT euro, smile, amount, free FROM " + table;
    ASSERT_TRUE(h.execute(select.c_str())) << h.errorText();
    SQLRETURN rc;
    ASSERT_TRUE(h.fetch(&rc));
    std::vector<std::string> whole;
    for (SQLUSMALLINT n = 1; n <= 4; ++n) {
        char out[256] = "";
        EXPECT_LT(h.getTextAt(n, out, sizeof out), static_cast<SQLLEN>(sizeof out));
        whole.push_back(out);
    }
    EXPECT_EQ(whole[0], euros);
    EXPECT_EQ(whole[1], smiles);
    if (kind() != Kind::Sqlite) {
        EXPECT_EQ(whole[2], amount);
        EXPECT_EQ(whole[3], free);
    }

    ASSERT_TRUE(h.execute(select.c_str())) << h.errorText();
    ASSERT_EQ(h.bindAllText(), 0);
    ASSERT_TRUE(h.fetch(&rc));
    const char* names[] = {"euro", "smile", "amount", "free"};
    // NOTE: the PostgreSQL driver reports an unconstrained NUMERIC with a
    // precision of its own (28), which the value may exceed.
    const bool freeFits = kind() != Kind::Postgres;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(names[i]);
        if (i == 3 && !freeFits) {
            EXPECT_EQ(h.getText(names[i]), nullptr);
            EXPECT_EQ(h.getBuffer(names[i]), nullptr);
            EXPECT_STREQ(h.sqlState(), "01004");
            EXPECT_NE(std::string(h.errorText()).find("free"), std::string::npos) << h.errorText();
            EXPECT_EQ(h.columnIndicator(names[i]), static_cast<SQLLEN>(whole[i].size()));
            continue;
        }
        ASSERT_NE(h.getText(names[i]), nullptr);
        EXPECT_EQ(std::string(h.getText(names[i])), whole[i]);
    }
}

TEST_P(Values, NullInEveryBoundTypeGivesTheDefaults) {
    DbHandle h(pool.get(), 0, 1000);
    CreateSample(h);
    ASSERT_TRUE(h.execute(("SELECT id, big, ratio, name, born, day, raw FROM " + table + " WHERE id IS NULL").c_str()));
    ASSERT_EQ(h.bindInt("id"), 0);
    ASSERT_EQ(h.bindInt64("big"), 0);
    ASSERT_EQ(h.bindDouble("ratio"), 0);
    ASSERT_EQ(h.bindText("name"), 0);
    ASSERT_EQ(h.bindTimestamp("born"), 0);
    ASSERT_EQ(h.bindTimestamp("day"), 0);
    ASSERT_EQ(h.bindBinary("raw"), 0);
    SQLRETURN rc;
    ASSERT_TRUE(h.fetch(&rc));
    for (const char* name : {"id", "big", "ratio", "name", "born", "day", "raw"}) {
        EXPECT_EQ(h.columnIndicator(name), SQL_NULL_DATA) << name;
        EXPECT_NE(h.getBuffer(name), nullptr) << name;  // the buffer, whatever the value
    }
    EXPECT_EQ(h.getInt("id"), 0);
    EXPECT_EQ(h.getInt64("big"), 0);
    EXPECT_EQ(h.getDouble("ratio"), 0.0);
    EXPECT_EQ(h.getText("name"), nullptr);
    EXPECT_EQ(h.getTimestamp("born"), 0);
    EXPECT_EQ(h.getDate("day"), 0);
}

TEST_P(Values, ColumnNamesCaseTwinsAndTypes) {
    DbHandle h(pool.get(), 0, 1000);
    // Two names equal without regard to case: the first one wins.
    const char* twins = kind() == Kind::Postgres ? "SELECT 1 AS \"ID\", 'x' AS \"Name\", 'y' AS \"name\""
                                                 : "SELECT 1 AS ID, 'x' AS Name, 'y' AS name";
    ASSERT_TRUE(h.execute(twins)) << h.errorText();
    EXPECT_TRUE(h.hasColumn("NAME"));
    EXPECT_TRUE(h.hasColumn("id"));
    EXPECT_FALSE(h.hasColumn("other"));
    EXPECT_FALSE(h.hasColumn(nullptr));
    std::vector<std::string> names;
    for (const char* n = h.firstColumnName(); n != nullptr; n = h.nextColumnName()) names.push_back(n);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ID", "Name"}));
    ASSERT_EQ(h.bindAllText(), 0);
    SQLRETURN rc;
    ASSERT_TRUE(h.fetch(&rc));
    EXPECT_STREQ(h.getText("name"), "x");
    EXPECT_STREQ(h.getText("id"), "1");

    // Types as the engine reports them for a real table.
    table = Table("types");
    Run(h, "DROP TABLE IF EXISTS " + table);
    Run(h, "CREATE TABLE " + table + " (i INTEGER, v VARCHAR(10), d DECIMAL(9,3), b " +
               Type("BIGINT", "BIGINT", "BIGINT") + ")");
    ASSERT_TRUE(h.execute(("SELECT i, v, d, b FROM " + table).c_str()));
    ASSERT_TRUE(h.hasColumn("i"));  // builds the cache that the const operations read
    const char* typeName = nullptr;
    EXPECT_EQ(h.columnTypeName("i", &typeName), SQL_INTEGER);
    EXPECT_STREQ(typeName, "integer");
    EXPECT_EQ(h.columnSqlType("v"), SQL_VARCHAR);
    EXPECT_TRUE(h.columnIsQuoted("v"));
    EXPECT_FALSE(h.columnIsQuoted("i"));
    // NOTE: the SQLite driver reports no decimal digits for a declared DECIMAL(9,3).
    EXPECT_EQ(h.columnDecimalDigits("d"), kind() == Kind::Sqlite ? 0 : 3);
    EXPECT_EQ(h.columnDecimalDigits("absent"), -1);
    EXPECT_EQ(h.columnSqlTypeAt(4), SQL_BIGINT);
    EXPECT_EQ(h.columnSqlTypeAt(9), 0);
    EXPECT_EQ(h.columnTypeName("absent", &typeName), 0);
    EXPECT_STREQ(typeName, "Unknown");
}

TEST_P(Values, LongColumnNameEndsTheDescription) {
    DbHandle h(pool.get(), 0, 1000);
    const std::string longName(35, 'q');
    ASSERT_TRUE(h.execute(("SELECT 1 AS a, 2 AS " + longName + ", 3 AS c").c_str())) << h.errorText();
    EXPECT_EQ(pool->describeColumns(h.index()), 0);
    EXPECT_TRUE(h.hasColumn("a"));
    EXPECT_FALSE(h.hasColumn(longName.c_str()));
    EXPECT_FALSE(h.hasColumn(longName.substr(0, 29).c_str()));  // no cut name either
    EXPECT_FALSE(h.hasColumn("c"));
    // The columns after it can still be read by number.
    SQLRETURN rc;
    ASSERT_TRUE(h.fetch(&rc));
    EXPECT_EQ(h.getIntAt(3), 3);
}

TEST_P(Values, GettersWithoutABindOrAfterTheResultWasReleased) {
    DbHandle h(pool.get(), 0, 1000);
    ASSERT_TRUE(h.execute("SELECT 5 AS n"));
    // No cache yet: the reading operations answer as for an absent column.
    EXPECT_EQ(h.getInt("n"), 0);
    EXPECT_EQ(h.getText("n"), nullptr);
    EXPECT_EQ(h.getBuffer("n"), nullptr);
    EXPECT_EQ(h.columnIndicator("n"), 0);
    EXPECT_EQ(h.nextColumnName(), nullptr);
    EXPECT_FALSE(h.columnIsQuoted("n"));
    // Described but not bound: still the defaults.
    EXPECT_TRUE(h.hasColumn("n"));
    SQLRETURN rc;
    ASSERT_TRUE(h.fetch(&rc));
    EXPECT_EQ(h.getInt("n"), 0);
    EXPECT_EQ(h.getBuffer("n"), nullptr);
    EXPECT_EQ(h.bindColumn(nullptr, SQL_C_LONG), -1);
    EXPECT_EQ(h.bindColumn("", SQL_C_LONG), -1);
    EXPECT_EQ(h.bindInt("absent"), -1);

    ASSERT_TRUE(h.execute("SELECT 6 AS n"));
    ASSERT_EQ(h.bindInt("n"), 0);
    ASSERT_EQ(h.bindInt("n"), 0);  // a second bind reuses the buffer
    ASSERT_TRUE(h.fetch(&rc));
    EXPECT_EQ(h.getInt("n"), 6);
    h.reset();  // releases the cache: nothing stale can be read
    EXPECT_EQ(h.getInt("n"), 0);
    EXPECT_EQ(h.getBuffer("n"), nullptr);
    ASSERT_TRUE(h.execute("SELECT 7 AS m"));
    EXPECT_EQ(h.getInt("n"), 0);
    h.release();
    EXPECT_EQ(h.getInt("n"), 0);
    EXPECT_EQ(h.getIntAt(1), 0);
    EXPECT_EQ(h.getTextAt(1, nullptr, 0), 0);
    EXPECT_FALSE(h.hasColumn("m"));
    EXPECT_EQ(h.bindInt("m"), -1);
    EXPECT_FALSE(h.isAvailable());
}

INSTANTIATE_TEST_SUITE_P(Engines, Values, ::testing::ValuesIn(engines::All), engines::PrintName);

}  // namespace
