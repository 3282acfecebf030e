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

#include <cstdint>

#include "dbpool/pool.h"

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

    SQLHSTMT statementHandle() const;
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
    // be trusted.
    int commit();
    int rollback();
    bool inTransaction() const;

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
    int32_t reacquire(const char* sqlText);
    int endTransaction(SQLUSMALLINT completionType);
    void closeStatement(DbConnection* c);

    DbPool* pool_;          // not owned
    int32_t index_;         // connection held, or DbNoConnection
    int32_t group_;
    int32_t waitMs_;        // longest wait for a free connection
    int32_t queryTimeout_;  // seconds passed to every acquire
};
