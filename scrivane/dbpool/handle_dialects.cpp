// Per-product queries on the handle's connection: the server's current time
// and the last identity value.
#include <sql.h>
#include <sqlext.h>

#include "scrivane/dbpool/columns.h"
#include "scrivane/dbpool/dialects.h"
#include "scrivane/dbpool/diagnostics.h"
#include "scrivane/dbpool/handle.h"

namespace scrivane {

const char* DbHandle::sqlExpression(int selector) const { return SqlExpression(selector, dbmsKind()); }

platform::Time64 DbHandle::currentTime() {
    if (index_ < 0) execute(nullptr);
    if (index_ < 0 || !succeeded()) return 0;
    const char* query = DbCurrentTimeQuery(dbmsKind());
    if (query == nullptr) return platform::CurrentTime64();
    if (!execute(query)) return 0;
    platform::Time64 result = 0;
    SQLRETURN rc;
    while (fetch(&rc)) {
        // Read directly: the column's name differs in case between products.
        SQL_TIMESTAMP_STRUCT value{};
        SQLLEN indicator = 0;
        SQLRETURN got = SQLGetData(statementHandle(), 1, SQL_C_TYPE_TIMESTAMP, &value, 0, &indicator);
        if (OdbcSucceeded(got) && indicator != SQL_NULL_DATA) result = DbTimestampToTime(value, false);
    }
    return result;
}

int32_t DbHandle::readIdentity() {
    int32_t result = 0;
    if (!succeeded() || bindInt("IDENT") != 0) return 0;
    SQLRETURN rc;
    while (fetch(&rc)) result = getInt("IDENT");
    return result;
}

int32_t DbHandle::lastIdentity() {
    int32_t result = 0;
    const char* query = DbLastIdentityQuery(dbmsKind(), &result);
    execute(query);  // without a query this only keeps the connection checked out
    if (query == nullptr) return result;
    return readIdentity();
}

int32_t DbHandle::lastIdentityOf(const char* table, const char* column) {
    char query[DbIdentityQuerySize];
    DbFormatLastIdentityOfQuery(dbmsKind(), table, column, query);
    execute(query);
    return readIdentity();
}

}  // namespace scrivane
