/*
 * Allocates zero-filled result columns and frees each with its buffer, ignoring null.
 */
#include "dbpool/resultcolumn.h"

#include <cstdlib>

ResultColumn* NewResultColumn() { return static_cast<ResultColumn*>(calloc(1, sizeof(ResultColumn))); }

void ReleaseResultColumn(ResultColumn* column) {
    if (column == nullptr) return;
    free(column->buffer);
    free(column);
}
