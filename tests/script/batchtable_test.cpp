#include "scrivane/script/batchtable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace scrivane {
namespace script {
namespace {

struct Expected {
    BatchRecord record;
    uint32_t check;
    StoredBatch* stored;
};

// Spans as loads give them: mostly small gaps, a load starting over at a low
// offset, far jumps, spans of every varint width, stored texts and flags.
std::vector<Expected> MakeBatches(size_t count, std::vector<StoredBatch>& texts) {
    std::mt19937_64 random(7);
    std::vector<Expected> batches;
    texts.resize(count);
    uint64_t end = 0;
    for (size_t i = 0; i < count; ++i) {
        Expected e{};
        const int kind = static_cast<int>(random() % 10);
        if (kind == 0) {
            e.record.offset = random() % 64;  // a new load's first batch
        } else if (kind == 1) {
            e.record.offset = end + (random() >> 24);  // far on, past 32 bits
        } else {
            e.record.offset = end + random() % 8;
        }
        const int width = static_cast<int>(random() % 5);
        e.record.length = static_cast<uint32_t>(random() % (uint64_t{1} << (7 * width + 2)));
        if (e.record.length > (1u << 30)) e.record.length = 1u << 30;
        e.record.flags = static_cast<uint32_t>(random() % 3 == 0 ? BatchRecord::kTranslate : 0) |
                         static_cast<uint32_t>(random() % 5 == 0 ? BatchRecord::kHasNote : 0);
        e.check = static_cast<uint32_t>(random());
        if (random() % 7 == 0) {
            e.stored = &texts[i];
            e.record.flags |= BatchRecord::kStored;
        }
        end = e.record.offset + e.record.length;
        batches.push_back(e);
    }
    return batches;
}

// Adds the batches as the loader does: kStored comes from `stored`.
void Fill(BatchTable& table, const std::vector<Expected>& batches) {
    for (const Expected& e : batches) {
        BatchRecord record = e.record;
        record.flags &= ~BatchRecord::kStored;
        ASSERT_TRUE(table.add(record, e.check, e.stored));
    }
}

void ExpectBatch(const BatchTable& table, int32_t number, const Expected& e) {
    const BatchRecord got = table.at(number);
    ASSERT_EQ(got.offset, e.record.offset) << "batch " << number;
    ASSERT_EQ(got.length, e.record.length) << "batch " << number;
    ASSERT_EQ(got.flags, e.record.flags) << "batch " << number;
    ASSERT_EQ(table.stored(number), e.stored) << "batch " << number;
    if (e.stored == nullptr) {
        ASSERT_TRUE(table.checks(number, e.check)) << "batch " << number;
        ASSERT_FALSE(table.checks(number, e.check ^ 0x80000000u)) << "batch " << number;
        ASSERT_FALSE(table.checks(number, e.check ^ 0x20u)) << "batch " << number;
    }
}

TEST(BatchTable, GivesBackEveryBatchInAnyOrder) {
    std::vector<StoredBatch> texts;
    const std::vector<Expected> batches = MakeBatches(20000, texts);
    BatchTable table;
    ASSERT_NO_FATAL_FAILURE(Fill(table, batches));
    ASSERT_EQ(table.count(), 20000);
    for (int32_t n = 1; n <= table.count(); ++n) ExpectBatch(table, n, batches[n - 1]);
    std::mt19937 random(3);
    for (int i = 0; i < 5000; ++i) {
        const int32_t n = static_cast<int32_t>(random() % 20000) + 1;
        ExpectBatch(table, n, batches[n - 1]);
    }
    for (int32_t n = table.count(); n >= 1; n -= 97) ExpectBatch(table, n, batches[n - 1]);
}

TEST(BatchTable, StatusesAndRunTimeStoresKeepTheRest) {
    std::vector<StoredBatch> texts;
    std::vector<Expected> batches = MakeBatches(3000, texts);
    BatchTable table;
    ASSERT_NO_FATAL_FAILURE(Fill(table, batches));
    for (int32_t n = 1; n <= table.count(); ++n) EXPECT_EQ(table.status(n), 1);
    table.setStatus(5, 0);
    table.setStatus(6, -1);
    table.setStatus(7, 0);
    table.setStatus(7, 1);
    EXPECT_EQ(table.status(5), 0);
    EXPECT_EQ(table.status(6), -1);
    EXPECT_EQ(table.status(7), 1);

    // A run moves batches into the store out of order; the others, and the
    // statuses, stay.
    std::vector<StoredBatch> rewritten(3);
    for (int32_t n : {2999, 6, 1500}) {
        const size_t k = n == 2999 ? 0 : n == 6 ? 1 : 2;
        ASSERT_TRUE(table.store(n, &rewritten[k]));
        batches[n - 1].stored = &rewritten[k];
        batches[n - 1].record.flags |= BatchRecord::kStored;
    }
    EXPECT_EQ(table.status(6), -1);
    for (int32_t n = 1; n <= table.count(); ++n) ExpectBatch(table, n, batches[n - 1]);
    table.clearStatuses();
    for (int32_t n = 1; n <= table.count(); ++n) ASSERT_EQ(table.status(n), 1);
    // Storing again replaces the text.
    StoredBatch again{};
    ASSERT_TRUE(table.store(6, &again));
    EXPECT_EQ(table.stored(6), &again);
}

TEST(BatchTable, OneKilobyteBatchesCostAboutSixBytesEach) {
    BatchTable table;
    uint64_t offset = 0;
    std::mt19937 random(11);
    const int32_t count = 1000000;
    for (int32_t n = 0; n < count; ++n) {
        const uint32_t length = 800 + random() % 200;
        ASSERT_TRUE(table.add({offset, length, 0}, static_cast<uint32_t>(random()), nullptr));
        offset += length + 3;  // "go\n"
    }
    // Two bytes of entry and four of word a batch, the group headers, and
    // at most one page (1 MiB) not yet filled.
    EXPECT_LT(table.footprint(), static_cast<size_t>(count) * 61 / 10 + (size_t{1} << 20)) << table.footprint();
    EXPECT_EQ(table.at(count).offset, offset - 3 - table.at(count).length);
}

}  // namespace
}  // namespace script
}  // namespace scrivane
