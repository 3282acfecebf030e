// Reading ODBC diagnostics into a connection's error record, and the
// classification of failures.
#include "scrivane/dbpool/diagnostics.h"

#include <cstdlib>
#include <cstring>

namespace scrivane {

const char* const DbTextDiagRecFailed = "[dbpool] SQLGetDiagRec Failed";
const char* const DbTextSqlErrorFailed = "[dbpool] SQLError Failed";
const char* const DbTextInvalidStatement = "[dbpool] Invalid statement handle";
const char* const DbTextStatementAlloc = "[dbpool] Statement handle allocation failure";
const char* const DbTextProbeSqlErrorFailed = "[DB Pool] SQLError Failed";
const char* const DbTextNoConnection = "[DB Pool] Could not allocate database connection.";
const char* const DbTextNotAvailable = "N/A";
const char* const DbTextAutocommitUnknown = "[dbpool] The new session could not be put in autocommit mode";

namespace {

// Size of the message buffer handed to SQLError and SQLGetDiagRec; a longer driver message is cut
// to fit.
constexpr SQLSMALLINT MessageCapacity = 2048;

// DbMaskSecret uses these bytes to tell whether a hit is joined to a neighbouring word.
bool IsWordByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

void DbMaskSecret(char* text, const char* secret) {
    if (text == nullptr || secret == nullptr || secret[0] == '\0') return;
    const size_t length = strlen(secret);
    // Only where the secret stands as a token of its own (as "PWD=secret;"
    // echoes it): a short password also occurs inside ordinary words, and
    // masking those would garble the message while hiding nothing.
    for (char* hit = strstr(text, secret); hit != nullptr;) {
        // With secret "abc", "PWD=abc;" is masked because '=' and ';' are not word bytes, while
        // "xabc" is left alone. A secret that starts or ends with a non-word byte needs no
        // boundary on that side. hit[length] is at worst the terminator.
        const bool alone = (hit == text || !IsWordByte(hit[-1]) || !IsWordByte(secret[0])) &&
                           (!IsWordByte(hit[length]) || !IsWordByte(secret[length - 1]));
        if (alone) memset(hit, '*', length);
        // After a mask, the search resumes past the stars. Otherwise it moves one byte, so an
        // overlapping occurrence is still found.
        hit = strstr(hit + (alone ? length : 1), secret);
    }
}

// Copies at most five SQLSTATE bytes and ends them with a terminator, so sqlState must hold six.
// It then replaces the error text with a copy of the message and masks the connection's password
// in it, so every stored message, driver text included, passes through DbMaskSecret. A null
// message leaves no text.
void DbStoreError(DbConnection* c, const char* sqlState, int32_t nativeError, const char* message) {
    if (c == nullptr) return;
    size_t i = 0;
    for (; sqlState != nullptr && i < 5 && sqlState[i] != '\0'; ++i) c->sqlState[i] = sqlState[i];
    c->sqlState[i] = '\0';
    c->nativeError = nativeError;
    free(c->errorText);
    c->errorText = message != nullptr ? strdup(message) : nullptr;
    DbMaskSecret(c->errorText, c->password);
}

// Reads the error through the ODBC 2 SQLError call. When that call fails, it stores "IM000" with
// the caller's fallback text and returns false.
bool DbRecordSqlError(DbConnection* c, SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, const char* fallback) {
    SQLCHAR state[6] = {0};
    SQLINTEGER native = 0;
    SQLCHAR message[MessageCapacity];
    SQLSMALLINT length = 0;
    message[0] = '\0';
    SQLRETURN rc = SQLError(henv, hdbc, hstmt, state, &native, message, MessageCapacity, &length);
    if (!OdbcSucceeded(rc)) {
        DbStoreError(c, "IM000", 0, fallback);
        return false;
    }
    // A driver that filled the buffer may leave it unterminated.
    message[MessageCapacity - 1] = '\0';
    DbStoreError(c, reinterpret_cast<const char*>(state), native, reinterpret_cast<const char*>(message));
    return true;
}

// As DbRecordSqlError, but reads the handle's first diagnostic record through SQLGetDiagRec, with
// a fixed fallback text.
bool DbRecordDiagRec(DbConnection* c, SQLSMALLINT handleType, SQLHANDLE handle) {
    SQLCHAR state[6] = {0};
    SQLINTEGER native = 0;
    SQLCHAR message[MessageCapacity];
    SQLSMALLINT length = 0;
    message[0] = '\0';
    SQLRETURN rc = SQLGetDiagRec(handleType, handle, 1, state, &native, message, MessageCapacity, &length);
    if (!OdbcSucceeded(rc)) {
        DbStoreError(c, "IM000", 0, DbTextDiagRecFailed);
        return false;
    }
    message[MessageCapacity - 1] = '\0';
    DbStoreError(c, reinterpret_cast<const char*>(state), native, reinterpret_cast<const char*>(message));
    return true;
}

static bool OneOf(char c, const char* set) { return c != '\0' && strchr(set, c) != nullptr; }

// Sorts a failed execution by SQLSTATE s and native code n into ConnectionFailure, Usable or
// Suspect; s must not be null. Order matters: class 01 with native 232, 109 or 59 is tested before
// the general class-01 rule below, which would call it usable.
DbFailureClass DbClassifyExecutionFailure(const char* s, int32_t n, DbmsKind kind) {
    char s1 = s[0];
    char s2 = s1 != '\0' ? s[1] : '\0';
    // Connection exceptions, and the "connection broken" warnings some servers
    // send as class 01 with a native code.
    if (s1 == '0' && s2 == '8') return DbFailureClass::ConnectionFailure;
    if (s1 == '0' && s2 == '1' && (n == 232 || n == 109 || n == 59)) return DbFailureClass::ConnectionFailure;
    if (strcmp(s, "S0002") == 0) return DbFailureClass::ConnectionFailure;

    if (s1 == 'Z' && s2 == 'Z') return DbFailureClass::Usable;
    if (s1 == '0' && OneOf(s2, "012A7")) return DbFailureClass::Usable;
    if (s1 == '2' && OneOf(s2, "2347D")) return DbFailureClass::Usable;
    if (s1 == '3' && OneOf(s2, "743CDF")) return DbFailureClass::Usable;
    if (s1 == '4' && OneOf(s2, "024")) return DbFailureClass::Usable;
    if (s1 == '5' && OneOf(s2, "134")) return DbFailureClass::Usable;
    if (strcmp(s, "HYT00") == 0) return DbFailureClass::Usable;
    if (s1 == 'S' && strcmp(s + 1, "0001") == 0) return DbFailureClass::Usable;
    // Oracle's S1 class falls through, so for Oracle only the native codes listed next count as
    // usable and the rest are Suspect.
    if (s1 == 'S' && s2 == '1' && kind != DbmsKind::Oracle) return DbFailureClass::Usable;
    if (kind == DbmsKind::Oracle &&
        (n == 955 || n == 2260 || n == 2275 || n == 1430 || n == 24344 || n == 14452)) {
        return DbFailureClass::Usable;
    }
    return DbFailureClass::Suspect;
}

// True for SQLSTATE 08003, and for MySQL native codes 2006 and 5014, whatever the SQLSTATE.
bool DbFailureNeverSent(const char* s, int32_t n, DbmsKind kind) {
    if (strcmp(s, "08003") == 0) return true;
    return kind == DbmsKind::MySql && (n == 2006 || n == 5014);
}

// True for SQLSTATE classes 07 and 24. A one-byte state stops at the first test, so s[1] is never
// read past the terminator.
bool DbFetchBreaksConnection(const char* s) {
    return (s[0] == '0' && s[1] == '7') || (s[0] == '2' && s[1] == '4');
}

}  // namespace scrivane
