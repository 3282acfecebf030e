// Bounded connects. SQL_ATTR_LOGIN_TIMEOUT is the portable limit; one driver
// needs its own connection-string key as well (below).
#include "scrivane/dbpool/login.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "scrivane/dbpool/connstring.h"

namespace scrivane {

namespace {

constexpr int ProfileCapacity = 512;

bool ContainsIgnoringCase(const char* text, const char* part) {
    const size_t n = strlen(part);
    for (; *text != '\0'; ++text) {
        if (strncasecmp(text, part, n) == 0) return true;
    }
    return false;
}

// NOTE: the MariaDB driver ignores SQL_ATTR_LOGIN_TIMEOUT while it waits for
// the server's greeting (a peer that accepts and never answers holds the
// connect forever) and obeys only its own CONN_TIMEOUT key; for replies it
// has READ_TIMEOUT and WRITE_TIMEOUT. Tells from the driver entry of the data
// source whether that driver serves `dsn`.
bool IsMariaDbDriver(SQLHENV henv, const char* dsn) {
    SQLCHAR name[SQL_MAX_DSN_LENGTH + 1];
    SQLCHAR driver[ProfileCapacity];
    SQLSMALLINT nameLength = 0, driverLength = 0;
    bool found = false;
    for (SQLUSMALLINT direction = SQL_FETCH_FIRST;; direction = SQL_FETCH_NEXT) {
        SQLRETURN rc = SQLDataSources(henv, direction, name, sizeof name, &nameLength, driver, sizeof driver,
                                      &driverLength);
        if (!(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO)) break;
        if (strcasecmp(reinterpret_cast<char*>(name), dsn) == 0) {
            found = true;  // SQL_FETCH_FIRST starts every later enumeration afresh
            break;
        }
    }
    if (!found) return false;
    if (ContainsIgnoringCase(reinterpret_cast<char*>(driver), "maodbc") ||
        ContainsIgnoringCase(reinterpret_cast<char*>(driver), "mariadb")) {
        return true;
    }
    // The entry named a driver section: look at the library it loads.
    char section[ProfileCapacity];
    snprintf(section, sizeof section, "%s", reinterpret_cast<char*>(driver));
    SQLCHAR description[ProfileCapacity];
    SQLCHAR attributes[2048];
    SQLSMALLINT descriptionLength = 0, attributesLength = 0;
    bool result = false;
    for (SQLUSMALLINT direction = SQL_FETCH_FIRST;; direction = SQL_FETCH_NEXT) {
        SQLRETURN rc = SQLDrivers(henv, direction, description, sizeof description, &descriptionLength, attributes,
                                  sizeof attributes, &attributesLength);
        if (!(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO)) break;
        if (strcasecmp(reinterpret_cast<char*>(description), section) != 0) continue;
        // Attributes are "key=value" texts separated by NULs, ended by two;
        // a list cut at the buffer's end is ended here.
        attributes[sizeof attributes - 2] = '\0';
        attributes[sizeof attributes - 1] = '\0';
        const char* end = reinterpret_cast<char*>(attributes) + sizeof attributes - 1;
        for (const char* a = reinterpret_cast<char*>(attributes); a < end && *a != '\0'; a += strlen(a) + 1) {
            if (strncasecmp(a, "Driver=", 7) == 0 && ContainsIgnoringCase(a + 7, "maodbc")) result = true;
        }
    }
    return result;
}

}  // namespace

SQLRETURN DbDriverConnect(SQLHENV henv, SQLHDBC hdbc, const char* dsn, const char* user, const char* password,
                          const char* applicationName, int32_t loginTimeoutSeconds, int32_t replyTimeoutSeconds,
                          bool* composed) {
    *composed = false;
    char* text = DbComposeConnectionString(dsn, user, password, applicationName);
    if (text == nullptr) return SQL_ERROR;
    if ((loginTimeoutSeconds > 0 || replyTimeoutSeconds > 0) && dsn != nullptr && IsMariaDbDriver(henv, dsn)) {
        const size_t length = strlen(text);
        const size_t room = length + 96;
        char* longer = static_cast<char*>(malloc(room));
        if (longer == nullptr) {
            DbFreeSecretText(text);
            return SQL_ERROR;
        }
        int used = snprintf(longer, room, "%s", text);
        if (loginTimeoutSeconds > 0) {
            used += snprintf(longer + used, room - used, "CONN_TIMEOUT=%d;", static_cast<int>(loginTimeoutSeconds));
        }
        if (replyTimeoutSeconds > 0) {
            snprintf(longer + used, room - used, "READ_TIMEOUT=%d;WRITE_TIMEOUT=%d;", static_cast<int>(replyTimeoutSeconds),
                     static_cast<int>(replyTimeoutSeconds));
        }
        DbFreeSecretText(text);
        text = longer;
    }
    if (replyTimeoutSeconds > 0) {
        // Drivers without the attribute refuse it; the connect goes on.
        SQLSetConnectAttr(hdbc, SQL_ATTR_CONNECTION_TIMEOUT,
                          reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(replyTimeoutSeconds)), SQL_IS_UINTEGER);
    }
    *composed = true;
    SQLSetConnectAttr(hdbc, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(loginTimeoutSeconds < 0 ? 0 : loginTimeoutSeconds)),
                      SQL_IS_UINTEGER);
    SQLCHAR completed[2048];
    SQLSMALLINT completedLength = 0;
    completed[0] = '\0';
    SQLRETURN rc = SQLDriverConnect(hdbc, nullptr, reinterpret_cast<SQLCHAR*>(text), SQL_NTS, completed,
                                    sizeof completed - 1, &completedLength, SQL_DRIVER_NOPROMPT);
    DbFreeSecretText(text);
    memset(completed, 0, sizeof completed);
    return rc;
}

}  // namespace scrivane
