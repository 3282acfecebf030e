// The pool's tables: construction, registration, slot locking with holes,
// removal and availability. No connection is opened here.
#include "scrivane/dbpool/pool.h"

#include "scrivane/dbpool/resultcolumn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>

using namespace scrivane;

namespace {

// Returns the message of the DbPoolError the constructor throws, or an empty string when
// construction succeeds.
std::string ConstructionError(int32_t maxConnections, int32_t maxGroups) {
    try {
        DbPool pool(maxConnections, maxGroups);
    } catch (const DbPoolError& error) {
        return error.what();
    }
    return "";
}

TEST(DbPool, ConstructorRejectsNonPositiveCounts) {
    const char* expected = "Max Connections and Max Groups must be greater than 0";
    EXPECT_EQ(ConstructionError(0, 1), expected);
    EXPECT_EQ(ConstructionError(1, 0), expected);
    EXPECT_EQ(ConstructionError(-5, 3), expected);
    // Positive counts construct without throwing.
    EXPECT_EQ(ConstructionError(2, 3), "");
}

TEST(DbPool, IndexArithmetic) {
    // Four connections per group over three groups.
    DbPool pool(4, 3, "app");
    EXPECT_EQ(pool.totalConnections, 12);
    // A slot's index is group × per-group count + position: 2 × 4 + 1 = 9, and slotPosition maps 9
    // back to group 2, position 1.
    EXPECT_EQ(pool.slotIndex(2, 1), 9);
    int32_t group = -1, position = -1;
    pool.slotPosition(9, &group, &position);
    EXPECT_EQ(group, 2);
    EXPECT_EQ(position, 1);
    EXPECT_STREQ(pool.applicationNameText(), "app");
    pool.destroy();
    pool.destroy();  // idempotent
    EXPECT_EQ(pool.initialised, 0);
}

TEST(DbPool, AddConnectionsStopsAtAFullGroupAndKeepsEarlierOnes) {
    // Each of the two groups holds one connection, so the second DSN of the list does not fit in
    // group 0.
    DbPool pool(1, 2);
    EXPECT_EQ(pool.addConnections("first second", "u", "p", 0), -1);
    ASSERT_NE(pool.connectionAt(0), nullptr);
    EXPECT_STREQ(pool.connectionAt(0)->dsn, "first");
    EXPECT_EQ(pool.groupInfo[0]->liveCount.load(), 1);
    // The second DSN did not spill into group 1.
    EXPECT_EQ(pool.connectionAt(1), nullptr);
    EXPECT_EQ(pool.groupInfo[1]->liveCount.load(), 0);
}

TEST(DbPool, AddConnectionsRegistersEachDsnOfTheList) {
    DbPool pool(4, 1);
    // Doubled blanks give empty tokens, which are skipped.
    EXPECT_EQ(pool.addConnections("  a  b\tc ", nullptr, nullptr, 0), 0);
    EXPECT_EQ(pool.groupInfo[0]->liveCount.load(), 3);
    EXPECT_STREQ(pool.connectionAt(1)->dsn, "b");
    EXPECT_STREQ(pool.connectionAt(2)->dsn, "c");
    DbConnection* c = pool.connectionAt(0);
    // Null credentials are stored as null pointers.
    EXPECT_EQ(c->user, nullptr);
    EXPECT_EQ(c->password, nullptr);
    // A fresh registration: not connected, must be connected before use.
    EXPECT_EQ(c->failed, -1);
    EXPECT_EQ(c->broken, -1);
    EXPECT_EQ(c->connected.load(), 0);
    EXPECT_EQ(c->dbmsKind, DbmsKind::Unknown);
    // Environment and connection handles are allocated at registration, before any connect.
    EXPECT_TRUE(c->henv != SQL_NULL_HENV);
    EXPECT_TRUE(c->hdbc != SQL_NULL_HDBC);
    EXPECT_NE(pool.slotAt(0), nullptr);
    // A new slot starts enabled.
    EXPECT_EQ(pool.slotAt(0)->enabled.load(), 1);
}

TEST(DbPool, AddConnectionsRejectsBadArguments) {
    DbPool pool(2, 1);
    // With one group, both -1 and 1 are out-of-range group numbers.
    EXPECT_EQ(pool.addConnections("a", "u", "p", -1), -1);
    EXPECT_EQ(pool.addConnections("a", "u", "p", 1), -1);
    EXPECT_EQ(pool.addConnections(nullptr, "u", "p", 0), -1);
    // A list without any DSN registers nothing and says so.
    EXPECT_EQ(pool.addConnections("", "u", "p", 0), -1);
    EXPECT_EQ(pool.addConnections("   ", "u", "p", 0), -1);
    // None of the rejected calls registered anything.
    EXPECT_EQ(pool.groupInfo[0]->liveCount.load(), 0);
}

TEST(DbPool, SetConnectStatementKeepsAnEqualCopy) {
    DbPool pool(1, 1);
    EXPECT_EQ(pool.setConnectStatement("SET x = 1"), 0);
    const char* first = pool.connectStatement;
    EXPECT_EQ(pool.setConnectStatement("SET x = 1"), 0);
    // Setting the same text again keeps the stored copy, so the pointer is unchanged.
    EXPECT_EQ(pool.connectStatement, first);
    EXPECT_EQ(pool.setConnectStatement("set x = 1"), 0);  // case-sensitive
    EXPECT_STREQ(pool.connectStatement, "set x = 1");
    EXPECT_EQ(pool.setConnectStatement(nullptr), 0);
    // A null statement clears the stored one.
    EXPECT_EQ(pool.connectStatement, nullptr);
}

std::set<int32_t> LockAll(DbPool& pool, int32_t group) {
    std::set<int32_t> locked;
    // Locks with mode 0 until none is left; a repeated index would mean a slot was handed out
    // twice. Callers must unlock the returned set.
    for (int32_t index; (index = pool.lockFreeSlot(group, 0)) != DbNoConnection;) {
        EXPECT_TRUE(locked.insert(index).second) << "index " << index << " locked twice";
    }
    return locked;
}

void UnlockAll(DbPool& pool, const std::set<int32_t>& locked) {
    for (int32_t index : locked) pool.unlockSlot(index);
}

TEST(DbPool, RegistrationFillsHolesWithoutOverwritingLiveConnections) {
    DbPool pool(3, 2);
    ASSERT_EQ(pool.addConnections("a b c", "u", "p", 1), 0);
    // Removing position 0 leaves a hole while positions 1 and 2 stay live.
    pool.removeConnection(pool.slotIndex(1, 0));
    EXPECT_EQ(pool.groupInfo[1]->liveCount.load(), 2);
    // liveCount names position 2, which is occupied: the new one takes the hole.
    ASSERT_EQ(pool.addConnections("d", "u", "p", 1), 0);
    EXPECT_STREQ(pool.connectionAt(pool.slotIndex(1, 0))->dsn, "d");
    EXPECT_STREQ(pool.connectionAt(pool.slotIndex(1, 2))->dsn, "c");
    // All three positions of group 1 are taken again, so a fourth DSN is refused.
    EXPECT_EQ(pool.addConnections("e", "u", "p", 1), -1);  // full

    // With a hole before the live ones, the walk still reaches all of them.
    pool.removeConnection(pool.slotIndex(1, 0));
    pool.removeConnection(pool.slotIndex(1, 1));
    std::set<int32_t> locked = LockAll(pool, 1);
    EXPECT_EQ(locked, std::set<int32_t>({pool.slotIndex(1, 2)}));
    UnlockAll(pool, locked);
    // Group 0 was never filled, so nothing is locked there.
    EXPECT_EQ(LockAll(pool, 0), std::set<int32_t>());
}

TEST(DbPool, LockFreeSlotHandsEachConnectionOutOnce) {
    DbPool pool(3, 1);
    ASSERT_EQ(pool.addConnections("a b c", nullptr, nullptr, 0), 0);
    std::set<int32_t> locked = LockAll(pool, 0);
    EXPECT_EQ(locked, std::set<int32_t>({0, 1, 2}));
    pool.unlockSlot(1);
    // An unlocked slot is handed out again.
    EXPECT_EQ(pool.lockFreeSlot(0, 0), 1);
    // Mode 1 wants connected connections only; none is.
    pool.unlockSlot(1);
    EXPECT_EQ(pool.lockFreeSlot(0, 1), DbNoConnection);
    // The failed mode-1 walk leaves the slot it skipped unlocked.
    EXPECT_EQ(pool.slotAt(1)->busy.load(), 0);
    UnlockAll(pool, {0, 2});
}

TEST(DbPool, DisabledDataSourcesAreNotHandedOut) {
    DbPool pool(2, 1);
    ASSERT_EQ(pool.addConnections("Alpha beta", nullptr, nullptr, 0), 0);
    // With 0 the matching data source is disabled; the same call with 1 re-enables it below.
    pool.enableDataSource(0, "ALPHA");  // compared ignoring case
    EXPECT_EQ(pool.slotAt(0)->enabled.load(), 0);
    EXPECT_EQ(pool.slotAt(1)->enabled.load(), 1);
    EXPECT_EQ(LockAll(pool, 0), std::set<int32_t>({1}));
    pool.unlockSlot(1);
    // Without force a connection that is not connected is disabled all the same.
    pool.setDataSourceAvailability(0, "beta", 1, 0);
    EXPECT_EQ(pool.slotAt(1)->enabled.load(), 0);
    // Nothing enabled: acquire gives up at once instead of waiting.
    auto start = std::chrono::steady_clock::now();
    // The pool has no enabled slot, so the call returns DbNoConnection well before the 3000 wait
    // runs out.
    EXPECT_EQ(pool.acquire(DbCheckoutOnly, 0, 3000, nullptr, 0), DbNoConnection);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    pool.enableDataSource(1, "alpha");
    EXPECT_EQ(pool.slotAt(0)->enabled.load(), 1);
}

TEST(DbPool, ReleaseColumnsFreesEveryDescriptorAndItsBuffer) {
    // A null dictionary is accepted and returns 0.
    EXPECT_EQ(DbPool::releaseColumns(nullptr), 0);
    Dictionary* columns = Dictionary::create(DictCaseInsensitive);
    ASSERT_NE(columns, nullptr);
    for (const char* name : {"ID", "Name"}) {
        ResultColumn* column = NewResultColumn();
        ASSERT_NE(column, nullptr);
        column->buffer = static_cast<unsigned char*>(malloc(64));
        // With DictCopyKey the dictionary keeps its own copy of the key.
        ASSERT_EQ(columns->insert(name, column, DictCopyKey), 0);
    }
    // The sanitizer build's leak check is what proves the buffers were freed.
    EXPECT_EQ(DbPool::releaseColumns(columns), 0);
}

TEST(DbPool, AcquireRejectsInvalidArguments) {
    DbPool pool(2, 1);
    ASSERT_EQ(pool.addConnections("a", nullptr, nullptr, 0), 0);
    // Groups -1 and 1 are out of range for the pool's one group.
    EXPECT_EQ(pool.acquire(DbCheckoutOnly, -1, 0, nullptr, 0), DbNoConnection);
    EXPECT_EQ(pool.acquire(DbCheckoutOnly, 1, 0, nullptr, 0), DbNoConnection);
    // DbNoConnection, 2 and -7 are all refused as checkout modes, while DbCheckoutOnly is
    // accepted.
    EXPECT_EQ(pool.acquire(DbNoConnection, 0, 0, nullptr, 0), DbNoConnection);
    EXPECT_EQ(pool.acquire(2, 0, 0, nullptr, 0), DbNoConnection);
    EXPECT_EQ(pool.acquire(-7, 0, 0, nullptr, 0), DbNoConnection);
}

}  // namespace
