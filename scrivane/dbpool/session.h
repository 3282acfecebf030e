#pragma once
// Setup of a freshly opened session, run by the pool on every connect and
// reconnect before anything else is executed on the connection.
#include "scrivane/dbpool/pool.h"

namespace scrivane {

// Makes the session read the text of the literal writers (literals.h) as
// written. A MySQL-family server by default treats the backslash inside
// quotes as an escape character, so a text holding one would be altered, and
// one ending in a backslash would escape the closing quote and let the rest
// of the value run as SQL. When `standardStringLiterals` is set and the
// connection's kind is MySql, NO_BACKSLASH_ESCAPES is added to the session's
// sql_mode (its other modes are kept); nothing is done otherwise.
//
// 0 when the session is ready. -1 when the setup failed: the connection is
// then marked failed and broken, its error record holds the driver's
// SQLSTATE and native error with a message that names the setup, and no
// statement may run on a session that would read values differently.
int DbPrepareSession(DbConnection* c, bool standardStringLiterals);

}  // namespace scrivane
