#pragma once
// BatchTable: what a script keeps per batch, about six bytes of it, so that
// a script of millions of small batches costs a few MiB however large its
// file is.
//
// Per batch there is a 32-bit word (the upper 27 bits of the span's check,
// three flags, the run status), found by number at once, and an entry in a
// byte stream: a varint of the span's length shifted left past a four-bit
// gap from the end of the batch before (15: a zigzag varint of the gap
// follows, as for a load's first batch). A "go" line between one-row batches
// of under 1 KB makes that two bytes. Every 256 batches a group header holds
// the offset the group's gaps count from and where its entries begin, so a
// batch is decoded from at most 255 others; a cursor makes walking forward
// one decode a batch.
//
// Texts the loader changed, and texts a run rewrote, live in the script's
// store; their batches carry kStored and are found in a short list by
// number. Their spans still count in the offsets.
//
// Invariants: count_ batches live in the first (count_ + kChunk - 1) /
// kChunk chunks; a group's entries lie in one page; stored_ ascends by
// number; the cursor, when valid, is batch cursor_.number decoded, with
// cursor_.next where the following entry of its group begins.
#include <cstddef>
#include <cstdint>

namespace scrivane {

namespace script {

// A batch text the loader changed (or an execution rewrote): the header,
// then the NUL-terminated text in the same allocation.
struct StoredBatch {
    int64_t firstLine;  // line of its file the batch begins on

    char* text() { return reinterpret_cast<char*>(this + 1); }
    const char* text() const { return reinterpret_cast<const char*>(this + 1); }
};

// One batch as the table gives it back.
struct BatchRecord {
    static constexpr uint32_t kStored = 1;     // the text lives in the script's store
    static constexpr uint32_t kTranslate = 2;  // the span holds CR LF pairs read as LF
    static constexpr uint32_t kHasNote = 4;

    uint64_t offset = 0;  // of the raw span in its load's file
    uint32_t length = 0;  // bytes of the raw span
    uint32_t flags = 0;
};

class BatchTable {
public:
    BatchTable() = default;
    ~BatchTable();
    BatchTable(const BatchTable&) = delete;
    BatchTable& operator=(const BatchTable&) = delete;

    // Appends a batch, not run, with the check of its span (unused when
    // `stored` is given; then kStored is set). False when memory runs out;
    // nothing is added then.
    bool add(const BatchRecord& record, uint32_t check, StoredBatch* stored);
    // Batch `number`, 1-based, in [1, count()].
    BatchRecord at(int32_t number) const;
    // Whether `check` is the one batch `number` was added with (its upper
    // 27 bits).
    bool checks(int32_t number, uint32_t check) const { return ((word(number) ^ check) & kCheckBits) == 0; }
    // The stored text of batch `number`; null unless it has kStored.
    StoredBatch* stored(int32_t number) const;
    // Moves batch `number` into the store (a run rewrote it). False when
    // memory runs out; the batch is unchanged then.
    bool store(int32_t number, StoredBatch* stored);

    // Status as the script API gives it: 1 not executed, 0 succeeded, -1 failed.
    int32_t status(int32_t number) const {
        const uint32_t bits = word(number) & kStatusBits;
        return bits == 0 ? 1 : bits == 1 ? 0 : -1;
    }
    void setStatus(int32_t number, int32_t status) {
        uint32_t& w = word(number);
        w = (w & ~kStatusBits) | (status == 1 ? 0u : status == 0 ? 1u : 2u);
    }
    void clearStatuses();

    int32_t count() const { return count_; }
    // Bytes the table holds, for measurements.
    size_t footprint() const;

private:
    static constexpr int kChunkShift = 12;
    static constexpr uint32_t kChunk = 1u << kChunkShift;  // batches a chunk
    static constexpr int kGroupShift = 8;
    static constexpr uint32_t kGroup = 1u << kGroupShift;  // batches a group header
    static constexpr uint32_t kGroupsPerChunk = kChunk / kGroup;
    // The word: status in bits 0-1, flags in bits 2-4, check above.
    static constexpr uint32_t kStatusBits = 3;
    static constexpr int kFlagShift = 2;
    static constexpr uint32_t kFlagBits = 7;  // after the shift
    static constexpr uint32_t kCheckBits = ~uint32_t{31};
    // The entry's head: the length above a gap code of kGapBits bits.
    static constexpr int kGapBits = 4;
    static constexpr uint64_t kGapEscape = (uint64_t{1} << kGapBits) - 1;  // a zigzag varint of the gap follows
    // The head (a length of up to 30 bits and the code: 5 bytes) and an
    // escaped 64-bit gap (10 bytes).
    static constexpr size_t kLongestEntry = 15;

    struct Chunk {
        uint32_t words[kChunk];
        uint64_t groupBase[kGroupsPerChunk];  // end of the span before the group's first
        const uint8_t* groupEntries[kGroupsPerChunk];
    };
    struct Page;
    struct StoredEntry {
        int32_t number;
        StoredBatch* text;
    };
    struct Cursor {
        int32_t number = 0;  // 0: nothing decoded
        BatchRecord record;             // flags not set
        const uint8_t* next = nullptr;  // where the following entry begins
    };

    uint32_t& word(int32_t number) const {
        const uint32_t index = static_cast<uint32_t>(number - 1);
        return chunks_[index >> kChunkShift]->words[index & (kChunk - 1)];
    }
    // Room for a group of entries: the page in use, or a new one.
    uint8_t* groupRoom();
    // Decodes the entry at cursor_.next as batch cursor_.number + 1.
    void step(uint64_t end) const;
    // Points the cursor at batch `number`.
    void seek(int32_t number) const;
    bool addStored(int32_t number, StoredBatch* stored);
    StoredEntry* findStored(int32_t number) const;

    Chunk** chunks_ = nullptr;
    size_t chunkRoom_ = 0;
    int32_t count_ = 0;
    Page* pages_ = nullptr;  // newest first
    uint8_t* write_ = nullptr;
    uint8_t* writeLimit_ = nullptr;
    size_t nextPageSize_ = 4096;
    uint64_t end_ = 0;  // end of the last batch's span
    StoredEntry* stored_ = nullptr;
    size_t storedCount_ = 0;
    size_t storedRoom_ = 0;
    mutable Cursor cursor_;
};

}  // namespace script

}  // namespace scrivane
