// Dictionary: chained hash table with per-entry ownership (see scrivane/core/dictionary.h).
//
// Resizing never recomputes a hash: a split tests one bit of the stored hash and
// a merge appends the upper chain to the lower one, both re-linking in place.
#include "scrivane/core/dictionary.h"

#include <cstdlib>
#include <cstring>

namespace scrivane {

namespace {

constexpr int32_t MinBuckets = 64;
constexpr int32_t MaxBuckets = 65536;

char FoldAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c; }

bool KeysEqual(const char* a, const char* b, bool fold) {
    if (!fold) return std::strcmp(a, b) == 0;
    for (;; ++a, ++b) {
        if (FoldAscii(*a) != FoldAscii(*b)) return false;
        if (*a == '\0') return true;
    }
}

// A private copy of `text` from malloc, or null when memory runs out.
char* CopyText(const char* text) {
    const size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    if (copy != nullptr) std::memcpy(copy, text, size);
    return copy;
}

const char* IntKey(int32_t key) { return reinterpret_cast<const char*>(static_cast<intptr_t>(key)); }

void ComputeThresholds(Dictionary& t) {
    if (t.flags & DictSingleBucket) {
        t.shrinkAt = 0;
        t.growAt = 0;
        return;
    }
    t.shrinkAt = ((t.flags & DictNoShrink) || t.bucketCount <= MinBuckets) ? 0 : t.bucketCount / 2;
    t.growAt = t.bucketCount >= MaxBuckets ? 0 : 2 * t.bucketCount;
}

int32_t BucketOf(const Dictionary& t, const DictEntry* e) { return e->hash & (t.bucketCount - 1); }

// The link (bucket head or a predecessor's `next`) that points at the entry of
// `key`, or, when the key is absent, the null link at the tail of its chain.
DictEntry** FindLink(const Dictionary& t, const char* key, uint16_t hash, bool intKey) {
    DictEntry** link = &t.buckets[hash & (t.bucketCount - 1)];
    const bool fold = (t.flags & DictCaseInsensitive) != 0;
    for (; *link != nullptr; link = &(*link)->next) {
        const DictEntry* e = *link;
        if (e->hash != hash) continue;
        if (intKey ? e->key == key : KeysEqual(e->key, key, fold)) break;
    }
    return link;
}

void ReleaseEntry(const Dictionary& t, DictEntry* e) {
    if (e->ownsKey) std::free(const_cast<char*>(e->key));
    if (e->ownsValue && e->value != nullptr) t.valueRelease(e->value);
    std::free(e);
}

// Moves the cursor to the entry after it in iteration order, or to null.
void AdvanceCursor(Dictionary& t) {
    DictEntry* e = t.iterationCursor;
    if (e->next != nullptr) {
        t.iterationCursor = e->next;
        return;
    }
    t.iterationCursor = nullptr;
    for (int32_t b = t.iterationBucket; b < t.bucketCount; ++b) {
        if (t.buckets[b] != nullptr) {
            t.iterationCursor = t.buckets[b];
            t.iterationBucket = b + 1;
            return;
        }
    }
    t.iterationBucket = t.bucketCount;
}

// Cursor on the head of the first non-empty bucket, or null for an empty table.
void StartAtFirstBucket(Dictionary& t) {
    t.iterationCursor = nullptr;
    t.iterationBucket = 0;
    for (int32_t b = 0; b < t.bucketCount; ++b) {
        if (t.buckets[b] != nullptr) {
            t.iterationCursor = t.buckets[b];
            t.iterationBucket = b + 1;
            return;
        }
    }
    t.iterationBucket = t.bucketCount;
}

// Doubles the bucket array. Each chain i of the old count n splits in one pass:
// entries with (hash & n) go to bucket i + n, each pushed at the front of its
// target, so both halves end up in the reverse of their old order. A failed
// allocation leaves the table as it was.
void Grow(Dictionary& t) {
    if (t.iterationCursor != nullptr || t.bucketCount >= MaxBuckets) return;
    const int32_t n = t.bucketCount;
    auto* buckets = static_cast<DictEntry**>(std::realloc(t.buckets, sizeof(DictEntry*) * 2 * n));
    if (buckets == nullptr) return;
    t.buckets = buckets;
    for (int32_t i = n; i < 2 * n; ++i) buckets[i] = nullptr;
    for (int32_t i = 0; i < n; ++i) {
        DictEntry* e = buckets[i];
        buckets[i] = nullptr;
        while (e != nullptr) {
            DictEntry* following = e->next;
            const int32_t target = (e->hash & n) ? i + n : i;
            e->next = buckets[target];
            buckets[target] = e;
            e = following;
        }
    }
    t.bucketCount = 2 * n;
    ComputeThresholds(t);
}

// Halves the bucket array: chain i + h is appended at the tail of chain i. If
// the smaller allocation fails the table keeps using the larger array.
void Shrink(Dictionary& t) {
    if (t.iterationCursor != nullptr || t.bucketCount <= MinBuckets) return;
    const int32_t h = t.bucketCount / 2;
    for (int32_t i = 0; i < h; ++i) {
        DictEntry** tail = &t.buckets[i];
        while (*tail != nullptr) tail = &(*tail)->next;
        *tail = t.buckets[i + h];
        t.buckets[i + h] = nullptr;
    }
    auto* buckets = static_cast<DictEntry**>(std::realloc(t.buckets, sizeof(DictEntry*) * h));
    if (buckets != nullptr) t.buckets = buckets;
    t.bucketCount = h;
    ComputeThresholds(t);
}

// Stores a new pointer over an owned one. Handing back the very pointer the entry
// already holds neither frees it nor gives up ownership: releasing it first would
// leave the entry pointing at freed memory.
void ReplaceKey(DictEntry* e, const char* key, bool owned) {
    if (key == e->key) {
        e->ownsKey = static_cast<uint8_t>(e->ownsKey || owned);
        return;
    }
    if (e->ownsKey) std::free(const_cast<char*>(e->key));
    e->key = key;
    e->ownsKey = owned;
}

void ReplaceValue(const Dictionary& t, DictEntry* e, void* value, bool owned) {
    if (value == e->value) {
        e->ownsValue = static_cast<uint8_t>(e->ownsValue || owned);
        return;
    }
    if (e->ownsValue && e->value != nullptr) t.valueRelease(e->value);
    e->value = value;
    e->ownsValue = owned;
}

int InsertEntry(Dictionary& t, const char* key, uint16_t hash, bool intKey, void* value,
                uint32_t insertFlags) {
    if (intKey) insertFlags &= ~static_cast<uint32_t>(DictCopyKey | DictOwnKey);
    const bool copyKey = (insertFlags & DictCopyKey) != 0;
    const bool copyValue = (insertFlags & DictCopyValue) != 0 && value != nullptr;
    const bool ownKey = !copyKey && (insertFlags & DictOwnKey);
    const bool ownValue = !(insertFlags & DictCopyValue) && (insertFlags & DictOwnValue);

    DictEntry** link = FindLink(t, key, hash, intKey);
    DictEntry* present = *link;
    if (present != nullptr && (insertFlags & DictKeepExisting)) {
        // The new pair is discarded; what the caller handed over is released,
        // unless it is what the present entry itself holds.
        if (ownKey && key != present->key) std::free(const_cast<char*>(key));
        if (ownValue && value != nullptr && value != present->value) t.valueRelease(value);
        return 1;
    }

    char* keyCopy = nullptr;
    if (copyKey && (keyCopy = CopyText(key)) == nullptr) return -1;
    char* valueCopy = nullptr;
    if (copyValue && (valueCopy = CopyText(static_cast<const char*>(value))) == nullptr) {
        std::free(keyCopy);
        return -1;
    }
    const char* newKey = copyKey ? keyCopy : key;
    void* newValue = copyValue ? valueCopy : value;
    const bool ownsNewKey = copyKey || ownKey;
    const bool ownsNewValue = copyValue || ownValue;

    if (present != nullptr) {
        ReplaceValue(t, present, newValue, ownsNewValue);
        ReplaceKey(present, newKey, ownsNewKey);
        return 1;
    }

    auto* e = static_cast<DictEntry*>(std::malloc(sizeof(DictEntry)));
    if (e == nullptr) {
        std::free(keyCopy);
        std::free(valueCopy);
        return -1;
    }
    e->key = newKey;
    e->value = newValue;
    e->hash = hash;
    e->ownsKey = ownsNewKey;
    e->ownsValue = ownsNewValue;
    if (t.bucketCount == 1) {
        // `link` is the chain's null tail: appending keeps insertion order.
        e->next = nullptr;
        *link = e;
    } else {
        DictEntry** head = &t.buckets[hash & (t.bucketCount - 1)];
        e->next = *head;
        *head = e;
    }
    ++t.entryCount;
    if (t.growAt != 0 && t.entryCount >= t.growAt) Grow(t);
    return 0;
}

int RemoveEntry(Dictionary& t, const char* key, uint16_t hash, bool intKey) {
    DictEntry** link = FindLink(t, key, hash, intKey);
    DictEntry* e = *link;
    if (e == nullptr) return -1;
    if (e == t.iterationCursor) AdvanceCursor(t);
    *link = e->next;
    ReleaseEntry(t, e);
    --t.entryCount;
    if (t.shrinkAt != 0 && t.entryCount <= t.shrinkAt) Shrink(t);
    return 0;
}

void StartAt(Dictionary& t, const char* key, uint16_t hash, bool intKey) {
    DictEntry* e = *FindLink(t, key, hash, intKey);
    if (e == nullptr) {
        StartAtFirstBucket(t);
        return;
    }
    t.iterationCursor = e;
    t.iterationBucket = BucketOf(t, e) + 1;
}

uint16_t KeyHash(const Dictionary& t, const char* key) {
    return TextHash16(key, (t.flags & DictCaseInsensitive) != 0);
}

uint16_t IntHash(int32_t key) { return static_cast<uint16_t>(static_cast<uint32_t>(key) & 0xFFFF); }

}  // namespace

Dictionary* Dictionary::create(uint32_t flags, ValueRelease valueRelease) {
    auto* t = static_cast<Dictionary*>(std::malloc(sizeof(Dictionary)));
    if (t == nullptr) return nullptr;
    t->flags = flags;
    t->bucketCount = (flags & DictSingleBucket) ? 1 : MinBuckets;
    t->buckets = static_cast<DictEntry**>(std::calloc(static_cast<size_t>(t->bucketCount), sizeof(DictEntry*)));
    if (t->buckets == nullptr) {
        std::free(t);
        return nullptr;
    }
    t->valueRelease = valueRelease != nullptr ? valueRelease : std::free;
    t->iterationBucket = 0;
    t->iterationCursor = nullptr;
    t->entryCount = 0;
    ComputeThresholds(*t);
    return t;
}

Dictionary* Dictionary::create(uint32_t flags) { return create(flags, std::free); }

void Dictionary::destroy(Dictionary* table) {
    if (table == nullptr) return;
    table->clear();
    std::free(table->buckets);
    std::free(table);
}

int Dictionary::insert(const char* key, void* value, uint32_t insertFlags) {
    if (key == nullptr) return -1;
    return InsertEntry(*this, key, KeyHash(*this, key), false, value, insertFlags);
}

void* Dictionary::find(const char* key) const {
    if (key == nullptr) return nullptr;
    const DictEntry* e = *FindLink(*this, key, KeyHash(*this, key), false);
    return e != nullptr ? e->value : nullptr;
}

int Dictionary::remove(const char* key) {
    if (key == nullptr) return -1;
    return RemoveEntry(*this, key, KeyHash(*this, key), false);
}

int Dictionary::insertInt(int32_t key, void* value, uint32_t insertFlags) {
    return InsertEntry(*this, IntKey(key), IntHash(key), true, value, insertFlags);
}

void* Dictionary::findInt(int32_t key) const {
    const DictEntry* e = *FindLink(*this, IntKey(key), IntHash(key), true);
    return e != nullptr ? e->value : nullptr;
}

int Dictionary::removeInt(int32_t key) { return RemoveEntry(*this, IntKey(key), IntHash(key), true); }

void Dictionary::start(const char* key) {
    if (key == nullptr) {
        StartAtFirstBucket(*this);
        return;
    }
    StartAt(*this, key, KeyHash(*this, key), false);
}

void Dictionary::startInt(int32_t key) { StartAt(*this, IntKey(key), IntHash(key), true); }

const char* Dictionary::next(void** valueOut) {
    DictEntry* e = iterationCursor;
    if (e == nullptr) return nullptr;
    AdvanceCursor(*this);
    if (valueOut != nullptr) *valueOut = e->value;
    return e->key;
}

bool Dictionary::nextInt(int32_t* keyOut, void** valueOut) {
    const DictEntry* e = iterationCursor;
    if (e == nullptr) return false;
    AdvanceCursor(*this);
    if (keyOut != nullptr) *keyOut = static_cast<int32_t>(reinterpret_cast<intptr_t>(e->key));
    if (valueOut != nullptr) *valueOut = e->value;
    return true;
}

void Dictionary::clear() {
    for (int32_t b = 0; b < bucketCount; ++b) {
        DictEntry* e = buckets[b];
        buckets[b] = nullptr;
        while (e != nullptr) {
            DictEntry* following = e->next;
            ReleaseEntry(*this, e);
            e = following;
        }
    }
    entryCount = 0;
    iterationCursor = nullptr;
    iterationBucket = 0;
}

}  // namespace scrivane
