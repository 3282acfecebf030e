// Leak reports that are not ours to fix, for test programs built with
// LeakSanitizer (it asks for this function at start-up; testdb.cpp also hands
// the same list to the programs a test starts).
//
// NOTE: libodbcinst keeps the DSN settings it read in a cache that is never
// freed; the SQLite driver loads libodbcinst itself to read its DSN, so those
// leaks come through it; the MariaDB ODBC driver leaks two 1 KiB buffers per
// process. All are suppressed by module name only: allocations made by the
// driver manager itself (libodbc: handles our code forgot to free) and by the
// scriptable driver are still reported.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libodbcinst.so\n"
           "leak:libsqlite3odbc.so\n"
           "leak:libmaodbc.so\n";
}
