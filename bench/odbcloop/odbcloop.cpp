// odbcloop: the floor that scrivane is measured against. It reads a script of
// batches separated by lines holding only "go", connects to a DSN, turns
// autocommit off, sends each batch with SQLExecDirect, drains every further
// result of the batch (SQLMoreResults until SQL_NO_DATA; without it a
// multi-statement batch on MariaDB leaves the connection out of sync and a
// failing later statement unseen), and commits once at the end.
//
//   odbcloop DSN USER PASSWORD SCRIPT
//
// Batches are streamed: only the batch being sent is held in memory. Exit
// code 0 when every batch ran and the commit succeeded, 1 otherwise, with the
// first diagnostic record on the standard error stream.
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool Succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

void Report(const char* what, SQLSMALLINT type, SQLHANDLE handle) {
    SQLCHAR state[6] = {0};
    SQLCHAR text[1024] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!Succeeded(SQLGetDiagRec(type, handle, 1, state, &native, text, sizeof text, &length))) {
        std::strcpy(reinterpret_cast<char*>(text), "(no diagnostic record)");
    }
    std::fprintf(stderr, "odbcloop: %s failed: [%s] %d %s\n", what, state, static_cast<int>(native), text);
}

// A separator line: "go" in any letter case, alone on the line.
bool IsSeparator(const std::string& line) {
    size_t end = line.size();
    if (end > 0 && line[end - 1] == '\n') --end;
    if (end > 0 && line[end - 1] == '\r') --end;
    return end == 2 && (line[0] == 'g' || line[0] == 'G') && (line[1] == 'o' || line[1] == 'O');
}

// Sends one batch and drains its results; false after a failure (reported).
// A batch of blanks only is not sent.
bool Execute(SQLHSTMT statement, std::string& batch) {
    if (batch.find_first_not_of(" \t\r\n") == std::string::npos) return true;
    SQLRETURN rc = SQLExecDirect(statement, reinterpret_cast<SQLCHAR*>(&batch[0]), static_cast<SQLINTEGER>(batch.size()));
    if (!Succeeded(rc) && rc != SQL_NO_DATA) {
        Report("SQLExecDirect", SQL_HANDLE_STMT, statement);
        return false;
    }
    while ((rc = SQLMoreResults(statement)) != SQL_NO_DATA) {
        if (!Succeeded(rc)) {
            Report("SQLMoreResults", SQL_HANDLE_STMT, statement);
            return false;
        }
    }
    SQLFreeStmt(statement, SQL_CLOSE);
    return true;
}

int Run(const char* dsn, const char* user, const char* password, const char* path) {
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        std::perror(path);
        return 1;
    }
    SQLHENV environment = SQL_NULL_HENV;
    SQLHDBC connection = SQL_NULL_HDBC;
    SQLHSTMT statement = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment);
    SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, environment, &connection);
    std::string connect = std::string("DSN=") + dsn + ";UID=" + user + ";PWD=" + password + ";";
    int result = 1;
    if (!Succeeded(SQLDriverConnect(connection, nullptr, reinterpret_cast<SQLCHAR*>(&connect[0]), SQL_NTS, nullptr, 0,
                                    nullptr, SQL_DRIVER_NOPROMPT))) {
        Report("SQLDriverConnect", SQL_HANDLE_DBC, connection);
    } else {
        SQLSetConnectAttr(connection, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
        SQLAllocHandle(SQL_HANDLE_STMT, connection, &statement);
        std::string batch;
        std::string line;
        bool ok = true;
        char piece[8192];
        while (ok && std::fgets(piece, sizeof piece, file) != nullptr) {
            line += piece;
            if (line.back() != '\n' && !std::feof(file)) continue;  // a longer line goes on
            if (IsSeparator(line)) {
                if (!batch.empty()) ok = Execute(statement, batch);
                batch.clear();
            } else {
                batch += line;
            }
            line.clear();
        }
        if (ok && !batch.empty()) ok = Execute(statement, batch);
        if (ok) {
            if (Succeeded(SQLEndTran(SQL_HANDLE_DBC, connection, SQL_COMMIT))) {
                result = 0;
            } else {
                Report("commit", SQL_HANDLE_DBC, connection);
            }
        } else {
            SQLEndTran(SQL_HANDLE_DBC, connection, SQL_ROLLBACK);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, statement);
        SQLDisconnect(connection);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, connection);
    SQLFreeHandle(SQL_HANDLE_ENV, environment);
    std::fclose(file);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fputs("usage: odbcloop DSN USER PASSWORD SCRIPT\n", stderr);
        return 2;
    }
    return Run(argv[1], argv[2], argv[3], argv[4]);
}
