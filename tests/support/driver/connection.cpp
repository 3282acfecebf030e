// Entry points of the environment and connection: handles, connect, attributes,
// transactions and diagnostics.
#include "tests/support/driver/driver.h"

#include <odbcinst.h>

#include <cctype>
#include <cstring>
#include <map>

using namespace testdriver;

namespace {

// ODBC connection string: "KEY=value;..." where a value may be written in
// braces, inside which ";" is plain and "}}" is one "}". Keys are trimmed and
// compared without case; the first occurrence of a key wins.
std::map<std::string, std::string> ParseConnectionString(const std::string& text) {
    // Keys are stored upper-cased, so lookups through Get must use upper-case names such as "DSN"
    // or "UID".
    std::map<std::string, std::string> pairs;
    size_t i = 0;
    while (i < text.size()) {
        const size_t equals = text.find('=', i);
        const size_t semicolon = text.find(';', i);
        // A segment with no '=' before the next ';' carries no pair and is skipped whole; for
        // "A;B=1" the "A" is dropped and parsing resumes at "B=1".
        if (equals == std::string::npos || (semicolon != std::string::npos && semicolon < equals)) {
            // Text after the last ';' that holds no '=' ends parsing.
            if (semicolon == std::string::npos) break;
            i = semicolon + 1;
            continue;
        }
        std::string key = text.substr(i, equals - i);
        while (!key.empty() && std::isspace(static_cast<unsigned char>(key.front()))) key.erase(0, 1);
        while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.pop_back();
        for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::string value;
        i = equals + 1;
        // A braced value is read up to its closing brace, so "PWD={a}}b;c}" gives the value
        // "a}b;c".
        if (i < text.size() && text[i] == '{') {
            ++i;
            while (i < text.size()) {
                if (text[i] == '}') {
                    if (i + 1 < text.size() && text[i + 1] == '}') {
                        value += '}';
                        i += 2;
                        continue;
                    }
                    ++i;
                    // A single '}' closes the value; if the text ends before any closing brace,
                    // the value runs to the end.
                    break;
                }
                value += text[i++];
            }
            // Anything between the closing brace and the next ';' is discarded.
            const size_t end = text.find(';', i);
            i = end == std::string::npos ? text.size() : end + 1;
        } else {
            const size_t end = text.find(';', i);
            value = text.substr(i, end == std::string::npos ? std::string::npos : end - i);
            i = end == std::string::npos ? text.size() : end + 1;
        }
        // Later duplicates of a key are ignored, so "UID=a;uid=b" keeps "a".
        if (!pairs.count(key)) pairs[key] = value;
    }
    return pairs;
}

// Reads one key of the DSN's section in odbc.ini through the installer library, giving an empty
// string when the key or section is absent; longer values are cut to the 4095 characters the
// buffer holds.
std::string DsnKey(const std::string& dsn, const char* key) {
    char value[4096] = "";
    SQLGetPrivateProfileString(dsn.c_str(), key, "", value, sizeof value, "odbc.ini");
    return value;
}

// An absent key and an empty value both give "", so callers that must tell them apart check
// count() first.
std::string Get(const std::map<std::string, std::string>& pairs, const char* key) {
    const auto found = pairs.find(key);
    return found == pairs.end() ? std::string() : found->second;
}

// Connects `dbc` for the connection string `text`. `call` names the entry point
// in the log.
SQLRETURN Connect(Dbc* dbc, const char* call, const std::string& text) {
    dbc->diag.clear();
    // A connection that is already open is refused with 08002 and keeps its current settings.
    if (dbc->connected) {
        dbc->diag.add("08002", 0, "[Scrivane][TestDriver] Connection name in use");
        return SQL_ERROR;
    }
    const auto pairs = ParseConnectionString(text);
    // These fields are overwritten before any rule runs, so they hold the latest attempt's values
    // even when it fails.
    dbc->dsn = Get(pairs, "DSN");
    dbc->user = Get(pairs, "UID");
    dbc->password = Get(pairs, "PWD");
    // The connection string may name the files itself (DRIVER=... without DSN).
    dbc->rulesPath = pairs.count("RULES") ? Get(pairs, "RULES") : DsnKey(dbc->dsn, "Rules");
    dbc->logPath = pairs.count("LOG") ? Get(pairs, "LOG") : DsnKey(dbc->dsn, "Log");
    dbc->dbmsName = pairs.count("DBMSNAME") ? Get(pairs, "DBMSNAME") : DsnKey(dbc->dsn, "DbmsName");
    dbc->lost = false;
    // Logged before the rule is applied, so a connect the rules reject still appears in the call
    // log.
    LogCall(dbc, call, text);

    Rules rules;
    const Rule* rule = nullptr;
    // The "connect" rule's subject is the whole connection string, so a pattern such as
    // "*UID=admin*" picks out one user.
    const SQLRETURN rc = ApplyRule(dbc, dbc->diag, "connect", text, rules, rule);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
        dbc->lost = false;  // a failed connect leaves nothing to lose
        return rc;
    }
    // The login check runs only when the rules file has a login line, and only after the connect
    // rule succeeded, so a scripted error takes precedence over a wrong password.
    if (rules.hasLogin && (dbc->user != rules.loginUser || dbc->password != rules.loginPassword)) {
        dbc->diag.add("28000", 18456,
                      "[Scrivane][TestDriver] Login failed for user '" + dbc->user + "'.");
        return SQL_ERROR;
    }
    // Each successful connect starts in autocommit mode.
    dbc->connected = true;
    dbc->autocommit = true;
    // Returning rc keeps a SQL_SUCCESS_WITH_INFO from the rule visible to the caller.
    return rc;
}

// Maps a handle and its declared kind to that handle's diagnostics; a wrong kind, a handle the
// checks reject or an unknown type gives null, which callers turn into SQL_INVALID_HANDLE.
Diagnostics* DiagOf(SQLSMALLINT type, SQLHANDLE handle) {
    switch (type) {
    case SQL_HANDLE_ENV:
        if (Env* env = AsEnv(handle)) return &env->diag;
        break;
    case SQL_HANDLE_DBC:
        if (Dbc* dbc = AsDbc(handle)) return &dbc->diag;
        break;
    case SQL_HANDLE_STMT:
        if (Stmt* stmt = AsStmt(handle)) return &stmt->diag;
        break;
    default:
        break;
    }
    return nullptr;
}

}  // namespace

extern "C" {

SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
    // A null output pointer fails before anything is allocated.
    if (!output) return SQL_ERROR;
    switch (type) {
    case SQL_HANDLE_ENV:
        *output = new Env;
        return SQL_SUCCESS;
    case SQL_HANDLE_DBC: {
        Env* env = AsEnv(input);
        if (!env) return SQL_INVALID_HANDLE;
        env->diag.clear();
        // The new connection points back to its environment and starts disconnected.
        Dbc* dbc = new Dbc;
        dbc->env = env;
        *output = dbc;
        return SQL_SUCCESS;
    }
    case SQL_HANDLE_STMT: {
        Dbc* dbc = AsDbc(input);
        if (!dbc) return SQL_INVALID_HANDLE;
        dbc->diag.clear();
        *output = SQL_NULL_HSTMT;
        LogCall(dbc, "SQLAllocHandle", "STMT");
        if (!dbc->connected) {
            dbc->diag.add("08003", 0, "[Scrivane][TestDriver] Connection not open");
            return SQL_ERROR;
        }
        if (FailIfLost(dbc, dbc->diag)) return SQL_ERROR;
        Rules rules;
        const Rule* rule = nullptr;
        // The "allocstmt" rule is matched against an empty subject, which only patterns such as
        // "*" match.
        const SQLRETURN rc = ApplyRule(dbc, dbc->diag, "allocstmt", "", rules, rule);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return rc;
        Stmt* stmt = new Stmt;
        stmt->dbc = dbc;
        // The live-statement count is kept in step with the decrement in SQLFreeHandle.
        ++dbc->statements;
        *output = stmt;
        return rc;
    }
    default:
        return SQL_ERROR;
    }
}

// Each kind's tag is set to Freed before delete, the value the handle checks refuse.
SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
    switch (type) {
    case SQL_HANDLE_ENV: {
        Env* env = AsEnv(handle);
        if (!env) return SQL_INVALID_HANDLE;
        env->tag = Tag::Freed;
        delete env;
        return SQL_SUCCESS;
    }
    case SQL_HANDLE_DBC: {
        Dbc* dbc = AsDbc(handle);
        if (!dbc) return SQL_INVALID_HANDLE;
        dbc->tag = Tag::Freed;
        delete dbc;
        return SQL_SUCCESS;
    }
    case SQL_HANDLE_STMT: {
        Stmt* stmt = AsStmt(handle);
        if (!stmt) return SQL_INVALID_HANDLE;
        // Freeing a statement is logged on its connection but never consults the rules, so it
        // cannot be scripted to fail.
        LogCall(stmt->dbc, "SQLFreeHandle", "STMT");
        if (stmt->dbc) --stmt->dbc->statements;
        stmt->tag = Tag::Freed;
        delete stmt;
        return SQL_SUCCESS;
    }
    default:
        return SQL_ERROR;
    }
}

// Only SQL_ATTR_ODBC_VERSION is stored, its value carried inside the pointer argument; every other
// attribute is accepted and ignored.
SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV handle, SQLINTEGER attribute, SQLPOINTER value,
                                SQLINTEGER /*length*/) {
    Env* env = AsEnv(handle);
    if (!env) return SQL_INVALID_HANDLE;
    env->diag.clear();
    if (attribute == SQL_ATTR_ODBC_VERSION)
        env->odbcVersion = static_cast<SQLINTEGER>(reinterpret_cast<intptr_t>(value));
    return SQL_SUCCESS;
}

// Every attribute answers a 32-bit integer, 0 for those not listed, and the caller's capacity is
// not consulted.
SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV handle, SQLINTEGER attribute, SQLPOINTER value,
                                SQLINTEGER /*capacity*/, SQLINTEGER* length) {
    Env* env = AsEnv(handle);
    if (!env) return SQL_INVALID_HANDLE;
    env->diag.clear();
    SQLINTEGER answer = 0;
    switch (attribute) {
    case SQL_ATTR_ODBC_VERSION: answer = env->odbcVersion; break;
    case SQL_ATTR_OUTPUT_NTS: answer = SQL_TRUE; break;
    default: answer = 0; break;
    }
    if (value) *static_cast<SQLINTEGER*>(value) = answer;
    if (length) *length = sizeof answer;
    return SQL_SUCCESS;
}

// The completed connection string handed back is the input text unchanged; if it does not fit, the
// connection still opens and the call reports 01004 with SQL_SUCCESS_WITH_INFO. The window and
// completion arguments are ignored, so no prompting happens.
SQLRETURN SQL_API SQLDriverConnect(SQLHDBC handle, SQLHWND /*window*/, SQLCHAR* in,
                                   SQLSMALLINT inLength, SQLCHAR* out, SQLSMALLINT outCapacity,
                                   SQLSMALLINT* outLength, SQLUSMALLINT /*completion*/) {
    Dbc* dbc = AsDbc(handle);
    if (!dbc) return SQL_INVALID_HANDLE;
    const std::string text = ArgText(in, inLength);
    SQLRETURN rc = Connect(dbc, "SQLDriverConnect", text);
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        if (CopyOut(text, out, outCapacity, outLength, dbc->diag) == SQL_SUCCESS_WITH_INFO)
            rc = SQL_SUCCESS_WITH_INFO;
    }
    return rc;
}

SQLRETURN SQL_API SQLConnect(SQLHDBC handle, SQLCHAR* dsn, SQLSMALLINT dsnLength, SQLCHAR* user,
                             SQLSMALLINT userLength, SQLCHAR* password,
                             SQLSMALLINT passwordLength) {
    Dbc* dbc = AsDbc(handle);
    if (!dbc) return SQL_INVALID_HANDLE;
    // The three arguments are folded into a connection string such as "DSN=test;UID=u;PWD=p;", so
    // both connect entry points share one parser and one "connect" rule subject.
    return Connect(dbc, "SQLConnect",
                   "DSN=" + ArgText(dsn, dsnLength) + ";UID=" + ArgText(user, userLength) +
                       ";PWD=" + ArgText(password, passwordLength) + ";");
}

SQLRETURN SQL_API SQLDisconnect(SQLHDBC handle) {
    Dbc* dbc = AsDbc(handle);
    if (!dbc) return SQL_INVALID_HANDLE;
    dbc->diag.clear();
    LogCall(dbc, "SQLDisconnect");
    if (!dbc->connected) {
        dbc->diag.add("08003", 0, "[Scrivane][TestDriver] Connection not open");
        return SQL_ERROR;
    }
    // Open statement handles and their count are left as they are; clearing lost lets the next
    // connect start fresh.
    dbc->connected = false;
    dbc->lost = false;
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER value,
                                    SQLINTEGER /*length*/) {
    Dbc* dbc = AsDbc(handle);
    if (!dbc) return SQL_INVALID_HANDLE;
    dbc->diag.clear();
    // The attribute value arrives as an integer carried in the pointer.
    const SQLULEN number = reinterpret_cast<SQLULEN>(value);
    // Attributes other than autocommit always succeed; only the login timeout is kept, and they
    // are logged only on an open connection.
    if (attribute != SQL_ATTR_AUTOCOMMIT) {
        if (dbc->connected)
            LogCall(dbc, "SQLSetConnectAttr", std::to_string(attribute) + " " + std::to_string(number));
        if (attribute == SQL_ATTR_LOGIN_TIMEOUT) dbc->loginTimeout = number;
        return SQL_SUCCESS;
    }
    // Any value other than SQL_AUTOCOMMIT_ON means off.
    const bool on = number == SQL_AUTOCOMMIT_ON;
    if (!dbc->connected) {  // set before connecting: nothing to tell a server
        dbc->autocommit = on;
        return SQL_SUCCESS;
    }
    LogCall(dbc, "SQLSetConnectAttr", on ? "AUTOCOMMIT ON" : "AUTOCOMMIT OFF");
    if (FailIfLost(dbc, dbc->diag)) return SQL_ERROR;
    Rules rules;
    const Rule* rule = nullptr;
    // The rule's subject is "on" or "off", so a rule "autocommit off => error ..." refuses to
    // leave autocommit mode.
    const SQLRETURN rc = ApplyRule(dbc, dbc->diag, "autocommit", on ? "on" : "off", rules, rule);
    // The mode changes only when the rule allows it; on failure the previous mode stays.
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) dbc->autocommit = on;
    return rc;
}

// Every listed attribute is returned as a 32-bit unsigned integer regardless of capacity; others
// record HY092.
SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER value,
                                    SQLINTEGER /*capacity*/, SQLINTEGER* length) {
    Dbc* dbc = AsDbc(handle);
    if (!dbc) return SQL_INVALID_HANDLE;
    dbc->diag.clear();
    SQLUINTEGER answer = 0;
    switch (attribute) {
    case SQL_ATTR_AUTOCOMMIT: answer = dbc->autocommit ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF; break;
    // A connection that was never opened, or was disconnected, also counts as dead.
    case SQL_ATTR_CONNECTION_DEAD: answer = dbc->lost || !dbc->connected ? SQL_CD_TRUE : SQL_CD_FALSE; break;
    case SQL_ATTR_LOGIN_TIMEOUT: answer = static_cast<SQLUINTEGER>(dbc->loginTimeout); break;
    case SQL_ATTR_TXN_ISOLATION: answer = SQL_TXN_READ_COMMITTED; break;
    case SQL_ATTR_ACCESS_MODE: answer = SQL_MODE_READ_WRITE; break;
    default:
        dbc->diag.add("HY092", 0, "[Scrivane][TestDriver] Invalid attribute/option identifier");
        return SQL_ERROR;
    }
    if (value) *static_cast<SQLUINTEGER*>(value) = answer;
    if (length) *length = sizeof answer;
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLEndTran(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT completion) {
    // An environment-level end of transaction only checks the handle and touches no connection.
    if (type == SQL_HANDLE_ENV) return AsEnv(handle) ? SQL_SUCCESS : SQL_INVALID_HANDLE;
    // A statement handle, or any other kind, is answered SQL_INVALID_HANDLE.
    Dbc* dbc = type == SQL_HANDLE_DBC ? AsDbc(handle) : nullptr;
    if (!dbc) return SQL_INVALID_HANDLE;
    dbc->diag.clear();
    // Any completion other than SQL_COMMIT is treated as a rollback.
    const bool commit = completion == SQL_COMMIT;
    LogCall(dbc, "SQLEndTran", commit ? "COMMIT" : "ROLLBACK");
    if (!dbc->connected) {
        dbc->diag.add("08003", 0, "[Scrivane][TestDriver] Connection not open");
        return SQL_ERROR;
    }
    if (FailIfLost(dbc, dbc->diag)) return SQL_ERROR;
    Rules rules;
    const Rule* rule = nullptr;
    // Autocommit mode is not consulted: the outcome comes only from the "commit" or "rollback"
    // rule, with an empty subject.
    const SQLRETURN rc = ApplyRule(dbc, dbc->diag, commit ? "commit" : "rollback", "", rules, rule);
    return rc;
}

SQLRETURN SQL_API SQLGetInfo(SQLHDBC handle, SQLUSMALLINT type, SQLPOINTER value,
                             SQLSMALLINT capacity, SQLSMALLINT* length) {
    Dbc* dbc = AsDbc(handle);
    if (!dbc) return SQL_INVALID_HANDLE;
    dbc->diag.clear();
    return GetInfo(dbc, type, value, capacity, length);
}

// The handle's diagnostics are read but not cleared, so the records stay available to later reads
// and to SQLError.
SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                                SQLCHAR* state, SQLINTEGER* native, SQLCHAR* message,
                                SQLSMALLINT capacity, SQLSMALLINT* length) {
    Diagnostics* diag = DiagOf(type, handle);
    if (!diag) return SQL_INVALID_HANDLE;
    // Records are numbered from 1: 0 or a negative number is an error, a number past the last
    // record gives SQL_NO_DATA.
    if (record < 1) return SQL_ERROR;
    if (static_cast<size_t>(record) > diag->records.size()) return SQL_NO_DATA;
    const DiagRecord& rec = diag->records[static_cast<size_t>(record) - 1];
    if (state) {
        // The state buffer is taken to hold six bytes, five characters and a NUL; zero-filling
        // first keeps a shorter state terminated.
        std::memset(state, 0, 6);
        std::memcpy(state, rec.sqlState.data(), rec.sqlState.size() < 5 ? rec.sqlState.size() : 5);
    }
    if (native) *native = rec.native;
    Diagnostics scratch;  // a truncated message is not itself a diagnostic
    return CopyOut(rec.message, message, capacity, length, scratch);
}

SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                                  SQLSMALLINT field, SQLPOINTER info, SQLSMALLINT capacity,
                                  SQLSMALLINT* length) {
    Diagnostics* diag = DiagOf(type, handle);
    if (!diag) return SQL_INVALID_HANDLE;
    Diagnostics scratch;
    // Header fields ignore the record number, so they answer even for a handle with no records.
    switch (field) {  // header fields
    case SQL_DIAG_NUMBER:
        if (info) *static_cast<SQLINTEGER*>(info) = static_cast<SQLINTEGER>(diag->records.size());
        return SQL_SUCCESS;
    case SQL_DIAG_RETURNCODE:
        if (info) *static_cast<SQLRETURN*>(info) = diag->lastReturn;
        return SQL_SUCCESS;
    case SQL_DIAG_ROW_COUNT:
    case SQL_DIAG_CURSOR_ROW_COUNT:
        if (info) *static_cast<SQLLEN*>(info) = diag->rowCount;
        return SQL_SUCCESS;
    case SQL_DIAG_DYNAMIC_FUNCTION:
        return CopyOut("", static_cast<SQLCHAR*>(info), capacity, length, scratch);
    case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
        if (info) *static_cast<SQLINTEGER*>(info) = SQL_DIAG_UNKNOWN_STATEMENT;
        return SQL_SUCCESS;
    default:
        break;
    }
    if (record < 1) return SQL_ERROR;
    if (static_cast<size_t>(record) > diag->records.size()) return SQL_NO_DATA;
    const DiagRecord& rec = diag->records[static_cast<size_t>(record) - 1];
    switch (field) {
    case SQL_DIAG_SQLSTATE:
        return CopyOut(rec.sqlState, static_cast<SQLCHAR*>(info), capacity, length, scratch);
    case SQL_DIAG_NATIVE:
        if (info) *static_cast<SQLINTEGER*>(info) = rec.native;
        return SQL_SUCCESS;
    case SQL_DIAG_MESSAGE_TEXT:
        return CopyOut(rec.message, static_cast<SQLCHAR*>(info), capacity, length, scratch);
    case SQL_DIAG_CLASS_ORIGIN:
    case SQL_DIAG_SUBCLASS_ORIGIN:
        // States whose class is "IM" are reported as originating from ODBC 3.0, all others from
        // ISO 9075.
        return CopyOut(rec.sqlState.compare(0, 2, "IM") == 0 ? "ODBC 3.0" : "ISO 9075",
                       static_cast<SQLCHAR*>(info), capacity, length, scratch);
    case SQL_DIAG_CONNECTION_NAME:
    case SQL_DIAG_SERVER_NAME:
        return CopyOut("", static_cast<SQLCHAR*>(info), capacity, length, scratch);
    case SQL_DIAG_COLUMN_NUMBER:
        if (info) *static_cast<SQLINTEGER*>(info) = SQL_COLUMN_NUMBER_UNKNOWN;
        return SQL_SUCCESS;
    case SQL_DIAG_ROW_NUMBER:
        if (info) *static_cast<SQLLEN*>(info) = SQL_ROW_NUMBER_UNKNOWN;
        return SQL_SUCCESS;
    // An unlisted field returns SQL_ERROR without recording a diagnostic.
    default:
        return SQL_ERROR;
    }
}

// ODBC 2 diagnostics: each call returns the next record of the most specific
// handle given and consumes it.
SQLRETURN SQL_API SQLError(SQLHENV envHandle, SQLHDBC dbcHandle, SQLHSTMT stmtHandle,
                           SQLCHAR* state, SQLINTEGER* native, SQLCHAR* message,
                           SQLSMALLINT capacity, SQLSMALLINT* length) {
    Diagnostics* diag = nullptr;
    // The statement handle takes priority, then the connection, then the environment; the first
    // non-null argument decides, and if it is not a live handle of its kind the call fails without
    // trying the others.
    if (stmtHandle) diag = DiagOf(SQL_HANDLE_STMT, stmtHandle);
    else if (dbcHandle) diag = DiagOf(SQL_HANDLE_DBC, dbcHandle);
    else if (envHandle) diag = DiagOf(SQL_HANDLE_ENV, envHandle);
    if (!diag) return SQL_INVALID_HANDLE;
    // The cursor moves past each returned record, so repeated calls walk the list once; the
    // clear() at the start of the next call on the handle rewinds it. Records are not removed, so
    // SQLGetDiagRec still sees them.
    if (diag->nextForSqlError >= diag->records.size()) return SQL_NO_DATA;
    const DiagRecord& rec = diag->records[diag->nextForSqlError++];
    if (state) {
        std::memset(state, 0, 6);
        std::memcpy(state, rec.sqlState.data(), rec.sqlState.size() < 5 ? rec.sqlState.size() : 5);
    }
    if (native) *native = rec.native;
    Diagnostics scratch;
    return CopyOut(rec.message, message, capacity, length, scratch);
}

}  // extern "C"
