#pragma once
// The consumer's own shared library: one query through the pool.

// Sum of 40 and the given number, computed by the data source `dsn`, or -1
// with the reason on stderr.
extern "C" int AddOnServer(const char* dsn, int number);
