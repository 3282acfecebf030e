/*
 * Allocates ResultColumn records zero-filled with calloc and releases them by freeing the bound
 * buffer before the record.
 */
#include "scrivane/dbpool/resultcolumn.h"

#include <cstdlib>

namespace scrivane {

ResultColumn* NewResultColumn() { return static_cast<ResultColumn*>(calloc(1, sizeof(ResultColumn))); }

void ReleaseResultColumn(ResultColumn* column) {
    if (column == nullptr) return;
    free(column->buffer);
    free(column);
}

}  // namespace scrivane
