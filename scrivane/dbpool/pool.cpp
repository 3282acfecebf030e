// The pool's tables: construction, registration, slot locking, removal,
// availability flags and teardown.
#include "scrivane/dbpool/pool.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "scrivane/dbpool/connstring.h"
#include "scrivane/dbpool/diagnostics.h"
#include "scrivane/dbpool/resultcolumn.h"
#include "scrivane/platform/clock.h"

namespace scrivane {

DbPoolError::DbPoolError(const char* message) {
    snprintf(message_, sizeof message_, "%s", message != nullptr ? message : "");
}

namespace {

void FreeConnectionRecord(DbConnection* c) {
    if (c->hdbc != SQL_NULL_HDBC) SQLFreeConnect(c->hdbc);
    if (c->henv != SQL_NULL_HENV) SQLFreeEnv(c->henv);
    DbPool::releaseColumns(c->columns);
    free(c->dsn);
    free(c->user);
    DbFreeSecretText(c->password);
    free(c->errorText);
    free(c->textCopy);
    delete c;
}

// A registered connection: texts copied, environment and connection handles
// allocated, not connected. Null on any failure (nothing left allocated).
DbConnection* NewConnectionRecord(const char* dsn, const char* user, const char* password) {
    DbConnection* c = new (std::nothrow) DbConnection;
    if (c == nullptr) return nullptr;
    c->dsn = strdup(dsn);
    bool ok = c->dsn != nullptr;
    if (ok && user != nullptr) ok = (c->user = strdup(user)) != nullptr;
    if (ok && password != nullptr) ok = (c->password = strdup(password)) != nullptr;
    if (ok) ok = OdbcSucceeded(SQLAllocEnv(&c->henv));
    if (!ok) c->henv = SQL_NULL_HENV;
    if (ok) {
        // Result deliberately not examined: an ODBC 2 environment still works.
        SQLSetEnvAttr(c->henv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        ok = OdbcSucceeded(SQLAllocConnect(c->henv, &c->hdbc));
        if (!ok) c->hdbc = SQL_NULL_HDBC;
    }
    if (!ok) {
        FreeConnectionRecord(c);
        return nullptr;
    }
    return c;
}

}  // namespace

DbPool::DbPool(int32_t maxConnections, int32_t maxGroups) : DbPool(maxConnections, maxGroups, nullptr) {}

DbPool::DbPool(int32_t maxConnectionsIn, int32_t maxGroups, const char* applicationNameIn) {
    initialised = 1;
    char error[256] = {0};
    if (maxConnectionsIn < 1 || maxGroups < 1) {
        snprintf(error, sizeof error, "Max Connections and Max Groups must be greater than 0");
    }
    if (error[0] == '\0' && applicationNameIn != nullptr) {
        applicationName = strdup(applicationNameIn);
        if (applicationName == nullptr) snprintf(error, sizeof error, "Out of memory allocating pool");
    }
    if (error[0] == '\0') {
        // A product above INT32_MAX could not be indexed.
        int64_t total = static_cast<int64_t>(maxConnectionsIn) * maxGroups;
        maxConnections = maxConnectionsIn;
        groupCount = maxGroups;
        if (total <= INT32_MAX) {
            totalConnections = static_cast<int32_t>(total);
            connections = new (std::nothrow) std::atomic<DbConnection*>[totalConnections]();
        }
        if (connections == nullptr) {
            totalConnections = 0;
            snprintf(error, sizeof error, "Out of memory allocating pool");
        }
    }
    if (error[0] == '\0') {
        slots = new (std::nothrow) std::atomic<DbSlot*>*[groupCount]();
        if (slots == nullptr) {
            snprintf(error, sizeof error, "out of memory allocating dbgroups");
        } else {
            for (int32_t g = 0; g < groupCount; ++g) {
                slots[g] = new (std::nothrow) std::atomic<DbSlot*>[maxConnections]();
                if (slots[g] == nullptr) snprintf(error, sizeof error, "Out of memory allocating dbgroup %d", g);
            }
        }
    }
    if (error[0] == '\0') {
        groupInfo = new (std::nothrow) DbGroupInfo*[groupCount]();
        if (groupInfo == nullptr) {
            snprintf(error, sizeof error, "out of memory allocating dbgroupinfo");
        } else {
            for (int32_t g = 0; g < groupCount; ++g) {
                groupInfo[g] = new (std::nothrow) DbGroupInfo;
                if (groupInfo[g] == nullptr) {
                    snprintf(error, sizeof error, "out of memory allocating dbgroupinfo %d", g);
                } else {
                    // One stored signal per connection: releases that come
                    // before anybody waits each still let a later waiter in.
                    groupInfo[g]->wakeEvent.setStoredLimit(maxConnections);
                }
            }
        }
    }
    if (error[0] != '\0') {
        destroy();
        throw DbPoolError(error);
    }
}

DbPool::~DbPool() { destroy(); }

void DbPool::destroy() {
    if (initialised == 0) return;
    {
        std::lock_guard<platform::RecursiveLock> guard(poolLock);
        if (connections != nullptr && slots != nullptr) {
            for (int32_t i = 0; i < totalConnections; ++i) removeConnection(i);
        }
        delete[] connections;
        connections = nullptr;
        if (slots != nullptr) {
            for (int32_t g = 0; g < groupCount; ++g) delete[] slots[g];
            delete[] slots;
            slots = nullptr;
        }
        if (groupInfo != nullptr) {
            for (int32_t g = 0; g < groupCount; ++g) delete groupInfo[g];
            delete[] groupInfo;
            groupInfo = nullptr;
        }
        while (retiredSlots_ != nullptr) {
            DbSlot* next = retiredSlots_->nextRetired;
            delete retiredSlots_;
            retiredSlots_ = next;
        }
        free(applicationName);
        applicationName = nullptr;
        Dictionary::destroy(probeConnections);
        probeConnections = nullptr;
        free(connectStatement);
        connectStatement = nullptr;
        totalConnections = 0;
        groupCount = 0;
        maxConnections = 0;
    }
    initialised = 0;
}

int DbPool::setConnectStatement(const char* text) {
    if (text != nullptr && connectStatement != nullptr && strcmp(text, connectStatement) == 0) return 0;
    free(connectStatement);
    connectStatement = nullptr;
    if (text == nullptr) return 0;
    connectStatement = strdup(text);
    return connectStatement != nullptr ? 0 : -1;
}

void DbPool::slotPosition(int32_t index, int32_t* group, int32_t* position) const {
    int32_t g = maxConnections > 0 ? index / maxConnections : 0;
    int32_t p = maxConnections > 0 ? index % maxConnections : 0;
    if (group != nullptr) *group = g;
    if (position != nullptr) *position = p;
}

DbConnection* DbPool::connectionAt(int32_t index) const {
    if (index < 0 || index >= totalConnections || connections == nullptr) return nullptr;
    return connections[index].load(std::memory_order_acquire);
}

DbSlot* DbPool::slotAt(int32_t index) const {
    if (index < 0 || index >= totalConnections || slots == nullptr) return nullptr;
    int32_t g, p;
    slotPosition(index, &g, &p);
    return slots[g][p].load(std::memory_order_acquire);
}

int DbPool::addConnections(const char* dsnList, const char* user, const char* password, int32_t group) {
    if (initialised == 0 || !groupValid(group) || dsnList == nullptr) return -1;
    char* copy = strdup(dsnList);
    if (copy == nullptr) return -1;
    int result = 0;
    int registered = 0;
    {
        std::lock_guard<platform::RecursiveLock> guard(poolLock);
        char* save = nullptr;
        for (char* dsn = strtok_r(copy, " \t", &save); dsn != nullptr; dsn = strtok_r(nullptr, " \t", &save)) {
            // The first free position: after a removal the position named by
            // liveCount may still be occupied, and a live connection is never
            // overwritten.
            int32_t position = 0;
            while (position < maxConnections && slots[group][position].load() != nullptr) ++position;
            if (position == maxConnections) {
                result = -1;
                break;
            }
            DbConnection* c = NewConnectionRecord(dsn, user, password);
            DbSlot* slot = c != nullptr ? new (std::nothrow) DbSlot : nullptr;
            if (slot == nullptr) {
                if (c != nullptr) FreeConnectionRecord(c);
                result = -1;
                break;
            }
            slot->busy = 1;
            int32_t index = slotIndex(group, position);
            // Published connection first, slot last: a scan that sees the
            // slot also sees its connection.
            connections[index].store(c, std::memory_order_release);
            slots[group][position].store(slot, std::memory_order_release);
            groupInfo[group]->liveCount.fetch_add(1);
            slot->busy = 0;
            groupInfo[group]->wakeEvent.set();
            ++registered;
        }
    }
    free(copy);
    // A list without a single DSN registers nothing: say so.
    if (result == 0 && registered == 0) result = -1;
    return result;
}

int32_t DbPool::lockFreeSlot(int32_t group, int mode) { return lockFreeSlotAvoiding(group, mode, nullptr); }

int32_t DbPool::lockFreeSlotAvoiding(int32_t group, int mode, const char* avoidDsn) {
    if (initialised == 0 || !groupValid(group)) return DbNoConnection;
    std::atomic<DbSlot*>* table = slots[group];
    const int32_t live = groupInfo[group]->liveCount.load();
    const int64_t now = platform::TickMilliseconds();
    // First pass: connections not in back-off after a failed connect. Those in
    // back-off are offered only when the group has no other enabled one, busy
    // or free: a checkout then waits for a healthy connection instead of
    // taking one whose server just refused.
    bool healthyExists = false;
    const uint32_t start = live > 0 ? groupInfo[group]->nextStart.fetch_add(1) % static_cast<uint32_t>(live) : 0;
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1 && healthyExists) break;
        // Every position is looked at once, from a start that moves on with
        // each checkout; holes left by removals are passed over.
        for (int32_t step = 0; step < maxConnections; ++step) {
            const int32_t position = static_cast<int32_t>((start + static_cast<uint32_t>(step)) %
                                                          static_cast<uint32_t>(maxConnections));
            DbSlot* slot = table[position].load(std::memory_order_acquire);
            if (slot == nullptr) continue;
            if (slot->enabled.load() != 1) continue;
            int32_t index = slotIndex(group, position);
            const DbConnection* seen = connections[index].load(std::memory_order_acquire);
            if (seen != nullptr && seen->hasDsn(avoidDsn)) continue;
            if (pass == 0) {
                if (seen != nullptr && seen->retryAfterMs.load() > now) continue;
                healthyExists = true;
            }
            if (slot->busy.load() != 0) continue;
            if (!slot->slotLock.tryLock()) continue;
            // Won: check again under the lock, the slot may have been retired
            // or taken between the look and the try.
            DbConnection* c = connections[index].load(std::memory_order_acquire);
            bool usable = table[position].load() == slot && slot->busy.load() == 0 && c != nullptr &&
                          (mode != 1 || c->connected.load() == 1);
            if (!usable) {
                slot->slotLock.unlock();
                continue;
            }
            slot->busy = 1;
            slot->holder = std::this_thread::get_id();
            return index;
        }
    }
    return DbNoConnection;
}

void DbPool::unlockSlot(int32_t index) {
    DbSlot* slot = slotAt(index);
    // Only the thread that checked the slot out may give it back; a slot
    // taken over by removeConnection is no longer at its index.
    if (slot == nullptr || slot->holder.load() != std::this_thread::get_id()) return;
    int32_t group;
    slotPosition(index, &group, nullptr);
    slot->holder = std::thread::id();
    slot->busy = 0;
    slot->slotLock.unlock();
    groupInfo[group]->wakeEvent.set();
}

void DbPool::removeConnection(int32_t index) {
    if (index < 0 || index >= totalConnections || connections == nullptr || slots == nullptr) return;
    std::lock_guard<platform::RecursiveLock> guard(poolLock);
    int32_t group, position;
    slotPosition(index, &group, &position);
    DbSlot* slot = slots[group][position].load();
    if (slot == nullptr) return;
    // A free slot is locked; one in use is taken over without waiting. Never
    // a blocking wait here: this thread holds the pool lock, and a user of the
    // slot may be about to ask for it (registering, probing), which would
    // deadlock. When this thread is the holder (a handle discarding its own
    // connection) the slot is released below.
    bool held = slot->holder.load() == std::this_thread::get_id();
    if (!held && slot->slotLock.tryLock()) {
        slot->busy = 1;
        held = true;
    }
    DbConnection* c = connections[index].load();
    slots[group][position].store(nullptr, std::memory_order_release);
    connections[index].store(nullptr, std::memory_order_release);
    groupInfo[group]->liveCount.fetch_sub(1);

    if (c != nullptr) {
        if (c->connected.load() == 1) {
            SQLTransact(c->henv, c->hdbc, SQL_ROLLBACK);
            if (c->hstmt != SQL_NULL_HSTMT) SQLFreeStmt(c->hstmt, SQL_DROP);
            c->hstmt = SQL_NULL_HSTMT;
            SQLDisconnect(c->hdbc);
            c->statementOpen = 0;
            c->connected = 0;
        }
        FreeConnectionRecord(c);
    }
    // The record stays allocated (busy, never handed out again) until
    // destroy(): a concurrent scan may still hold its address.
    slot->holder = std::thread::id();
    if (held) slot->slotLock.unlock();
    slot->nextRetired = retiredSlots_;
    retiredSlots_ = slot;
}

int DbPool::releaseColumns(Dictionary* columns) {
    if (columns == nullptr) return 0;
    columns->start(nullptr);
    void* value = nullptr;
    while (columns->next(&value) != nullptr) {
        ReleaseResultColumn(static_cast<ResultColumn*>(value));
        value = nullptr;
    }
    // The dictionary borrows the records; they are gone, so drop the table.
    Dictionary::destroy(columns);
    return 0;
}

void DbPool::setDataSourceAvailability(int enabled, const char* dsn, int takeLock, int force) {
    if (initialised == 0 || dsn == nullptr || connections == nullptr) return;
    if (takeLock == 1) poolLock.lock();
    for (int32_t i = 0; i < totalConnections; ++i) {
        DbConnection* c = connections[i].load();
        DbSlot* slot = slotAt(i);
        if (c == nullptr || slot == nullptr || !c->hasDsn(dsn)) continue;
        int value = enabled;
        if (enabled == 0 && force == 0 && c->connected.load() == 1) value = 1;
        slot->enabled = value;
    }
    if (takeLock == 1) poolLock.unlock();
}

bool DbPool::anyEnabled(int32_t group) const {
    std::atomic<DbSlot*>* table = slots[group];
    int32_t live = groupInfo[group]->liveCount.load();
    int32_t empty = 0;
    for (int32_t position = 0; position < maxConnections && position < live + empty; ++position) {
        DbSlot* slot = table[position].load(std::memory_order_acquire);
        if (slot == nullptr) {
            ++empty;
            continue;
        }
        if (slot->enabled.load() == 1) return true;
    }
    return false;
}

}  // namespace scrivane
