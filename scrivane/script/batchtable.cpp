/*
 * Keeps each batch in two parts: a 32-bit word in fixed-size chunks reached by index, and a varint
 * entry appended to a byte stream carved from growing pages. Every kGroup batches, add records
 * where the group's entries begin and the offset its gaps count from. at and seek start from that
 * group header and decode forward with step. The last decoded batch stays in the mutable cursor,
 * so forward walks resume where they stopped. Batches with stored texts are flagged in their word
 * and listed in stored_, sorted by number for binary search.
 */
#include "scrivane/script/batchtable.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace scrivane {

namespace script {

namespace {

// Cap of the doubling page size; later pages all take this size.
constexpr size_t kLargestPage = size_t{1} << 20;

// Base-128, low bits first: seven bits a byte, high bit set on every byte but the last, so 300
// gives 0xAC 0x02.
uint8_t* PutVarint(uint8_t* out, uint64_t value) {
    while (value >= 0x80) {
        *out++ = static_cast<uint8_t>(value | 0x80);
        value >>= 7;
    }
    *out++ = static_cast<uint8_t>(value);
    return out;
}

// Reads what PutVarint wrote and leaves `in` past its last byte: for 0xAC 0x02 it takes 44, sees
// the continuation bit, adds 2 << 7 and returns 300.
uint64_t GetVarint(const uint8_t*& in) {
    uint64_t value = *in & 0x7F;
    int shift = 7;
    while ((*in++ & 0x80) != 0) {
        value |= static_cast<uint64_t>(*in & 0x7F) << shift;
        shift += 7;
    }
    return value;
}

}  // namespace

struct BatchTable::Page {
    Page* next;
    size_t size;  // bytes of the allocation, header included

    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
};

// Frees every chunk slot up to chunkRoom_ (null ones included) and every page; the StoredBatch
// texts the list points at are not freed here.
BatchTable::~BatchTable() {
    for (size_t i = 0; i < chunkRoom_; ++i) std::free(chunks_[i]);
    std::free(chunks_);
    while (pages_ != nullptr) {
        Page* next = pages_->next;
        std::free(pages_);
        pages_ = next;
    }
    std::free(stored_);
}

// A group's entries must lie in one page because step only walks bytes. So room for a whole group
// of longest entries (256 × 15 = 3840 bytes) is secured at its first batch. When the current page
// has less, its tail is left unused and a new page of at least header plus that room is taken.
uint8_t* BatchTable::groupRoom() {
    const size_t need = kGroup * kLongestEntry;
    if (write_ != nullptr && static_cast<size_t>(writeLimit_ - write_) >= need) return write_;
    size_t size = nextPageSize_;
    if (size < sizeof(Page) + need) size = sizeof(Page) + need;
    Page* page = static_cast<Page*>(std::malloc(size));
    if (page == nullptr) return nullptr;
    page->next = pages_;
    page->size = size;
    pages_ = page;
    write_ = page->bytes();
    writeLimit_ = reinterpret_cast<uint8_t*>(page) + size;
    if (nextPageSize_ < kLargestPage) nextPageSize_ *= 2;
    return write_;
}

bool BatchTable::addStored(int32_t number, StoredBatch* stored) {
    if (storedCount_ == storedRoom_) {
        const size_t room = storedRoom_ != 0 ? storedRoom_ * 2 : 16;
        void* grown = std::realloc(stored_, room * sizeof *stored_);
        if (grown == nullptr) return false;
        stored_ = static_cast<StoredEntry*>(grown);
        storedRoom_ = room;
    }
    // Appended at load; a run's rewrite of an earlier batch goes in its place.
    size_t at = storedCount_;
    // Only a number below the last needs a search; upper_bound finds the first greater entry, so
    // with {3, 9} storing 5 lands at index 1 and 9 moves up.
    if (at > 0 && stored_[at - 1].number > number) {
        at = static_cast<size_t>(std::upper_bound(stored_, stored_ + storedCount_, number,
                                                  [](int32_t n, const StoredEntry& e) { return n < e.number; }) -
                                 stored_);
    }
    std::memmove(stored_ + at + 1, stored_ + at, (storedCount_ - at) * sizeof *stored_);
    stored_[at] = {number, stored};
    ++storedCount_;
    return true;
}

bool BatchTable::add(const BatchRecord& record, uint32_t check, StoredBatch* stored) {
    if (count_ == INT32_MAX) return false;
    const uint32_t index = static_cast<uint32_t>(count_);
    const size_t chunk = index >> kChunkShift;
    // A chunk is made when its first batch arrives, e.g. index 4096 starts chunk 1; a null slot
    // there means an earlier malloc failed, and it is retried.
    if ((index & (kChunk - 1)) == 0 && (chunk == chunkRoom_ || chunks_[chunk] == nullptr)) {
        if (chunk == chunkRoom_) {
            const size_t room = chunkRoom_ != 0 ? chunkRoom_ * 2 : 16;
            void* grown = std::realloc(chunks_, room * sizeof *chunks_);
            if (grown == nullptr) return false;
            chunks_ = static_cast<Chunk**>(grown);
            for (size_t i = chunkRoom_; i < room; ++i) chunks_[i] = nullptr;
            chunkRoom_ = room;
        }
        chunks_[chunk] = static_cast<Chunk*>(std::malloc(sizeof(Chunk)));
        if (chunks_[chunk] == nullptr) return false;
    }
    const bool groupStart = (index & (kGroup - 1)) == 0;
    uint8_t* entry = groupStart ? groupRoom() : write_;
    if (entry == nullptr) return false;
    // Every step that can fail runs before anything is written, so a false return leaves count_,
    // end_ and the stream as they were.
    if (stored != nullptr && !addStored(count_ + 1, stored)) return false;

    Chunk& into = *chunks_[chunk];
    if (groupStart) {
        const uint32_t group = (index & (kChunk - 1)) >> kGroupShift;
        into.groupBase[group] = end_;
        into.groupEntries[group] = entry;
    }
    const uint32_t flags = (record.flags & kFlagBits) | (stored != nullptr ? BatchRecord::kStored : 0);
    // Gap from the previous span's end; a negative gap or one of 15 or more is escaped. A 100-byte
    // span 2 bytes on gives head 100 << 4 | 2 = 1602, two varint bytes.
    const int64_t gap = static_cast<int64_t>(record.offset - end_);
    const uint64_t gapCode = gap >= 0 && gap < static_cast<int64_t>(kGapEscape) ? static_cast<uint64_t>(gap) : kGapEscape;
    write_ = PutVarint(entry, uint64_t{record.length} << kGapBits | gapCode);
    if (gapCode == kGapEscape) {
        // Zigzag keeps small negative gaps short: -3 becomes 5.
        write_ = PutVarint(write_, (static_cast<uint64_t>(gap) << 1) ^ static_cast<uint64_t>(gap >> 63));
    }
    end_ = record.offset + record.length;
    // Not run yet: status bits 0.
    into.words[index & (kChunk - 1)] = (stored != nullptr ? 0 : check & kCheckBits) | flags << kFlagShift;
    ++count_;
    return true;
}

// `end` is the previous span's end; a negative gap decodes to its two's complement, so the
// unsigned add still lands on the right offset.
void BatchTable::step(uint64_t end) const {
    const uint8_t* in = cursor_.next;
    const uint64_t head = GetVarint(in);
    uint64_t gap = head & kGapEscape;
    if (gap == kGapEscape) {
        const uint64_t zigzag = GetVarint(in);
        gap = (zigzag >> 1) ^ (0 - (zigzag & 1));
    }
    cursor_.record.offset = end + gap;
    cursor_.record.length = static_cast<uint32_t>(head >> kGapBits);
    cursor_.next = in;
    ++cursor_.number;
}

void BatchTable::seek(int32_t number) const {
    if (cursor_.number == number) return;
    const uint32_t index = static_cast<uint32_t>(number - 1);
    // Only a forward move inside the same group reuses the cursor; anything else restarts at the
    // group header.
    const bool sameGroup = cursor_.number != 0 && cursor_.number < number &&
                           (static_cast<uint32_t>(cursor_.number - 1) >> kGroupShift) == (index >> kGroupShift);
    if (!sameGroup) {
        const Chunk& chunk = *chunks_[index >> kChunkShift];
        const uint32_t group = (index & (kChunk - 1)) >> kGroupShift;
        // Resets to just before the group. For batch 600, index 599 lies in the group starting at
        // index 512, so the cursor stands at batch 512 with offset groupBase and length 0, and the
        // loop decodes 88 entries.
        cursor_.number = static_cast<int32_t>(index & ~(kGroup - 1));
        cursor_.next = chunk.groupEntries[group];
        cursor_.record = {};
        cursor_.record.offset = chunk.groupBase[group];
    }
    while (cursor_.number < number) step(cursor_.record.offset + cursor_.record.length);
}

BatchRecord BatchTable::at(int32_t number) const {
    seek(number);
    BatchRecord record = cursor_.record;
    // Flags come from the word: the stream holds none, and store() may have set kStored later.
    record.flags = word(number) >> kFlagShift & kFlagBits;
    return record;
}

BatchTable::StoredEntry* BatchTable::findStored(int32_t number) const {
    StoredEntry* const end = stored_ + storedCount_;
    StoredEntry* const found =
        std::lower_bound(stored_, end, number, [](const StoredEntry& e, int32_t n) { return e.number < n; });
    return found != end && found->number == number ? found : nullptr;
}

StoredBatch* BatchTable::stored(int32_t number) const {
    if ((word(number) & BatchRecord::kStored << kFlagShift) == 0) return nullptr;
    const StoredEntry* entry = findStored(number);
    return entry != nullptr ? entry->text : nullptr;
}

bool BatchTable::store(int32_t number, StoredBatch* stored) {
    if ((word(number) & BatchRecord::kStored << kFlagShift) != 0) {
        findStored(number)->text = stored;
        return true;
    }
    if (!addStored(number, stored)) return false;
    word(number) |= BatchRecord::kStored << kFlagShift;
    return true;
}

void BatchTable::clearStatuses() {
    for (int32_t number = 1; number <= count_; ++number) word(number) &= ~kStatusBits;
}

size_t BatchTable::footprint() const {
    size_t bytes = chunkRoom_ * sizeof *chunks_ + storedRoom_ * sizeof *stored_;
    // Chunks are made in order, so the first null slot ends the allocated ones.
    for (size_t i = 0; i < chunkRoom_ && chunks_[i] != nullptr; ++i) bytes += sizeof(Chunk);
    for (const Page* page = pages_; page != nullptr; page = page->next) bytes += page->size;
    return bytes;
}

}  // namespace script

}  // namespace scrivane
