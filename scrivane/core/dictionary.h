#pragma once
// Dictionary: a chained hash table from NUL-terminated text keys (or 32-bit
// integer keys) to untyped values, with per-entry ownership of key and value.
//
// Invariants: bucketCount is a power of two (1 in single-bucket mode, else
// 64..65536); every entry sits in bucket (hash & (bucketCount - 1)); a key
// occurs at most once; entryCount counts the entries; no resize happens while
// the iteration cursor is set. No locking: one thread at a time.
#include <cstddef>
#include <cstdint>

namespace scrivane {

// Creation flags.
enum : uint32_t {
    DictCaseInsensitive = 0x01,  // fold ASCII letters when hashing and comparing keys
    DictSingleBucket = 0x02,     // one bucket, insertion order, never resizes
    DictNoShrink = 0x04,         // never halve the bucket array
};

// Insert flags.
enum : uint32_t {
    DictCopyKey = 0x01,       // store and own a private copy of the key
    DictCopyValue = 0x02,     // value is a text: store and own a private copy
    DictKeepExisting = 0x10,  // a present key keeps its entry; the new pair is discarded
    DictOwnKey = 0x20,        // (without DictCopyKey) own the caller's key pointer
    DictOwnValue = 0x40,      // (without DictCopyValue) own the caller's value pointer
};

// Called on every owned value when it is dropped.
using ValueRelease = void (*)(void* value);

// One key of a table; owned by the table.
struct DictEntry {
    DictEntry* next;    // next entry in the same bucket (chain runs head to tail)
    const char* key;    // the key text, or the integer key itself in the integer variant
    void* value;        // may be null
    uint16_t hash;      // TextHash16 of the key (low 16 bits of an integer key)
    uint8_t ownsKey;    // 1: the key is free()d when dropped
    uint8_t ownsValue;  // 1: the value goes to the table's ValueRelease when dropped
};

struct Dictionary {
    // A new empty table, or null when memory runs out (nothing stays allocated).
    // `valueRelease` defaults to free(), also when given as null.
    static Dictionary* create(uint32_t flags, ValueRelease valueRelease);
    static Dictionary* create(uint32_t flags);
    // Releases every entry, the buckets and the table. A null table is ignored.
    static void destroy(Dictionary* table);

    // -1 when memory runs out (table unchanged; the caller's own key and value
    // are not freed), 0 when a new entry was added, 1 when the key was present.
    // A null key is refused with -1. With DictCopyValue a null value is stored
    // as null. Handing back the very pointer an entry already holds (a key from
    // next(), a value from find()) neither frees it nor makes the entry borrow it.
    int insert(const char* key, void* value, uint32_t insertFlags);
    // The value of the key, or null when absent (or stored as null).
    void* find(const char* key) const;
    // 0 when removed, -1 when absent.
    int remove(const char* key);

    // Integer-key variant: hash is the low 16 bits, keys are never owned, and
    // DictCopyKey, DictOwnKey and DictCaseInsensitive play no part. A table is
    // keyed either by texts or by integers, never by both.
    int insertInt(int32_t key, void* value, uint32_t insertFlags);
    void* findInt(int32_t key) const;
    int removeInt(int32_t key);
    void startInt(int32_t key);

    // Iteration: start(null) then next() until it yields null. Removing the
    // entry just returned, or the one under the cursor, is allowed.
    void start(const char* key);
    // Key of the entry under the cursor (the integer key cast to a pointer in
    // the integer variant), its value through `valueOut` when given; null at the end.
    const char* next(void** valueOut);
    // Integer variant of next: false at the end, else the key through `keyOut`
    // and the value through `valueOut` (each when given). Needed because the
    // integer key 0 comes out of next() as a null pointer, which reads as the end.
    bool nextInt(int32_t* keyOut, void** valueOut);

    // Releases every entry without shrinking; bucketCount stays; cursor reset.
    void clear();

    ValueRelease valueRelease;
    DictEntry** buckets;
    int32_t bucketCount;
    int32_t iterationBucket;
    DictEntry* iterationCursor;
    uint32_t flags;
    int32_t entryCount;
    int32_t shrinkAt;
    int32_t growAt;
};

// The 16-bit text hash of the table (also the script checksum's term).
// Unfolded, or with ASCII letters folded to upper case when `fold` is true.
uint16_t TextHash16(const char* text, bool fold);
// Unfolded, over `length` bytes (NUL bytes included): TextHash16(text, false)
// of a text whose length is already known.
uint16_t TextHash16Bytes(const void* bytes, size_t length);
// Always folded, over a whole text.
uint16_t TextHash16Folded(const char* text);
// Always folded, up to (not including) `stop` or the end of the text.
uint16_t TextHash16FoldedUntil(const char* text, char stop);
// Always folded, over `length` bytes (NUL bytes included).
uint16_t TextHash16FoldedBytes(const void* bytes, size_t length);

}  // namespace scrivane
