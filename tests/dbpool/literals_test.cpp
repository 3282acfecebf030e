// SQL literal appenders and writers: values, quoting, the capacity rule of
// the writers at its boundaries and time literals in two time zones without
// a database; then statements built with them run on each engine and read
// back through the typed getters.
#include "scrivane/dbpool/literals.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "tests/dbpool/engines.h"

using namespace scrivane;

namespace {

using engines::ScopedTimeZone;

// 2018-03-05 09:04:07 UTC.
constexpr platform::Time64 March5 = 1520240647;

TEST(SqlCat, AppendsEachValueAfterTheTextAlreadyThere) {
    struct Case {
        const char* what;
        void (*append)(char* buf);
        const char* expected;
    };
    const Case cases[] = {
        {"null", [](char* b) { SqlCatNull(b, false); }, "VALUES (1NULL"},
        {"null comma", [](char* b) { SqlCatNull(b, true); }, "VALUES (1,NULL"},
        {"int min", [](char* b) { SqlCatInt(b, true, INT32_MIN); }, "VALUES (1,-2147483648"},
        {"uint max", [](char* b) { SqlCatUInt(b, false, UINT32_MAX); }, "VALUES (14294967295"},
        {"int64 min", [](char* b) { SqlCatInt64(b, true, INT64_MIN); }, "VALUES (1,-9223372036854775808"},
        {"int or null hit", [](char* b) { SqlCatIntOrNull(b, true, -1, -1); }, "VALUES (1,NULL"},
        {"int or null miss", [](char* b) { SqlCatIntOrNull(b, true, 7, -1); }, "VALUES (1,7"},
        {"uint or null", [](char* b) { SqlCatUIntOrNull(b, true, 0, 0); }, "VALUES (1,NULL"},
        // Both halves must match: equal low halves alone are not NULL.
        {"int64 or null low half", [](char* b) { SqlCatInt64OrNull(b, true, 0x100000005LL, 5); },
         "VALUES (1,4294967301"},
        {"int64 or null hit", [](char* b) { SqlCatInt64OrNull(b, true, 0x100000005LL, 0x100000005LL); },
         "VALUES (1,NULL"},
        {"double", [](char* b) { SqlCatDouble(b, true, 1234.5); }, "VALUES (1,1234.50"},
        {"double negative", [](char* b) { SqlCatDouble(b, true, -3); }, "VALUES (1,-3.00"},
        {"precision 0", [](char* b) { SqlCatDoublePrec(b, true, 7.25, 0); }, "VALUES (1,7"},
        {"precision 2", [](char* b) { SqlCatDoublePrec(b, true, 3.14159, 2); }, "VALUES (1,3.14"},
        {"text quote", [](char* b) { SqlCatText(b, true, "O'Brien", 0); }, "VALUES (1,'O''Brien'"},
        {"text empty", [](char* b) { SqlCatText(b, true, "", 0); }, "VALUES (1,''"},
        {"text null", [](char* b) { SqlCatText(b, true, nullptr, 0); }, "VALUES (1,NULL"},
        {"text cut", [](char* b) { SqlCatText(b, false, "abcdef", 3); }, "VALUES (1'abc'"},
        {"text no limit", [](char* b) { SqlCatText(b, false, "abcdef", -2); }, "VALUES (1'abcdef'"},
        // The limit counts source characters: a quote counts once.
        {"text cut at quote", [](char* b) { SqlCatText(b, false, "a'bc", 2); }, "VALUES (1'a'''"},
        {"text other bytes", [](char* b) { SqlCatText(b, false, "\\\"\t\xe9;--", 0); },
         "VALUES (1'\\\"\t\xe9;--'"},
    };
    for (const Case& c : cases) {
        char buf[128] = "VALUES (1";
        c.append(buf);
        EXPECT_STREQ(buf, c.expected) << c.what;
    }
}

TEST(SqlCat, HugeFixedPointNumbersAreWrittenWhole) {
    char buf[8192] = "";
    SqlCatDoublePrec(buf, false, -1e308, 3000);
    // 309 integral digits, the sign, the point and 3000 decimals.
    EXPECT_EQ(strlen(buf), 1u + 309u + 1u + 3000u);
}

TEST(SqlPut, CapacityBoundariesForNumbersAndNull) {
    struct Case {
        const char* what;
        int (*put)(char* buf, int32_t cap, int32_t* pos, bool comma);
        int32_t length;  // characters of the value
    };
    const Case cases[] = {
        {"int 1 digit", [](char* b, int32_t c, int32_t* p, bool m) { return SqlPutInt(b, c, p, m, 7); }, 1},
        {"int 2 digits", [](char* b, int32_t c, int32_t* p, bool m) { return SqlPutInt(b, c, p, m, 42); }, 2},
        {"int negative", [](char* b, int32_t c, int32_t* p, bool m) { return SqlPutInt(b, c, p, m, -5); }, 2},
        {"uint", [](char* b, int32_t c, int32_t* p, bool m) { return SqlPutUInt(b, c, p, m, 4294967295u); }, 10},
        {"int64", [](char* b, int32_t c, int32_t* p, bool m) { return SqlPutInt64(b, c, p, m, INT64_MIN); }, 20},
        {"null", [](char* b, int32_t c, int32_t* p, bool m) { return SqlPutNull(b, c, p, m); }, 4},
        {"int or null", [](char* b, int32_t c, int32_t* p, bool m) { return SqlPutIntOrNull(b, c, p, m, 3, 3); },
         4},
        {"uint or null",
         [](char* b, int32_t c, int32_t* p, bool m) { return SqlPutUIntOrNull(b, c, p, m, 12, 3); }, 2},
        {"int64 or null",
         [](char* b, int32_t c, int32_t* p, bool m) { return SqlPutInt64OrNull(b, c, p, m, 5, 5); }, 4},
        {"double", [](char* b, int32_t c, int32_t* p, bool m) { return SqlPutDouble(b, c, p, m, -3); }, 5},
        {"double prec",
         [](char* b, int32_t c, int32_t* p, bool m) { return SqlPutDoublePrec(b, c, p, m, 2.5, 4); }, 6},
        {"time", [](char* b, int32_t c, int32_t* p, bool m) {
             return SqlPutTime(b, c, p, m, -1, DbmsKind::MsSql);  // unconvertible: NULL
         }, 4},
    };
    const int32_t pos0 = 10;
    for (const Case& c : cases) {
        for (bool comma : {false, true}) {
            // Accepted exactly while pos + L + 1 < cap, with or without the comma.
            const int32_t smallest = pos0 + c.length + 2;
            for (int32_t cap : {smallest - 1, smallest, smallest + 1}) {
                char buf[64];
                memset(buf, 'x', sizeof buf);
                int32_t pos = pos0;
                int rc = c.put(buf, cap, &pos, comma);
                SCOPED_TRACE(std::string(c.what) + (comma ? " comma" : "") + " cap " + std::to_string(cap));
                if (cap < smallest) {
                    EXPECT_EQ(rc, -1);
                    EXPECT_EQ(pos, pos0);
                    for (char ch : buf) ASSERT_EQ(ch, 'x');  // nothing written at all
                } else {
                    EXPECT_EQ(rc, 0);
                    EXPECT_EQ(pos, pos0 + c.length + (comma ? 1 : 0));
                    EXPECT_EQ(buf[pos], '\0');
                    EXPECT_LT(pos, cap);
                    if (comma) {
                        EXPECT_EQ(buf[pos0], ',');
                    }
                    EXPECT_EQ(buf[pos0 - 1], 'x');  // the text before pos is not touched
                }
            }
        }
    }
}

TEST(SqlPut, WritesTheValuesTheAppendersWrite) {
    char buf[256];
    int32_t pos = 0;
    ASSERT_EQ(SqlPutText(buf, sizeof buf, &pos, false, "O'Brien"), 0);
    ASSERT_EQ(SqlPutInt(buf, sizeof buf, &pos, true, -12), 0);
    ASSERT_EQ(SqlPutInt64(buf, sizeof buf, &pos, true, 9000000000LL), 0);
    ASSERT_EQ(SqlPutDoublePrec(buf, sizeof buf, &pos, true, 3.14159, 3), 0);
    ASSERT_EQ(SqlPutText(buf, sizeof buf, &pos, true, nullptr), 0);
    ASSERT_EQ(SqlPutTextN(buf, sizeof buf, &pos, true, "abcdef", 0), 0);
    ASSERT_EQ(SqlPutTextN(buf, sizeof buf, &pos, true, "it's", 3), 0);
    ASSERT_EQ(SqlPutUInt(buf, sizeof buf, &pos, true, 4000000000u), 0);
    EXPECT_STREQ(buf, "'O''Brien',-12,9000000000,3.142,NULL,'','it''',4000000000");
    EXPECT_EQ(pos, static_cast<int32_t>(strlen(buf)));
}

TEST(SqlPut, TextNeedsRoomForQuotesCommaAndTerminator) {
    struct Case {
        const char* text;
        int32_t maxLen;  // < 0: SqlPutText
        int32_t pos;
        int32_t cap;
        bool comma;
        int rc;
        const char* written;  // from pos on, when rc is 0
    };
    const Case cases[] = {
        {"abc", -1, 0, 6, false, -1, nullptr},  // pos + E + 3 = 6, not below 6
        {"abc", -1, 0, 7, false, 0, "'abc'"},
        {"abc", -1, 0, 7, true, 0, ",'abc'"},  // the comma fills the last spare byte
        {"abc", -1, 0, 6, true, -1, nullptr},
        {"a'b", -1, 5, 12, false, -1, nullptr},  // E = 4
        {"a'b", -1, 5, 13, true, 0, ",'a''b'"},
        {"", -1, 0, 4, true, 0, ",''"},
        {"", -1, 0, 3, false, -1, nullptr},
        {nullptr, -1, 0, 5, false, -1, nullptr},  // NULL follows SqlPutNull's test
        {nullptr, -1, 0, 6, true, 0, ",NULL"},
        // The capacity test uses the whole text even when fewer characters are copied.
        {"abcdef", 2, 0, 9, false, -1, nullptr},
        {"abcdef", 2, 0, 10, false, 0, "'ab'"},
        {"abcdef", -1, 0, 10, false, 0, "'abcdef'"},
        {"abc", 0, 0, 7, false, 0, "''"},
    };
    for (const Case& c : cases) {
        char buf[32];
        memset(buf, 'x', sizeof buf);
        int32_t pos = c.pos;
        int rc = c.maxLen < 0 ? SqlPutText(buf, c.cap, &pos, c.comma, c.text)
                              : SqlPutTextN(buf, c.cap, &pos, c.comma, c.text, c.maxLen);
        SCOPED_TRACE(std::string(c.text ? c.text : "(null)") + " cap " + std::to_string(c.cap));
        ASSERT_EQ(rc, c.rc);
        if (rc != 0) {
            EXPECT_EQ(pos, c.pos);
            for (char ch : buf) ASSERT_EQ(ch, 'x');
            continue;
        }
        EXPECT_STREQ(buf + c.pos, c.written);
        EXPECT_EQ(pos, c.pos + static_cast<int32_t>(strlen(c.written)));
    }
}

TEST(SqlPut, RefusesUnusableArguments) {
    char buf[16] = "";
    int32_t pos = 0;
    EXPECT_EQ(SqlPutInt(nullptr, 16, &pos, false, 1), -1);
    EXPECT_EQ(SqlPutInt(buf, 16, nullptr, false, 1), -1);
    EXPECT_EQ(SqlPutText(buf, 0, &pos, false, "a"), -1);
    pos = -1;
    EXPECT_EQ(SqlPutNull(buf, 16, &pos, false), -1);
    pos = 16;
    EXPECT_EQ(SqlPutText(buf, 16, &pos, false, ""), -1);
    EXPECT_EQ(pos, 16);
    pos = 0;
    // A precision that makes the number longer than the buffer is refused, not cut.
    EXPECT_EQ(SqlPutDoublePrec(buf, 16, &pos, false, 1.0, 100), -1);
    EXPECT_EQ(pos, 0);
}

// A NaN or an infinity has no literal: printf writes nan or inf, which a
// server reads as a column name. Writers refuse them; appenders, which have
// no way to refuse, write NULL.
TEST(SqlDouble, NotANumberAndInfinitiesAreNeverWrittenAsNumbers) {
    const double values[] = {std::nan(""), -std::nan(""), HUGE_VAL, -HUGE_VAL};
    for (double x : values) {
        SCOPED_TRACE(x);
        char buf[64];
        memset(buf, 'x', sizeof buf);
        int32_t pos = 3;
        EXPECT_EQ(SqlPutDouble(buf, sizeof buf, &pos, true, x), -1);
        EXPECT_EQ(SqlPutDoublePrec(buf, sizeof buf, &pos, false, x, 4), -1);
        EXPECT_EQ(pos, 3);
        for (char ch : buf) ASSERT_EQ(ch, 'x');
        char cat[64] = "(1";
        SqlCatDouble(cat, true, x);
        SqlCatDoublePrec(cat, false, x, 0);
        EXPECT_STREQ(cat, "(1,NULLNULL");
    }
    // The largest finite values are still numbers.
    char cat[512] = "";
    SqlCatDoublePrec(cat, false, -DBL_MAX, 0);
    EXPECT_EQ(strlen(cat), 310u);
}

TEST(SqlEscapedLength, CountsQuotesTwice) {
    EXPECT_EQ(SqlEscapedLength(nullptr), 0);
    EXPECT_EQ(SqlEscapedLength(""), 0);
    EXPECT_EQ(SqlEscapedLength("abc"), 3);
    EXPECT_EQ(SqlEscapedLength("''"), 4);
    EXPECT_EQ(SqlEscapedLength("O'Brien\\\""), 10);
}

TEST(SqlTimeLiteral, FormatsLocalTimePerKindInTwoZones) {
    struct Case {
        DbmsKind kind;
        const char* utc;     // TZ=UTC
        const char* berlin;  // TZ=Europe/Berlin: one hour later in March
    };
    const Case cases[] = {
        {DbmsKind::Unknown, "'20180305 9:4:7'", "'20180305 10:4:7'"},
        {DbmsKind::MsSql, "'20180305 9:4:7'", "'20180305 10:4:7'"},
        {DbmsKind::Access, "#2018-03-05 9:4:7#", "#2018-03-05 10:4:7#"},
        {DbmsKind::Sybase, "'20180305 9:4:7'", "'20180305 10:4:7'"},
        {DbmsKind::Oracle, "TO_DATE('20180305 9:4:7','yyyymmdd hh24:mi:ss')",
         "TO_DATE('20180305 10:4:7','yyyymmdd hh24:mi:ss')"},
        {DbmsKind::MySql, "'2018-03-05 9:4:7'", "'2018-03-05 10:4:7'"},
        {DbmsKind::Postgres, "'20180305 9:4:7'", "'20180305 10:4:7'"},
        // SQLite's date functions read only the ISO form with two-digit fields.
        {DbmsKind::Sqlite, "'2018-03-05 09:04:07'", "'2018-03-05 10:04:07'"},
        {static_cast<DbmsKind>(8), "#2018-03-05 9:4:7#", "#2018-03-05 10:4:7#"},
        {static_cast<DbmsKind>(-1), "#2018-03-05 9:4:7#", "#2018-03-05 10:4:7#"},  // unsigned: above 6
    };
    for (const char* zone : {"UTC", "Europe/Berlin"}) {
        ScopedTimeZone tz(zone);
        for (const Case& c : cases) {
            const char* expected = strcmp(zone, "UTC") == 0 ? c.utc : c.berlin;
            char out[SqlTimeLiteralSize];
            EXPECT_STREQ(SqlTimeLiteral(March5, out, c.kind), expected) << zone;
            char buf[128] = "x";
            SqlCatTime(buf, true, March5, c.kind);
            EXPECT_EQ(std::string(buf), std::string("x,") + expected) << zone;
            int32_t pos = 0;
            ASSERT_EQ(SqlPutTime(buf, sizeof buf, &pos, false, March5, c.kind), 0);
            EXPECT_STREQ(buf, expected) << zone;
        }
    }
    // Summer time is the zone's business: July in Berlin is two hours ahead.
    ScopedTimeZone tz("Europe/Berlin");
    char out[SqlTimeLiteralSize];
    EXPECT_STREQ(SqlTimeLiteral(1531040400, out, DbmsKind::MySql), "'2018-07-08 11:0:0'");
}

TEST(SqlTimeLiteral, TimesOutsideTheCalendarAreNull) {
    ScopedTimeZone tz("UTC");
    struct Case {
        platform::Time64 t;
        const char* expected;
    };
    const Case cases[] = {
        {-1, "NULL"},
        {INT64_MIN, "NULL"},
        {platform::TimeDomainMax + 1, "NULL"},
        {0, "'19700101 0:0:0'"},
        {platform::TimeDomainMax, "'30001231 23:59:59'"},
    };
    for (const Case& c : cases) {
        char out[SqlTimeLiteralSize];
        EXPECT_STREQ(SqlTimeLiteral(c.t, out, DbmsKind::MsSql), c.expected) << c.t;
    }
    char buf[32] = "(1";
    SqlCatTime(buf, true, -5, DbmsKind::Oracle);
    EXPECT_STREQ(buf, "(1,NULL");
    // The widest literal (Oracle, four-digit year, two-digit fields) fits.
    char wide[SqlTimeLiteralSize];
    SqlTimeLiteral(platform::TimeDomainMax, wide, DbmsKind::Oracle);
    EXPECT_STREQ(wide, "TO_DATE('30001231 23:59:59','yyyymmdd hh24:mi:ss')");
}

using engines::Kind;

class LiteralsOnEngine : public engines::OnEngine {};

TEST_P(LiteralsOnEngine, StatementsBuiltWithEveryBuilderStoreTheirValues) {
    ScopedTimeZone tz("UTC");
    DbHandle h(pool.get(), 0, 1000);
    const std::string table = Table("literals");
    Run(h, "DROP TABLE IF EXISTS " + table);
    Run(h, "CREATE TABLE " + table + " (id INTEGER, t VARCHAR(40), n INTEGER, b BIGINT, x " +
               Type("DOUBLE", "DOUBLE PRECISION", "DOUBLE") + ", u BIGINT, ts " +
               Type("TIMESTAMP", "TIMESTAMP", "DATETIME") + ")");
    // Every engine here must read the time literal of its kind as the same
    // moment: SQLite keeps the text, and its driver and date functions parse
    // only the ISO form.
    const std::string prefix = "INSERT INTO " + table + " VALUES (";

    // Row 1 with the writers.
    char buf[512];
    int32_t pos = 0;
    memcpy(buf, prefix.c_str(), prefix.size() + 1);
    pos = static_cast<int32_t>(prefix.size());
    ASSERT_EQ(SqlPutInt(buf, sizeof buf, &pos, false, 1), 0);
    ASSERT_EQ(SqlPutText(buf, sizeof buf, &pos, true, "O'Brien 'quoted'"), 0);
    ASSERT_EQ(SqlPutIntOrNull(buf, sizeof buf, &pos, true, INT32_MIN, 0), 0);
    ASSERT_EQ(SqlPutInt64(buf, sizeof buf, &pos, true, -9000000000LL), 0);
    ASSERT_EQ(SqlPutDoublePrec(buf, sizeof buf, &pos, true, 3.14159, 4), 0);
    ASSERT_EQ(SqlPutUInt(buf, sizeof buf, &pos, true, UINT32_MAX), 0);
    ASSERT_EQ(h.putTime(buf, sizeof buf, &pos, true, March5), 0);
    ASSERT_LT(pos + 1, static_cast<int32_t>(sizeof buf));
    buf[pos++] = ')';
    buf[pos] = '\0';
    Run(h, buf);

    // Rows 2 and 3 with the appenders.
    char cat[512];
    snprintf(cat, sizeof cat, "%s", prefix.c_str());
    SqlCatInt(cat, false, 2);
    SqlCatText(cat, true, "", 0);
    SqlCatIntOrNull(cat, true, -1, -1);
    SqlCatInt64(cat, true, INT64_MAX);
    SqlCatDouble(cat, true, 1234.5);
    SqlCatUIntOrNull(cat, true, 0, 0);
    h.catTime(cat, true, -1);  // not convertible: NULL
    strcat(cat, ")");
    Run(h, cat);
    snprintf(cat, sizeof cat, "%s", prefix.c_str());
    SqlCatInt(cat, false, 3);
    SqlCatText(cat, true, nullptr, 0);
    SqlCatInt(cat, true, -5);
    SqlCatInt64OrNull(cat, true, 7, 7);
    SqlCatDoublePrec(cat, true, -0.125, 3);
    SqlCatUInt(cat, true, 0);
    SqlCatNull(cat, true);
    strcat(cat, ")");
    Run(h, cat);
    // A value with no literal is stored as NULL, not read as a column name.
    snprintf(cat, sizeof cat, "INSERT INTO %s (id, x) VALUES (4", table.c_str());
    SqlCatDouble(cat, true, std::nan(""));
    strcat(cat, ")");
    Run(h, cat);

    ASSERT_TRUE(h.execute(("SELECT id, t, n, b, x, u, ts FROM " + table + " ORDER BY id").c_str()));
    ASSERT_EQ(h.bindInt("id"), 0);
    ASSERT_EQ(h.bindText("t"), 0);
    ASSERT_EQ(h.bindInt("n"), 0);
    ASSERT_EQ(h.bindInt64("b"), 0);
    ASSERT_EQ(h.bindDouble("x"), 0);
    ASSERT_EQ(h.bindInt64("u"), 0);
    ASSERT_EQ(h.bindTimestamp("ts"), 0);
    SQLRETURN rc;
    ASSERT_TRUE(h.fetch(&rc));
    EXPECT_EQ(h.getInt("id"), 1);
    EXPECT_STREQ(h.getText("t"), "O'Brien 'quoted'");
    EXPECT_EQ(h.getInt("n"), INT32_MIN);
    EXPECT_EQ(h.getInt64("b"), -9000000000LL);
    EXPECT_DOUBLE_EQ(h.getDouble("x"), 3.1416);
    EXPECT_EQ(h.getInt64("u"), static_cast<int64_t>(UINT32_MAX));
    EXPECT_EQ(h.getTimestamp("ts"), March5);

    ASSERT_TRUE(h.fetch(&rc));
    EXPECT_EQ(h.getInt("id"), 2);
    EXPECT_STREQ(h.getText("t"), "");  // empty, not NULL
    EXPECT_EQ(h.columnIndicator("n"), SQL_NULL_DATA);
    EXPECT_EQ(h.getInt64("b"), INT64_MAX);
    EXPECT_DOUBLE_EQ(h.getDouble("x"), 1234.5);
    EXPECT_EQ(h.columnIndicator("u"), SQL_NULL_DATA);
    EXPECT_EQ(h.columnIndicator("ts"), SQL_NULL_DATA);

    ASSERT_TRUE(h.fetch(&rc));
    EXPECT_EQ(h.getInt("id"), 3);
    EXPECT_EQ(h.getText("t"), nullptr);
    EXPECT_EQ(h.getInt("n"), -5);
    EXPECT_EQ(h.columnIndicator("b"), SQL_NULL_DATA);
    EXPECT_DOUBLE_EQ(h.getDouble("x"), -0.125);
    EXPECT_EQ(h.getInt64("u"), 0);
    EXPECT_EQ(h.columnIndicator("u"), static_cast<SQLLEN>(sizeof(int64_t)));
    EXPECT_EQ(h.columnIndicator("ts"), SQL_NULL_DATA);
    ASSERT_TRUE(h.fetch(&rc));
    EXPECT_EQ(h.getInt("id"), 4);
    EXPECT_EQ(h.columnIndicator("x"), SQL_NULL_DATA);
    EXPECT_FALSE(h.fetch(&rc));
}

// Texts that would end a badly quoted literal early, open a comment, start
// another statement, or that a server treating the backslash as an escape
// would alter: quotes and backslashes at every position, a C text cut at its
// NUL, every control byte, UTF-8, and one mebibyte of all of it mixed.
std::vector<std::string> AdversarialTexts() {
    std::vector<std::string> texts = {
        "it's", "'", "''", "a'';--", "x'); DROP TABLE nothing; --", "-- not a comment", "/* nor this",
        "semi;colon", "dq\"quote", "\\", "\\\\", "\\abc", "a\\bc", "abc\\", "\\'", "'\\", "\\''", "C:\\temp\\new",
        "\\0\\n\\t\\Z\\%\\_\\b\\r", std::string("before\0after", 12),
        "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
    };
    std::string control;
    for (int c = 1; c < 32; ++c) control += static_cast<char>(c);
    control += '\x7f';
    texts.push_back(control);
    const std::string mix = "ab'c\\d\"e\n\xc3\xa9;--\\'\t/*";
    std::string big;
    while (big.size() < (1u << 20)) big += mix;
    texts.push_back(big);
    return texts;
}

// What a C text reads back as: everything before its first NUL.
std::string AsCText(const std::string& text) { return std::string(text.c_str()); }

// Inserts `text` as one literal, written by SqlPutText (writer) or SqlCatText,
// and reads it back by number. The answer is the text read, or what went wrong.
std::string RoundTrip(DbHandle& h, const std::string& table, int id, const std::string& text, bool writer) {
    std::vector<char> sql(2 * text.size() + 128);
    int32_t pos = snprintf(sql.data(), sql.size(), "INSERT INTO %s (id, t) VALUES (%d", table.c_str(), id);
    if (writer) {
        if (SqlPutText(sql.data(), static_cast<int32_t>(sql.size()), &pos, true, text.c_str()) != 0) return "refused";
        strcpy(sql.data() + pos, ")");
    } else {
        SqlCatText(sql.data(), true, text.c_str(), 0);
        strcat(sql.data(), ")");
    }
    if (!h.execute(sql.data())) return std::string("insert failed: ") + h.errorText();
    const std::string select = "SELECT t FROM " + table + " WHERE id = " + std::to_string(id);
    SQLRETURN rc;
    if (!h.execute(select.c_str()) || !h.fetch(&rc)) return "no row";
    std::vector<char> out(text.size() + 16);
    SQLLEN length = h.getTextAt(1, out.data(), static_cast<SQLLEN>(out.size()));
    if (length < 0 || length >= static_cast<SQLLEN>(out.size())) return "read back longer than written";
    return std::string(out.data(), static_cast<size_t>(length));
}

class LiteralsOnEngineText : public LiteralsOnEngine {
protected:
    // Sessions that read the backslash as an escape character, as a server's
    // or a user's settings may make them; the pool must still make every
    // written value safe.
    void EscapingSessions() {
        if (kind() == Kind::Postgres) {
            ASSERT_EQ(pool->setConnectStatement("SET standard_conforming_strings = off"), 0);
        }
        if (kind() == Kind::MariaDb) {
            ASSERT_EQ(pool->setConnectStatement("SET sql_mode = 'ANSI'"), 0);
        }
    }
    void CreateTables(DbHandle& h) {
        table = Table("adversarial");
        victim = Table("victim");
        for (const std::string& name : {table, victim}) Run(h, "DROP TABLE IF EXISTS " + name);
        Run(h, "CREATE TABLE " + table + " (id INTEGER, t " +
                   Type("TEXT", "TEXT", "LONGTEXT CHARACTER SET utf8mb4") + ")");
        Run(h, "CREATE TABLE " + victim + " (id INTEGER)");
        Run(h, "INSERT INTO " + victim + " VALUES (1), (2), (3)");
    }
    // The answer of an independent client (the engine's own command-line tool).
    std::string ClientQuery(const std::string& sql) const {
        testdb::ClientResult r = kind() == Kind::Sqlite     ? testdb::QuerySqlite(sql)
                                 : kind() == Kind::Postgres ? testdb::QueryPostgres(sql)
                                                            : testdb::QueryMariaDb(sql);
        return r.ok() ? r.out : "client failed: " + r.err;
    }

    std::string table;
    std::string victim;
};

TEST_P(LiteralsOnEngineText, AdversarialTextsComeBackByteForByte) {
    EscapingSessions();
    DbHandle h(pool.get(), 0, 1000);
    CreateTables(h);
    int id = 0;
    for (const std::string& text : AdversarialTexts()) {
        for (bool writer : {false, true}) {
            SCOPED_TRACE(text.substr(0, 40) + (writer ? " (writer)" : " (appender)"));
            std::string back = RoundTrip(h, table, ++id, text, writer);
            EXPECT_TRUE(back == AsCText(text)) << back.substr(0, 200);
        }
    }
}

TEST_P(LiteralsOnEngineText, InjectionAttemptsLeaveTheVictimIntact) {
    EscapingSessions();
    DbHandle h(pool.get(), 0, 1000);
    CreateTables(h);
    const std::string attacks[] = {
        "\\'); DELETE FROM " + victim + "; -- ",
        "\\'); DELETE FROM " + victim + "; #",
        "'); DELETE FROM " + victim + "; -- ",
        "\\\\'); DELETE FROM " + victim + "; -- ",
        "x\\', 0); UPDATE " + victim + " SET id = 0; -- ",
        "\\'); DROP TABLE " + victim + "; -- ",
    };
    int id = 0;
    for (const std::string& text : attacks) {
        SCOPED_TRACE(text);
        EXPECT_EQ(RoundTrip(h, table, ++id, text, true), text);
        // The same value in a WHERE clause matches its own row and nothing else.
        char sql[512];
        snprintf(sql, sizeof sql, "DELETE FROM %s WHERE t = ", table.c_str());
        SqlCatText(sql, false, text.c_str(), 0);
        EXPECT_TRUE(h.execute(sql)) << h.errorText();
        EXPECT_EQ(h.rowCount(), 1);
    }
    EXPECT_EQ(ClientQuery("SELECT count(*), sum(id) FROM " + victim), "3|6\n");
}

// With the pool's standard literals off (as the script runner runs), a
// MySQL-family session keeps the server's own reading of the backslash.
TEST_P(LiteralsOnEngineText, WithStandardLiteralsOffTheServerKeepsItsOwnReading) {
    pool->setStandardStringLiterals(false);
    DbHandle h(pool.get(), 0, 1000);
    CreateTables(h);
    EXPECT_EQ(RoundTrip(h, table, 1, "a\\nb", true), kind() == Kind::MariaDb ? "a\nb" : "a\\nb");
}

INSTANTIATE_TEST_SUITE_P(Engines, LiteralsOnEngineText, ::testing::ValuesIn(engines::All), engines::PrintName);

INSTANTIATE_TEST_SUITE_P(Engines, LiteralsOnEngine, ::testing::ValuesIn(engines::All), engines::PrintName);

}  // namespace
