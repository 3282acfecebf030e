#pragma once
// BatchRecord and BatchTable: the 16 bytes a script keeps per batch, in
// chunks so that a table of millions of batches never moves or copies
// records as it grows, and a batch is found by its number at once.
//
// Invariants: count_ records live in the first (count_ + kChunk - 1) / kChunk
// chunks; chunks_ has room for chunkRoom_ pointers.
#include <cstddef>
#include <cstdint>

namespace scrivane {

namespace script {

struct BatchRecord {
    // Below kFlagShift: the offset in its load's file of the raw span the
    // batch was read from, or, with kStored, the address of its StoredBatch.
    uint64_t where;
    uint32_t length;  // bytes of the raw span (kStored: unused)
    uint32_t check;   // SpanCheck() of the raw span as loaded (kStored: unused)

    static constexpr int kFlagShift = 56;
    static constexpr uint64_t kAddressMask = (uint64_t{1} << kFlagShift) - 1;
    static constexpr uint64_t kStored = uint64_t{1} << 56;     // the text lives in the script's store
    static constexpr uint64_t kTranslate = uint64_t{1} << 57;  // the span holds CR LF pairs read as LF
    static constexpr uint64_t kHasNote = uint64_t{1} << 58;
    static constexpr int kStatusShift = 59;                    // two bits: 0 not run, 1 succeeded, 2 failed
    static constexpr uint64_t kStatusMask = uint64_t{3} << kStatusShift;

    uint64_t address() const { return where & kAddressMask; }
    // Status as the script API gives it: 1 not executed, 0 succeeded, -1 failed.
    int32_t status() const {
        const uint64_t bits = (where & kStatusMask) >> kStatusShift;
        return bits == 0 ? 1 : bits == 1 ? 0 : -1;
    }
    void setStatus(int32_t status) {
        const uint64_t bits = status == 1 ? 0 : status == 0 ? 1 : 2;
        where = (where & ~kStatusMask) | (bits << kStatusShift);
    }
};
static_assert(sizeof(BatchRecord) == 16, "a batch costs 16 bytes");

// A batch text the loader changed (or an execution rewrote): the header,
// then the NUL-terminated text in the same allocation.
struct StoredBatch {
    int64_t firstLine;  // line of its file the batch begins on

    char* text() { return reinterpret_cast<char*>(this + 1); }
    const char* text() const { return reinterpret_cast<const char*>(this + 1); }
};

class BatchTable {
public:
    BatchTable() = default;
    ~BatchTable();
    BatchTable(const BatchTable&) = delete;
    BatchTable& operator=(const BatchTable&) = delete;

    // A new zeroed record at the end, or null when memory runs out (nothing
    // is added then).
    BatchRecord* add();
    // Record `number`, 1-based; number must be in [1, count()].
    BatchRecord& at(int32_t number) const {
        const uint32_t index = static_cast<uint32_t>(number - 1);
        return chunks_[index >> kChunkShift][index & (kChunk - 1)];
    }
    int32_t count() const { return count_; }

private:
    static constexpr int kChunkShift = 12;
    static constexpr uint32_t kChunk = 1u << kChunkShift;  // records per chunk: 64 KiB

    BatchRecord** chunks_ = nullptr;
    size_t chunkRoom_ = 0;
    int32_t count_ = 0;
};

}  // namespace script

}  // namespace scrivane
