/*
 * Checks the functions that turn an ODBC SQLSTATE, a native error code and a product kind into
 * decisions about a connection, and the routines that store a diagnostic record on a DbConnection.
 * DbExecutionBreaksConnection says whether a failed execution leaves the connection broken.
 * DbClassifyExecutionFailure splits the same failures into ConnectionFailure, Suspect and Usable.
 * DbFetchBreaksConnection applies a separate rule to fetch failures. DbStoreError writes the
 * state, native code and password-masked text onto the connection, and each call replaces the
 * previous record. DbRecordSqlError and DbRecordDiagRec read diagnostics from ODBC handles and
 * store a fixed fallback when that read fails.
 */
#include "scrivane/dbpool/diagnostics.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace scrivane;

namespace {

// The expected results mostly follow the state's class, but the native code and the kind can
// change them. 01000 stays usable with native 0 but breaks with 232, 109 or 59. S1000 breaks only
// on Oracle, and there not with native 955. HY000 with 24344 is usable on Oracle but breaks on
// MsSql. An empty state is treated as breaking.
TEST(Diagnostics, ClassifiesExecutionFailures) {
    struct Case {
        const char* state;
        int32_t native;
        DbmsKind kind;
        bool broken;
    };
    const Case cases[] = {
        {"08S01", 0, DbmsKind::MsSql, true},     // connection exception class
        {"08003", 0, DbmsKind::Postgres, true},
        {"01000", 232, DbmsKind::MsSql, true},   // class 01 with a broken-pipe native code
        {"01000", 109, DbmsKind::MsSql, true},
        {"01000", 59, DbmsKind::MsSql, true},
        {"01000", 0, DbmsKind::MsSql, false},
        {"S0002", 0, DbmsKind::MsSql, true},
        {"42S02", 0, DbmsKind::MsSql, false},
        {"HYT00", 0, DbmsKind::MsSql, false},     // timeout leaves the connection usable
        {"HY000", 1, DbmsKind::MsSql, true},
        {"HY010", 0, DbmsKind::MsSql, true},
        {"IM001", 0, DbmsKind::MsSql, true},
        {"28000", 0, DbmsKind::MsSql, true},      // authorisation
        {"21S01", 0, DbmsKind::MsSql, true},
        {"ZZ123", 0, DbmsKind::MsSql, false},
        {"00000", 0, DbmsKind::MsSql, false},
        {"02000", 0, DbmsKind::MsSql, false},
        {"0A000", 0, DbmsKind::MsSql, false},
        {"07001", 0, DbmsKind::MsSql, false},
        {"03000", 0, DbmsKind::MsSql, true},
        {"22012", 0, DbmsKind::MsSql, false},
        {"23505", 0, DbmsKind::MsSql, false},
        {"24000", 0, DbmsKind::MsSql, false},
        {"27000", 0, DbmsKind::MsSql, false},
        {"2D000", 0, DbmsKind::MsSql, false},
        {"25000", 0, DbmsKind::MsSql, true},
        {"37000", 0, DbmsKind::MsSql, false},
        {"3F000", 0, DbmsKind::MsSql, false},
        {"35000", 0, DbmsKind::MsSql, true},
        {"40001", 0, DbmsKind::MsSql, false},
        {"42000", 0, DbmsKind::MsSql, false},
        {"44000", 0, DbmsKind::MsSql, false},
        {"41000", 0, DbmsKind::MsSql, true},
        {"53300", 0, DbmsKind::Postgres, false},
        {"57P01", 35, DbmsKind::Postgres, true},  // server ended the session
        {"S0001", 0, DbmsKind::MsSql, false},
        {"S1000", 1, DbmsKind::MsSql, false},     // S1 states are usable except on Oracle
        {"S1000", 1, DbmsKind::Oracle, true},
        {"S1000", 955, DbmsKind::Oracle, false},
        {"HY000", 24344, DbmsKind::Oracle, false},
        {"HY000", 24344, DbmsKind::MsSql, true},
        {"", 0, DbmsKind::MsSql, true},
    };
    for (const Case& c : cases) {
        // The kind is printed as an integer so that a failing case shows which kind it was.
        EXPECT_EQ(DbExecutionBreaksConnection(c.state, c.native, c.kind), c.broken)
            << c.state << " native " << c.native << " kind " << static_cast<int>(c.kind);
    }
}

// Only the first three calls give ConnectionFailure. HY000 with native 1 and 57P01 also break in
// the table above, but they classify as Suspect, and 42S02 is Usable.
TEST(Diagnostics, OnlyLinkFailuresAllowRunningTheTextAgain) {
    EXPECT_EQ(DbClassifyExecutionFailure("08S01", 0, DbmsKind::MsSql), DbFailureClass::ConnectionFailure);
    EXPECT_EQ(DbClassifyExecutionFailure("01000", 109, DbmsKind::MsSql), DbFailureClass::ConnectionFailure);
    EXPECT_EQ(DbClassifyExecutionFailure("S0002", 0, DbmsKind::MsSql), DbFailureClass::ConnectionFailure);
    EXPECT_EQ(DbClassifyExecutionFailure("HY000", 1, DbmsKind::MsSql), DbFailureClass::Suspect);
    EXPECT_EQ(DbClassifyExecutionFailure("57P01", 35, DbmsKind::Postgres), DbFailureClass::Suspect);
    EXPECT_EQ(DbClassifyExecutionFailure("42S02", 0, DbmsKind::MsSql), DbFailureClass::Usable);
}

// Fetch failures follow a rule of their own: 08S01 and an empty state break a connection after an
// execution, but not after a fetch.
TEST(Diagnostics, FetchFailuresBreakOnlyClasses07And24) {
    EXPECT_TRUE(DbFetchBreaksConnection("07009"));
    EXPECT_TRUE(DbFetchBreaksConnection("24000"));
    EXPECT_FALSE(DbFetchBreaksConnection("08S01"));
    EXPECT_FALSE(DbFetchBreaksConnection("HY000"));
    EXPECT_FALSE(DbFetchBreaksConnection(""));
}

// Only the first five characters are kept, so 08S01XYZ is stored as 08S01. Each standalone
// occurrence of the password is replaced by as many '*' as it has characters: seven characters
// become seven stars.
TEST(Diagnostics, StoreKeepsFiveStateCharactersAndMasksThePassword) {
    DbConnection c;
    // The test releases the password with free, so it is given a strdup copy.
    c.password = strdup("hunter2");
    DbStoreError(&c, "08S01XYZ", 77, "login hunter2 failed for hunter2");
    EXPECT_STREQ(c.sqlState, "08S01");
    EXPECT_EQ(c.nativeError, 77);
    EXPECT_STREQ(c.errorText, "login ******* failed for *******");
    // A password that is also a piece of ordinary words is masked only where
    // it stands alone: the message stays readable.
    free(c.password);
    c.password = strdup("a");
    // With a one-letter password, the same letter inside Access, denied and connection is kept.
    // Only the value between "PWD=" and ';' is masked.
    DbStoreError(&c, "28000", 1045, "Access denied; connection string DSN=x;PWD=a;");
    EXPECT_STREQ(c.errorText, "Access denied; connection string DSN=x;PWD=*;");
    free(c.password);
    c.password = strdup("hunter2");
    // Occurrences joined to other letters on either side are kept, while the one inside
    // parentheses is masked, so punctuation counts as a word boundary.
    DbStoreError(&c, "28000", 0, "xhunter2 hunter2x (hunter2)");
    EXPECT_STREQ(c.errorText, "xhunter2 hunter2x (*******)");
    // A later record replaces the earlier one.
    DbStoreError(&c, "42", 0, "short");
    EXPECT_STREQ(c.sqlState, "42");
    EXPECT_STREQ(c.errorText, "short");
    // The test built this DbConnection itself, so it releases the stored text and the password by
    // hand.
    free(c.errorText);
    free(c.password);
}

// Both readers return false and store a fixed record: IM000, native 0, and a text naming the call
// that failed. The second call's text replaces the first.
TEST(Diagnostics, FailingDiagnosticCallStoresTheFallback) {
    // No diagnostics exist on null handles: the reader must still fill the record.
    DbConnection c;
    EXPECT_FALSE(DbRecordSqlError(&c, SQL_NULL_HENV, SQL_NULL_HDBC, SQL_NULL_HSTMT, DbTextSqlErrorFailed));
    EXPECT_STREQ(c.sqlState, "IM000");
    EXPECT_EQ(c.nativeError, 0);
    EXPECT_STREQ(c.errorText, "[dbpool] SQLError Failed");
    EXPECT_FALSE(DbRecordDiagRec(&c, SQL_HANDLE_STMT, SQL_NULL_HSTMT));
    EXPECT_STREQ(c.errorText, "[dbpool] SQLGetDiagRec Failed");
    free(c.errorText);
}

}  // namespace
