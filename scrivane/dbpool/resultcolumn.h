#pragma once
// ResultColumn: what ODBC said about one column of the current result and the
// buffer bound to it. Records live in a connection's column cache (a
// case-insensitive Dictionary from column name to record that borrows the
// records); DbPool::releaseColumns frees them.
#include <sql.h>

#include <cstdint>

namespace scrivane {

struct ResultColumn {
    int32_t number;   // 1-based position in the result set
    int32_t size;     // column size from SQLDescribeCol (characters, digits or bytes by type), capped at 32768
    SQLLEN indicator;  // length/indicator written by SQLFetch; SQL_NULL_DATA for NULL
    int32_t sqlType;  // SQL data type code
    unsigned char* buffer;  // bound buffer (malloc'd, owned), null until bound
    // Bytes of `buffer` the binding hands the driver: one less than the
    // allocation, so the last byte is never written and the buffer always
    // holds a terminated text. 0 until bound.
    SQLLEN capacity;
    SQLSMALLINT cType;  // C type of the last binding
};

// A zero-filled record (malloc family), or null when memory runs out.
ResultColumn* NewResultColumn();
// Frees the buffer, then the record. Null accepted.
void ReleaseResultColumn(ResultColumn* column);

}  // namespace scrivane
