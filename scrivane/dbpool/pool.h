#pragma once
// DbPool: a fixed set of ODBC connections arranged in groups. Every connection
// of a group is registered with a DSN, a user and a password, opened lazily on
// first use, and checked out exclusively by one DbHandle at a time.
//
// Index arithmetic: connection index = group * maxConnections + position,
// position in 0 .. maxConnections - 1.
//
// Locking: poolLock serialises registration, removal, availability changes,
// probing and teardown. Checkout and use never take it; they rely on the slot
// lock of each position, won with a non-blocking try and held by the user's
// thread until release. The tables are read without the pool lock, so their
// entries are atomics: a slot is published after its connection and retracted
// before it, and a retracted slot stays allocated until destroy() so a scan
// that still holds its address never touches freed memory.
#include <sql.h>
#include <sqlext.h>
#include <strings.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

#include "scrivane/core/dictionary.h"
#include "scrivane/platform/event.h"
#include "scrivane/platform/lock.h"

namespace scrivane {

// The database product behind a connection, detected from the DBMS name at
// the first successful connect and kept across reconnects.
enum class DbmsKind : int8_t {
    Unknown = 0,   // not connected yet
    MsSql = 1,     // also every product that is not recognised
    Access = 2,
    Sybase = 3,
    Oracle = 4,
    MySql = 5,     // the MySQL family, MariaDB included
    Postgres = 6,
    Sqlite = 7,    // added after the others: stored kinds keep their numbers
};

// Connection index values besides a position >= 0.
constexpr int32_t DbAnyConnection = -1;  // take any free connection, then execute
constexpr int32_t DbCheckoutOnly = -2;   // take any free connection, execute nothing
constexpr int32_t DbNoConnection = -3;   // no connection was obtained

// Kind for an ODBC DBMS name (SQL_DBMS_NAME); null or empty gives MsSql.
DbmsKind DbmsKindFromName(const char* dbmsName);

// Thrown by the DbPool constructors only; what() is the message.
class DbPoolError : public std::exception {
public:
    explicit DbPoolError(const char* message);
    const char* what() const noexcept override { return message_; }

private:
    char message_[256];
};

struct DbGroupInfo {
    std::atomic<int32_t> liveCount{0};  // registered connections of the group
    platform::AutoResetEvent wakeEvent;  // set after every registration and release
    // Where the next checkout's scan starts: checkouts rotate over the group's
    // positions, so the work spreads over every data source of the group.
    std::atomic<uint32_t> nextStart{0};
};

struct DbSlot {
    platform::RecursiveLock slotLock;  // held by the thread using the connection
    std::atomic<int32_t> busy{0};      // 1 while in use or being set up
    std::atomic<int32_t> enabled{1};   // 0 while its data source is marked unavailable
    // Thread that won slotLock at checkout; lets removeConnection tell the
    // holder's own discard from a takeover.
    std::atomic<std::thread::id> holder{};
    DbSlot* nextRetired = nullptr;  // list of removed slots kept until destroy()
};

// One pooled connection. Written only by the thread holding its slot lock
// (or by the pool under the pool lock while the slot is not handed out).
struct DbConnection {
    SQLHSTMT hstmt = SQL_NULL_HSTMT;  // allocated after each successful connect
    SQLHDBC hdbc = SQL_NULL_HDBC;     // allocated at registration
    SQLHENV henv = SQL_NULL_HENV;     // one environment per connection
    char* dsn = nullptr;              // owned
    char* user = nullptr;             // owned or null
    char* password = nullptr;         // owned or null; never copied into any text we produce
    char* errorText = nullptr;        // owned message of the last failure, or null
    int32_t nativeError = 0;
    int8_t failed = -1;  // 0: last operation succeeded, -1: it failed
    int8_t broken = -1;  // 0: usable, -1: must be (re)connected before use
    DbmsKind dbmsKind = DbmsKind::Unknown;
    int32_t queryTimeout = 0;     // seconds last applied to hstmt; 0 = none
    uint8_t statementOpen = 0;    // hstmt may hold a cursor or bindings to close
    uint8_t columnsBound = 0;     // columns of hstmt may be bound (SQLBindCol) since the last unbind
    std::atomic<uint8_t> connected{0};  // the ODBC connection is open (read by availability changes)
    uint8_t inTransaction = 0;    // manual-commit mode is on
    char sqlState[6] = {0};       // SQLSTATE of the last failure
    Dictionary* columns = nullptr;  // result-column cache of the current result, or null
    // Monotonic milliseconds of the end of the last connect or execution; a
    // connection idle longer than the pool's idle window is validated before
    // a text is sent on it.
    int64_t lastUsedMs = 0;
    // After a failed connect, checkouts leave the connection alone until this
    // monotonic millisecond (0: no back-off); read by other threads' scans.
    std::atomic<int64_t> retryAfterMs{0};
    int32_t backoffMs = 0;  // length of the current back-off; 0 after a successful statement
    char* textCopy = nullptr;  // owned (malloc): NUL-terminated copy of a text for drivers that need one
    size_t textCopyRoom = 0;   // bytes allocated at textCopy

    // True when the connection's data source is `name`, ignoring case
    // (false for a null name).
    bool hasDsn(const char* name) const { return name != nullptr && dsn != nullptr && strcasecmp(dsn, name) == 0; }
};

class DbPool {
public:
    // Throws DbPoolError: "Max Connections and Max Groups must be greater than 0"
    // or one of the out-of-memory messages. applicationName may be null.
    DbPool(int32_t maxConnections, int32_t maxGroups);
    DbPool(int32_t maxConnections, int32_t maxGroups, const char* applicationName);
    ~DbPool();
    DbPool(const DbPool&) = delete;
    DbPool& operator=(const DbPool&) = delete;

    // Disconnects and frees everything; a second call does nothing. No handle
    // may still hold a connection of this pool.
    void destroy();

    // Stores a copy of `text` (null clears it), executed once on every freshly
    // opened connection. 0, or -1 when the copy fails (the statement is then cleared).
    int setConnectStatement(const char* text);

    // On (the default): every MySQL-family connection opened afterwards gets
    // NO_BACKSLASH_ESCAPES added to its session's sql_mode, and every
    // PostgreSQL connection standard_conforming_strings on, so the backslash
    // is an ordinary character in string literals there as on the other
    // products, and the text of the literal writers reads back as written;
    // a connect whose setup fails is a failed connect. Off: sessions keep the
    // server's own reading, for callers that send SQL written by people
    // (the script runner) and must not change what it means.
    void setStandardStringLiterals(bool on) { standardStringLiterals = on; }

    // Registers one connection per blank-separated DSN of `dsnList` in `group`,
    // each at the first free position. -1 for a bad group, a null list, a list
    // without any DSN, a full group or an allocation failure (tokens after the
    // failing one are not registered; those before stay). User and password
    // may be null.
    int addConnections(const char* dsnList, const char* user, const char* password, int32_t group);

    // Locks a free, enabled connection of `group` (mode 1: only one that is
    // connected) with a non-blocking try. Its index, or DbNoConnection.
    int32_t lockFreeSlot(int32_t group, int mode);
    // Gives a checked-out position back: busy = 0, slot lock left, one waiter woken.
    void unlockSlot(int32_t index);

    // Closes and forgets one connection (rolls back, disconnects, frees its
    // handles). Nothing for a negative index or an empty position. A slot that
    // another thread has checked out is taken over without waiting; that
    // thread's handle then holds no usable connection (its operations answer
    // as without one), so only remove connections that nobody uses, or
    // through the holder's own DbHandle::discard.
    void removeConnection(int32_t index);

    // Destroys a result-column cache: every ResultColumn (buffer, then record),
    // then the dictionary. Null accepted. Always 0.
    static int releaseColumns(Dictionary* columns);

    // The result-column cache of the connection at `index` (see columns.h).
    // Replaces the cache with one describing the current result: 0, or -1
    // for DbNoConnection, a free position, a connection whose last operation
    // failed, or an allocation failure (the columns described stay usable).
    int describeColumns(int32_t index);
    // Binds a column by name (case-insensitive) with the ODBC C type, building
    // the cache when there is none: 0, -1 (null or absent name, no cache,
    // SQLBindCol failed) or -2 (no memory for the buffer).
    int bindColumn(int32_t index, const char* name, SQLSMALLINT cType);
    // Binds every cached column with the C type: 0, or -1 if any failed.
    int bindAllColumns(int32_t index, SQLSMALLINT cType);
    // The bound text of a column after a fetch, or null when it is absent,
    // not bound or NULL, or when the value did not fit its buffer (never
    // handed back cut; the error record says so, SQLSTATE 01004). Owned by
    // the cache; valid until it is released, the contents change with every
    // fetch.
    const char* columnText(int32_t index, const char* name) const;
    // The bound buffer of a column whatever its value (NULL included), or
    // null when absent, not bound or cut as columnText says. Ownership as
    // columnText.
    unsigned char* columnBuffer(int32_t index, const char* name) const;

    // Sets `enabled` on every connection whose DSN equals `dsn` ignoring case;
    // disabling without `force` keeps connected connections enabled.
    void setDataSourceAvailability(int enabled, const char* dsn, int takeLock, int force);
    void enableDataSource(int enabled, const char* dsn) { setDataSourceAvailability(enabled, dsn, 1, 1); }

    // Opens one fresh connection per registered DSN to learn which are
    // reachable and updates the availability flags; `report` (optional)
    // receives DSN -> "OK" or the driver's message (copies). At least one
    // attempt per DSN; an ordinary failure with attempts left pauses 3000 ms.
    // 0 when no attempt failed (or every DSN was settled), else -1.
    int probeDataSources(int attempts, Dictionary* report);
    int probeDataSources(int attempts) { return probeDataSources(attempts, nullptr); }
    int probeDataSources() { return probeDataSources(0, nullptr); }
    int probeDataSources(Dictionary* report) { return probeDataSources(0, report); }

    // Checks out, (re)connects and executes. A text is sent at most once.
    // Before it is sent outside a transaction, a connection marked broken is
    // reopened, and one idle longer than the idle window is validated (and
    // reopened when its session is gone). A failure during or after sending is
    // the result; a connection failure marks the connection broken, and the
    // text is run again only when the failure proves it never left the client
    // (then once, on a reopened connection, outside a transaction).
    // After a failed connect, or a cluster node's "not ready" refusal (MySQL
    // family, 1047), the connection is in back-off (0.5 s, doubling up to
    // 30 s, until a statement succeeds on it): checkouts prefer the group's
    // other connections, and one that can only get this connection fails at
    // once with the failure on record instead of connecting again.
    // Checkouts start their scan at a position that rotates over the group,
    // so work spreads over all of its data sources.
    // index: a position the caller already holds, DbAnyConnection or
    // DbCheckoutOnly. Waits at most waitMs in all (negative: no limit) for a
    // free connection.
    // sqlText may be null. queryTimeout in seconds, 0 = none.
    // The index used (its slot lock held by the caller's thread; success is in
    // the connection's `failed`), or DbNoConnection.
    int32_t acquire(int32_t index, int32_t group, int32_t waitMs, const char* sqlText,
                    int32_t queryTimeout);
    // The same for a text of `sqlLength` bytes that need not end in a NUL
    // (and holds none): it is sent with that length. A text over INT32_MAX
    // bytes is not sent at all (the checkout alone happens).
    int32_t acquire(int32_t index, int32_t group, int32_t waitMs, const char* sqlText, size_t sqlLength,
                    int32_t queryTimeout);

    // The step before anything is sent on a connection the caller holds:
    // outside a transaction, reopens it when it is marked broken, or, when a
    // text is about to be sent (`sending`), validates it if it sat idle past
    // the idle window and reopens it if its session is gone. A `checkout`
    // respects the back-off after a failed connect; a holder may try once
    // more at once. False (with `failed` set and the failure on record) when
    // the back-off holds the connection; true otherwise, whatever the connect
    // gave (see `broken`).
    bool prepareConnection(DbConnection* c, bool checkout, bool sending, int32_t queryTimeout);

    // Seconds every connect (pooled and probe) may take before it fails;
    // 0 leaves it to the driver. Default 15. Set before connections open.
    void setLoginTimeout(int32_t seconds) { loginTimeout = seconds < 0 ? 0 : seconds; }
    // Seconds a connection may wait for the server's reply to anything it
    // sent; 0 (the default) waits as long as the driver does. A wait that
    // runs out fails the statement as a lost connection: the connection is
    // reopened before its next use, and the statement's effect is unknown (it
    // may have been applied), so it is never sent again. Bounds the hold-up a
    // server that stops answering (a frozen cluster node) causes. Honoured
    // where the driver supports it: the MariaDB driver through its own keys,
    // others through SQL_ATTR_CONNECTION_TIMEOUT (PostgreSQL's driver ignores
    // it). Set before connections open.
    void setReplyTimeout(int32_t seconds) { replyTimeout = seconds < 0 ? 0 : seconds; }
    // Milliseconds a connection may sit unused before it is validated ahead
    // of the next text sent outside a transaction. Default 500; 0 validates
    // before every text; negative never validates.
    void setIdleWindow(int32_t milliseconds) { idleWindowMs = milliseconds; }

    int32_t slotIndex(int32_t group, int32_t position) const { return group * maxConnections + position; }
    void slotPosition(int32_t index, int32_t* group, int32_t* position) const;

    // The record at `index`, or null for an out-of-range index or a free position.
    DbConnection* connectionAt(int32_t index) const;
    DbSlot* slotAt(int32_t index) const;
    const char* applicationNameText() const { return applicationName; }

    uint8_t initialised = 0;
    int32_t groupCount = 0;
    int32_t maxConnections = 0;
    int32_t totalConnections = 0;
    std::atomic<DbConnection*>* connections = nullptr;  // totalConnections entries
    std::atomic<DbSlot*>** slots = nullptr;  // groupCount tables of maxConnections entries
    DbGroupInfo** groupInfo = nullptr;       // groupCount records
    platform::RecursiveLock poolLock;
    char* applicationName = nullptr;
    char* connectStatement = nullptr;
    std::atomic<bool> standardStringLiterals{true};
    Dictionary* probeConnections = nullptr;  // DSN -> probe connection pair; guarded by probeLock_
    int32_t loginTimeout = 15;   // seconds
    int32_t replyTimeout = 0;    // seconds, 0 for none
    int32_t idleWindowMs = 500;

private:
    bool groupValid(int32_t group) const { return group >= 0 && group < groupCount; }
    bool anyEnabled(int32_t group) const;
    // lockFreeSlot() passing over every connection to `avoidDsn` (ignoring
    // case; null: none passed over).
    int32_t lockFreeSlotAvoiding(int32_t group, int mode, const char* avoidDsn);
    // True when `group` has an enabled connection to another data source than
    // `avoidDsn` that is not in back-off, free or busy.
    bool healthyElsewhere(int32_t group, const char* avoidDsn) const;
    int32_t waitForFreeSlot(int32_t group, int32_t waitMs, const char* avoidDsn = nullptr);
    // The earliest moment (NowMs clock) a free connection of `group` comes
    // out of its back-off, or 0 when none is held back.
    int64_t nextBackoffEnd(int32_t group) const;
    void connect(DbConnection* c, int32_t queryTimeout);
    // acquire() with the text length as ODBC takes it: bytes, or SQL_NTS.
    int32_t acquireText(int32_t index, int32_t group, int32_t waitMs, const char* sqlText, SQLINTEGER sqlLength,
                        int32_t queryTimeout);
    // False when the connection's session is known to be gone.
    bool sessionAlive(DbConnection* c);
    // Runs the text (sqlLength as for acquireText) on the connection; true
    // when it failed in a way that proves the text never reached the server,
    // so it may be sent again.
    bool executeText(DbConnection* c, const char* sqlText, SQLINTEGER sqlLength, int32_t queryTimeout);

    DbSlot* retiredSlots_ = nullptr;  // removed slots, freed by destroy()
    // Serialises probes, which run without the pool lock (a connect may take
    // up to the login timeout).
    std::mutex probeLock_;
};

}  // namespace scrivane
