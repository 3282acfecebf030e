// Product names, identifier quotes and per-product SQL texts.
#include "scrivane/dbpool/dialects.h"

#include <cstdio>

namespace scrivane {

namespace {

// Kinds are compared as their unsigned numeric value, so any value outside the enumeration falls
// into the default branch of each switch below.
uint8_t KindValue(DbmsKind kind) { return static_cast<uint8_t>(kind); }

// SQLite keeps no server clock and no identity of its own: the current time
// is the client's local time as its date functions see it, and the last
// identity is the connection's last inserted row id.
const char SqliteLocalNow[] = "datetime('now','localtime')";
const char SqliteLastRowId[] = "SELECT last_insert_rowid() AS IDENT";

// Only ASCII letters count, so a name starting with a digit, an underscore or a non-ASCII byte is
// quoted; the caller must pass a non-empty name, since name[0] is read unchecked.
bool StartsWithAsciiLetter(const char* name) {
    char first = name[0];
    return (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
}

}  // namespace

const char* DbmsKindName(DbmsKind kind) {
    switch (KindValue(kind)) {
        case 1: return "mssql";
        case 3: return "sybase";
        case 4: return "oracle";
        case 5: return "mysql";
        case 6: return "postgres";
        case 7: return "sqlite";
        default: return nullptr;
    }
}

// A null name skips the letter test and always yields the kind's quote. For example, "Orders" gets
// null for every kind, but "1st" on MySql gets "`" and on MsSql gets "[" or "]" depending on
// opening.
const char* DbmsIdentifierQuote(DbmsKind kind, const char* name, bool opening) {
    if (name != nullptr && StartsWithAsciiLetter(name)) return nullptr;
    switch (KindValue(kind)) {
        case 1:
        case 3: return opening ? "[" : "]";
        case 4:
        case 6:
        case 7: return "\"";
        case 5: return "`";
        default: return nullptr;
    }
}

// The date and user switches differ from DbmsKindName: kind 0 still gets an expression here, while
// Sqlite (7) has no current-user expression and returns null.
const char* SqlExpression(int selector, DbmsKind kind) {
    if (selector == SqlExprCurrentDate) {
        switch (KindValue(kind)) {
            case 0:
            case 1:
            case 3: return "GetDate()";
            case 2:
            case 5:
            case 6: return "Now()";
            case 4: return "sysdate";
            case 7: return SqliteLocalNow;
            default: return nullptr;
        }
    }
    if (selector == SqlExprCurrentUser) {
        switch (KindValue(kind)) {
            case 0:
            case 1: return "suser_sname()";
            case 2: return "'Unknown'";
            case 3: return "suser_name()";
            case 4: return "user";
            case 5: return "user()";
            case 6: return "CURRENT_USER";
            default: return nullptr;
        }
    }
    return nullptr;
}

const char* DbCurrentTimeQuery(DbmsKind kind) {
    switch (KindValue(kind)) {
        case 1:
        case 3: return "SELECT GetDate() AS LocalDate";
        case 4: return "SELECT sysdate AS LocalDate FROM dual";
        case 5:
        case 6: return "SELECT now() AS LocalDate";
        case 7: return "SELECT datetime('now','localtime') AS LocalDate";
        default: return nullptr;
    }
}

// *result is written only when result is non-null. It is -1 for kind 2 and 0 for every other kind,
// including those that return a query.
const char* DbLastIdentityQuery(DbmsKind kind, int32_t* result) {
    int32_t answer = 0;
    const char* query = nullptr;
    switch (KindValue(kind)) {
        case 1:
        case 3:
        case 5: query = "SELECT @@IDENTITY AS IDENT"; break;
        case 4: query = "SELECT LAST.IDENT AS IDENT FROM DUAL"; break;
        case 7: query = SqliteLastRowId; break;
        case 2: answer = -1; break;
        default: break;
    }
    if (result != nullptr) *result = answer;
    return query;
}

// Every branch writes at most DbIdentityQuerySize bytes, terminator included. The longest is
// PostgreSQL's: 16 + 128 + 15 = 159 characters.
char* DbFormatLastIdentityOfQuery(DbmsKind kind, const char* table, const char* column, char* out) {
    if (out == nullptr) return nullptr;
    if (table == nullptr) table = "";
    if (column == nullptr) column = "";
    switch (KindValue(kind)) {
        case 2:
            // %.32s cuts each name. Column "ID" on table "Orders" gives "Select MAX(ID) AS IDENT
            // From Orders".
            snprintf(out, DbIdentityQuerySize, "Select MAX(%.32s) AS IDENT From %.32s", column, table);
            break;
        case 4:
            snprintf(out, DbIdentityQuerySize, "%s", "SELECT LAST.IDENT AS IDENT FROM DUAL");
            break;
        case 6:
            // Table "orders" gives "SELECT currval('orders_seq') AS IDENT"; the table name is
            // inserted verbatim inside the quotes.
            snprintf(out, DbIdentityQuerySize, "SELECT currval('%.128s_seq') AS IDENT", table);
            break;
        case 7:  // the connection's last row id, whatever the table
            snprintf(out, DbIdentityQuerySize, "%s", SqliteLastRowId);
            break;
        // Kinds without their own text, including Unknown and values outside the enumeration, get
        // the @@IDENTITY form.
        default:
            snprintf(out, DbIdentityQuerySize, "%s", "Select @@IDENTITY As IDENT");
            break;
    }
    return out;
}

}  // namespace scrivane
