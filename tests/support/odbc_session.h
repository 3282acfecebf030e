/*
 * Holds one ODBC 3 environment, one connection and, once connected, one statement handle for the
 * support tests, and frees them in the reverse order of allocation. connect allocates the
 * statement only after SQLDriverConnect succeeds, so exec, close, text and rows need a successful
 * connect first. The calls that check diagnostics store the first SQLError record in last_, which
 * last() returns until a later failure or info overwrites it. Calls that return plain SQL_SUCCESS
 * leave it as it was.
 */
#pragma once
// A minimal ODBC connection for the support tests: an ODBC 3 environment, one
// connection and one statement, freed in reverse order. Diagnostics are read
// with SQLError, as the database layer reads them.
#include <sql.h>
#include <sqlext.h>

#include <string>

namespace testdb {

struct Diagnostic {
    std::string state;
    SQLINTEGER native = 0;
    std::string message;
};

class OdbcSession {
public:
    // Return codes go unchecked; the ODBC version must be set on the environment before a
    // connection handle is allocated from it.
    OdbcSession() {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
        SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    }
    // disconnect comes first because a connection handle cannot be freed while a statement exists
    // or the connection is open.
    ~OdbcSession() {
        disconnect();
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        SQLFreeHandle(SQL_HANDLE_ENV, env_);
    }
    // A copy would free the same handles a second time.
    OdbcSession(const OdbcSession&) = delete;
    OdbcSession& operator=(const OdbcSession&) = delete;

    // SQLDriverConnect with the text as given; allocates the statement on success.
    SQLRETURN connect(const std::string& text) {
        // Receives the completed connection string, which nothing reads.
        SQLCHAR out[1024];
        SQLSMALLINT outLength = 0;
        SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, Chars(text), SQL_NTS, out, sizeof out,
                                        &outLength, SQL_DRIVER_NOPROMPT);
        if (!Ok(rc)) {
            // A null statement handle makes read ask SQLError about the connection handle instead.
            last_ = read(SQL_NULL_HSTMT);
            return rc;
        }
        // Set before the statement is allocated, so that disconnect still calls SQLDisconnect if
        // that allocation fails.
        connected_ = true;
        rc = SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_);
        if (!Ok(rc)) last_ = read(SQL_NULL_HSTMT);
        return rc;
    }
    SQLRETURN connect(const std::string& dsn, const std::string& user, const std::string& password) {
        // Values are not braced, so a ';' inside one ends it: password "a;b}c" is sent as PWD=a
        // followed by stray text.
        return connect("DSN=" + dsn + ";UID=" + user + ";PWD=" + password + ";APP=tests;");
    }
    void disconnect() {
        // Resets the handle and the flag, so a second call, such as the destructor's after an
        // explicit one, does nothing.
        if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        stmt_ = SQL_NULL_HSTMT;
        if (connected_) SQLDisconnect(dbc_);
        connected_ = false;
    }

    SQLRETURN exec(const std::string& sql) {
        const SQLRETURN rc = SQLExecDirect(stmt_, Chars(sql), SQL_NTS);
        // SQL_NO_DATA (for example an UPDATE that touched no rows) leaves last_ alone, while
        // SQL_SUCCESS_WITH_INFO is recorded so its state can be checked.
        if (rc != SQL_SUCCESS && rc != SQL_NO_DATA) last_ = read(stmt_);
        return rc;
    }
    // Closes the open cursor but keeps the statement handle for the next exec; records no
    // diagnostic.
    SQLRETURN close() { return SQLFreeStmt(stmt_, SQL_CLOSE); }
    SQLRETURN endTran(SQLSMALLINT completion) {
        const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_, completion);
        if (rc != SQL_SUCCESS) last_ = read(SQL_NULL_HSTMT);
        return rc;
    }
    SQLRETURN autocommit(bool on) {
        const SQLRETURN rc = SQLSetConnectAttr(
            dbc_, SQL_ATTR_AUTOCOMMIT,
            reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)),
            SQL_IS_UINTEGER);
        if (rc != SQL_SUCCESS) last_ = read(SQL_NULL_HSTMT);
        return rc;
    }
    std::string info(SQLUSMALLINT type) {
        SQLCHAR text[256] = "";
        SQLSMALLINT length = 0;
        // A failure gives "<failed>" rather than an empty string, so it cannot match an expected
        // name; longer values are cut to 255 bytes.
        if (!Ok(SQLGetInfo(dbc_, type, text, sizeof text, &length))) return "<failed>";
        return reinterpret_cast<char*>(text);
    }
    // Text of column `number` of the current row, "<null>" for NULL.
    std::string text(SQLUSMALLINT number) {
        char buffer[4096];
        SQLLEN indicator = 0;
        // A value longer than the buffer returns SQL_SUCCESS_WITH_INFO, which Ok accepts, so text
        // gives its first 4095 bytes.
        const SQLRETURN rc = SQLGetData(stmt_, number, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
        if (!Ok(rc)) return "<failed>";
        return indicator == SQL_NULL_DATA ? "<null>" : std::string(buffer);
    }
    // Every row of the current result, columns joined by '|', rows by '\n'.
    std::string rows() {
        SQLSMALLINT columns = 0;
        SQLNumResultCols(stmt_, &columns);
        std::string all;
        // Stops at SQL_NO_DATA or at the first failed fetch, returning the rows read so far.
        while (Ok(SQLFetch(stmt_))) {
            for (SQLUSMALLINT c = 1; c <= columns; ++c) all += (c > 1 ? "|" : "") + text(c);
            all += "\n";
        }
        return all;
    }

    const Diagnostic& last() const { return last_; }
    SQLHENV env() const { return env_; }
    SQLHDBC dbc() const { return dbc_; }
    SQLHSTMT stmt() const { return stmt_; }

    static bool Ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

private:
    // ODBC takes non-const SQLCHAR*; the pointer is valid only while `text` lives unchanged.
    static SQLCHAR* Chars(const std::string& text) {
        return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str()));
    }
    Diagnostic read(SQLHSTMT stmt) {
        SQLCHAR state[6] = "";
        SQLCHAR message[2048] = "";
        SQLSMALLINT length = 0;
        Diagnostic d;
        // Exactly one handle is passed: the statement when there is one, otherwise the connection;
        // only the first record is read.
        if (Ok(SQLError(SQL_NULL_HENV, stmt ? SQL_NULL_HDBC : dbc_, stmt, state, &d.native, message,
                        sizeof message, &length))) {
            d.state = reinterpret_cast<char*>(state);
            d.message = reinterpret_cast<char*>(message);
        } else {
            d.state = "<none>";
        }
        return d;
    }

    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    bool connected_ = false;
    Diagnostic last_;
};

}  // namespace testdb
