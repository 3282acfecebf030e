#pragma once
// The ODBC connection string of a pooled or probe connection.

namespace scrivane {

// "DSN=<dsn>;UID=<user>;PWD=<password>;APP=<app>;". A null user, password or
// application name leaves its key out (so credentials stored with the data
// source apply); an empty text is written as given. A value holding ';', '{', '}' or leading or trailing blanks is
// written in braces with every '}' doubled, so no value can add or override
// another attribute. No blank follows a ';': some drivers ignore every key
// after "; ". Returns a malloc'd text sized to fit, or null when memory runs
// out; it holds the password, so free it with DbFreeSecretText.
char* DbComposeConnectionString(const char* dsn, const char* user, const char* password,
                                const char* applicationName);

// Overwrites the text with zeros, then frees it. Null accepted.
void DbFreeSecretText(char* text);

}  // namespace scrivane
