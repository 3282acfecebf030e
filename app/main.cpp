// scrivane: runs an SQL script file against an ODBC data source.
#include <cstdio>

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::printf("%s version %s  %s\n", "Scrivane", "1.0.0",
                "Runs SQL scripts over ODBC in one transaction.");
    std::fputs("Usage: -dsn odbc_datasource(required) -user username(optional) -trans true(optional) "
               "-pass password(optional) -file sqlscript.sql(required)\n",
               stderr);
    return -1;
}
