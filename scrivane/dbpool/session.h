#pragma once
// Setup of a freshly opened session, run by the pool on every connect and
// reconnect before anything else is executed on the connection.
#include "scrivane/dbpool/pool.h"

namespace scrivane {

// Makes the session read the text of the literal writers (literals.h) as
// written: the backslash must be an ordinary character inside quotes. A
// session that treats it as an escape alters a text holding one, and lets a
// text ending in one escape the closing quote and run the rest of the value
// as SQL. With `standardStringLiterals` set: on a MySql connection
// NO_BACKSLASH_ESCAPES is added to the session's sql_mode (its other modes
// are kept); on a Postgres connection standard_conforming_strings is turned
// on (the server's default, which its settings may have turned off). Nothing
// is done for other kinds or with the setting off.
//
// 0 when the session is ready. -1 when the setup failed: the connection is
// then marked failed and broken, its error record holds the driver's
// SQLSTATE and native error with a message that names the setup, and no
// statement may run on a session that would read values differently.
int DbPrepareSession(DbConnection* c, bool standardStringLiterals);

}  // namespace scrivane
