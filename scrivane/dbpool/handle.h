#pragma once
// DbHandle: the client's working object. It checks one connection of a group
// out of a DbPool when constructed, keeps it exclusively for its whole life,
// runs statements, fetches, transactions and error queries on it, and gives
// it back when destroyed. One thread uses a handle; handles of one pool may
// live on different threads. The pool must outlive the handle.
//
// On a handle that holds no connection every operation answers safely: false,
// -1 or 0, and the error queries "IM400" / "[DB Pool] Could not allocate
// database connection.".
#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>

#include "scrivane/dbpool/pool.h"
#include "scrivane/dbpool/resultcolumn.h"
#include "scrivane/platform/time64.h"

namespace scrivane {

class DbHandle {
public:
    // Checks a connection of `group` out at once (no statement run); the
    // ODBC connection is opened here if it is not open yet. Never throws for
    // lack of a connection: index() is then DbNoConnection, or the connect
    // failure is in the error record.
    DbHandle(DbPool* pool, int32_t group, int32_t waitMs);
    // The same, and executes `sqlText` on the connection taken.
    DbHandle(DbPool* pool, int32_t group, int32_t waitMs, const char* sqlText);
    // release().
    ~DbHandle();
    DbHandle(const DbHandle&) = delete;
    DbHandle& operator=(const DbHandle&) = delete;

    // Gives the connection back: rolls back an open transaction (autocommit on
    // again), closes the statement of a healthy connection, drops the error
    // text and column cache, unlocks the slot. The connection stays open in the
    // pool. Afterwards the handle holds no connection.
    void release();
    // Removes the connection from the pool altogether (disconnecting it); the
    // handle then holds no connection.
    void discard();

    // Runs `sqlText` (taking a connection first when the handle holds none).
    // True on success; on failure the error record holds the reason.
    bool execute(const char* sqlText);
    // execute(), then consumes every further result of the batch
    // (SQLMoreResults until SQL_NO_DATA), discarding result sets. Some drivers
    // report the failure of a later statement of a multi-statement batch only
    // there; such a failure is the batch's failure, recorded like any
    // execution failure (but never retried: earlier statements already ran).
    bool executeBatch(const char* sqlText);
    // The same two for a text of `length` bytes that need not end in a NUL
    // (and holds none), sent with that length. A text over INT32_MAX bytes
    // fails without being sent ("HY090").
    bool execute(const char* sqlText, size_t length);
    bool executeBatch(const char* sqlText, size_t length);
    bool succeeded() const;
    bool hasFailed() const;
    // True when the handle holds a connection whose last operation succeeded;
    // otherwise revalidates (reconnecting a broken connection outside a
    // transaction) and answers the same question.
    bool ensureConnection();

    int32_t queryTimeout() const { return queryTimeout_; }
    // Seconds, 0 = none; reaches the statement at the next execution.
    DbHandle& setQueryTimeout(int32_t seconds);

    // Next row of the current result. False at the end (returnCode SQL_NO_DATA)
    // or on failure (diagnostics recorded; `failed` unchanged).
    bool fetch(SQLRETURN* returnCode);
    // Moves to the next result set; true when there is one (columns unbound,
    // column cache released). Nothing recorded on false.
    bool moreResults(SQLRETURN* returnCode);
    // Result columns of the current result, or -1.
    int32_t columnCount();
    // Rows affected by the last statement, or -1. On Sybase a driver answer of
    // -1 is replaced by "SELECT @@ROWCOUNT".
    SQLLEN rowCount();
    // Drops the error text and the column cache of the connection.
    void reset();

    // The raw statement of the connection (null without one). Columns bound
    // on it by the caller are unbound before the next execution.
    SQLHSTMT statementHandle() const;
    // The same statement, for SQLCancel from another thread while the
    // handle's owner runs a text on it; unlike statementHandle() it leaves
    // the next execution nothing to unbind (one driver call less a text).
    SQLHSTMT cancelHandle() const;
    SQLHDBC connectionHandle() const;
    SQLHENV environmentHandle() const;

    // Error record of the last failure (kept until release or reset).
    int32_t nativeError() const;
    const char* sqlState() const;
    // Never null: "N/A" when nothing is recorded.
    const char* errorText() const;
    // Kind of the connection's product; Unknown without a connection.
    DbmsKind dbmsKind() const;
    // True when the data source commits DDL statements immediately (so DDL
    // already run inside a transaction survives a rollback). Opens the
    // connection if needed; false when it cannot be asked.
    bool commitsDdlImmediately();

    // 0 or -1; failures leave their text in the error record.
    int beginTransaction();
    // Fails without committing when the connection was marked broken inside
    // the transaction: after a lost session a driver's commit success cannot
    // be trusted. When the connection fails while committing (the answer is
    // lost: the server may have committed) the result is -1 and
    // commitOutcome() says Unknown; on PostgreSQL a new session then asks the
    // server what became of the transaction, and the result is 0 when it was
    // committed. In every case the error record keeps the commit's own failure.
    int commit();
    int rollback();
    bool inTransaction() const;

    // What the last commit() did to the transaction.
    enum class CommitOutcome : int8_t {
        None,               // no commit yet
        Committed,          // the driver answered success
        RolledBack,         // the driver answered a failure: nothing committed
        Unknown,            // the answer was lost: committed or not, nobody can tell
        LostButCommitted,   // the answer was lost; the server says it committed
        LostAndRolledBack,  // the answer was lost; the server says it rolled back
    };
    CommitOutcome commitOutcome() const { return commitOutcome_; }

    // ---- Parameterised execution and the procedure catalog
    // Prepares sqlText and executes it with the `length` bytes at `data` as
    // the value of its one parameter marker (sent at execution time), taking
    // a connection first when the handle holds none. A cursor still open on
    // the statement is closed and the column cache released first. True when
    // the statement ran; false with the reason in the error record (also
    // when the driver rejects the statement only after the data was sent).
    // `data` may be null only with length 0. The block is not kept.
    bool executeWithData(const char* sqlText, const void* data, SQLLEN length);
    // Sends one block for the parameter the driver asks for: 0, or -1 with
    // the connection's diagnostics recorded.
    int putData(const void* data, SQLLEN length);
    // Catalog of stored procedures (or of their parameters) whose names
    // match the pattern (null: all), as the ODBC result layout of
    // SQLProcedures / SQLProcedureColumns, read with fetch and the column
    // operations. Only SQL_SUCCESS counts: success with info, like every
    // failure, gives false with nothing recorded.
    bool listProcedures(const char* namePattern);
    bool listAllProcedures();
    bool listProcedureColumns(const char* namePattern);

    // ---- Date/time literals with the connection's syntax (see literals.h);
    // the Unknown syntax without a connection.
    void catTime(char* buf, bool comma, platform::Time64 t) const;
    int putTime(char* buf, int32_t cap, int32_t* pos, bool comma, platform::Time64 t) const;
    char* timeLiteral(platform::Time64 t, char* out) const;

    // ---- Result columns of the current result, by name (ASCII case ignored).
    // The column cache is built from the current result by the first
    // operation marked (builds); the others answer as for an absent column
    // while there is none. Every execution and moreResults drop it.
    int bindColumn(const char* name, SQLSMALLINT cType);  // (builds) 0, -1, or -2 without memory
    int bindAllColumns(SQLSMALLINT cType);                // (builds) 0, or -1 if any failed
    int bindAllDefault() { return bindAllColumns(SQL_C_DEFAULT); }
    int bindAllText() { return bindAllColumns(SQL_C_CHAR); }
    // (builds) Column names in the cache's iteration order (not the column
    // order); null at the end. Owned by the cache.
    const char* firstColumnName();
    const char* nextColumnName();
    bool hasColumn(const char* name);       // (builds)
    int32_t columnSqlType(const char* name);  // (builds) SQL type code, 0 when absent
    // SQL type code (0 when absent) and its constant name through typeName.
    int32_t columnTypeName(const char* name, const char** typeName) const;
    // SQL type of the column at a 1-based position, asked of the driver (ODBC 2
    // date/time codes read as 93); 0 on failure.
    int32_t columnSqlTypeAt(SQLUSMALLINT number) const;
    int32_t columnSize(const char* name);  // (builds) capped at 32768; -1 when absent
    // Length/indicator of the last fetch (SQL_NULL_DATA for NULL); 0 when absent.
    SQLLEN columnIndicator(const char* name) const;
    // Decimal digits the driver reports; -1 when absent or on failure.
    int32_t columnDecimalDigits(const char* name) const;
    // True when the column's type is written as a quoted literal.
    bool columnIsQuoted(const char* name) const;
    // True while the data source of the held connection is enabled.
    bool isAvailable() const;

    // ---- Typed values. Binds: bindColumn with a fixed C type. Getters by
    // name read the bound buffer in their own format (pair each with its
    // bind) and give 0 / null for an absent, unbound or NULL column.
    int bindText(const char* name);
    int bindInt(const char* name);
    int bindDouble(const char* name);
    int bindInt64(const char* name);
    int bindTimestamp(const char* name);
    int bindBinary(const char* name);
    int32_t getInt(const char* name) const;
    int64_t getInt64(const char* name) const;
    double getDouble(const char* name) const;
    // Database date/time as the client's local time: -1 when outside the
    // calendar domain (1970..3000), 0 when absent or NULL.
    platform::Time64 getTimestamp(const char* name) const;
    platform::Time64 getDate(const char* name) const;  // the day at 00:00:00
    // A value that did not fit its bound buffer is never handed back cut:
    // every getter by name then answers as for an absent column, and the
    // error record says so (SQLSTATE 01004); read such a value by number.
    const char* getText(const char* name) const;       // null also for NULL
    unsigned char* getBuffer(const char* name) const;  // the buffer even for NULL
    // Getters by 1-based column number, one SQLGetData each on the current
    // row: 0 for NULL, for a number outside the result (the driver is not
    // asked) and for a failed call.
    int32_t getIntAt(SQLUSMALLINT number) const;
    int64_t getInt64At(SQLUSMALLINT number) const;
    double getDoubleAt(SQLUSMALLINT number) const;
    platform::Time64 getTimestampAt(SQLUSMALLINT number) const;
    // Text (terminated, cut to outSize - 1) or bytes of the column into out.
    // The driver's length of the whole value (more than fits when cut;
    // SQL_NO_TOTAL when unknown); 0 for NULL (out then empty / first byte 0)
    // and for a failed call, a number outside the result or no room (out
    // untouched).
    SQLLEN getTextAt(SQLUSMALLINT number, char* out, SQLLEN outSize) const;
    SQLLEN getBinaryAt(SQLUSMALLINT number, void* out, SQLLEN outSize) const;

    // ---- Product SQL (see dialects.h)
    // SqlExpression with the connection's kind; null when there is none.
    const char* sqlExpression(int selector) const;
    // The server's current time (taken as local time), the local clock for
    // products without a query, 0 when no connection or the query fails.
    platform::Time64 currentTime();
    // Identity value of the last insert on this connection: 0 when unknown,
    // failed or NULL; -1 on Access, which cannot tell.
    int32_t lastIdentity();
    // The same for `table` (Access: MAX(column); PostgreSQL: the sequence
    // <table>_seq). Names are written into the query verbatim: pass
    // identifiers, never outside text.
    int32_t lastIdentityOf(const char* table, const char* column);

    // Diagnostics readers used by operations that fail on the statement or
    // on the connection. No-ops without a connection.
    void recordStatementDiagnostics();
    void recordConnectionDiagnostics();

    DbPool* pool() const { return pool_; }
    int32_t index() const { return index_; }
    int32_t group() const { return group_; }
    int32_t waitMs() const { return waitMs_; }
    // The held connection's record, or null.
    DbConnection* connection() const;

private:
    // length: bytes of sqlText, or kNulTerminated.
    static constexpr size_t kNulTerminated = SIZE_MAX;
    int32_t reacquire(const char* sqlText, size_t length = kNulTerminated);
    // SQLMoreResults until the end: executeBatch() after its execution.
    bool consumeResults();
    int endTransaction(SQLUSMALLINT completionType);
    // PostgreSQL: the open transaction's id, taken before committing so that
    // a lost answer can be looked up; 0 when it cannot be had.
    unsigned long long currentTransactionId(DbConnection* c);
    // After a lost answer to COMMIT: asks a new session of the same data
    // source what became of transaction `xid`.
    CommitOutcome lostCommitOutcome(unsigned long long xid);
    void closeStatement(DbConnection* c);
    Dictionary* columnCache();
    ResultColumn* findColumn(const char* name) const;
    SQLLEN getVariableAt(SQLUSMALLINT number, SQLSMALLINT cType, void* out, SQLLEN outSize) const;
    int32_t readIdentity();
    void closeCursor(DbConnection* c);
    bool catalogCall(const char* namePattern, bool columns);

    DbPool* pool_;          // not owned
    int32_t index_;         // connection held, or DbNoConnection
    int32_t group_;
    int32_t waitMs_;        // longest wait for a free connection
    int32_t queryTimeout_;  // seconds passed to every acquire
    CommitOutcome commitOutcome_ = CommitOutcome::None;
    bool commitAnswerLost_ = false;  // set by endTransaction for a COMMIT
};

}  // namespace scrivane
