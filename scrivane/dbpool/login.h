#pragma once
// Opening an ODBC connection within a bounded time: the connect of a pooled
// connection and of a probe both go through here.
#include <sql.h>
#include <sqlext.h>

#include <cstdint>

namespace scrivane {

// SQLDriverConnect on `hdbc` (allocated on `henv`) with the connection string of DbComposeConnectionString,
// giving up after `loginTimeoutSeconds` (0: the driver's own limit, if any).
// `replyTimeoutSeconds` > 0 bounds every later wait for the server's reply
// on the connection (SQL_ATTR_CONNECTION_TIMEOUT, and the MariaDB driver's
// READ_TIMEOUT and WRITE_TIMEOUT keys, which that driver obeys instead); a
// wait that runs out fails as a lost connection (08S01).
// The completed connection string is wiped, never returned: it may echo the
// password. Returns the driver's result; a text that cannot be composed gives
// SQL_ERROR with nothing recorded on the handle (check `composed`).
SQLRETURN DbDriverConnect(SQLHENV henv, SQLHDBC hdbc, const char* dsn, const char* user, const char* password,
                          const char* applicationName, int32_t loginTimeoutSeconds, int32_t replyTimeoutSeconds,
                          bool* composed);

}  // namespace scrivane
