#include "scrivane/core/dictionary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace scrivane;

namespace {

// Owns a table for the length of a test.
struct Table {
    explicit Table(uint32_t flags, ValueRelease release = nullptr)
        : t(release ? Dictionary::create(flags, release) : Dictionary::create(flags)) {}
    ~Table() { Dictionary::destroy(t); }
    Dictionary* operator->() const { return t; }
    Dictionary* t;
};

// Values are counted heap blocks so ownership mistakes show as wrong counts.
int gLiveValues = 0;
int gReleased = 0;
void* NewValue(int tag) {
    ++gLiveValues;
    int* v = static_cast<int*>(std::malloc(sizeof(int)));
    *v = tag;
    return v;
}
void CountingRelease(void* value) {
    ASSERT_NE(value, nullptr);
    --gLiveValues;
    ++gReleased;
    std::free(value);
}
void ResetCounts() {
    gLiveValues = 0;
    gReleased = 0;
}

char* HeapKey(const char* text) {
    char* copy = static_cast<char*>(std::malloc(std::strlen(text) + 1));
    std::strcpy(copy, text);
    return copy;
}

int32_t BucketOf(const Dictionary& t, const char* key) {
    return TextHash16(key, (t.flags & DictCaseInsensitive) != 0) & (t.bucketCount - 1);
}

// Every chain, head to tail, read straight from the buckets.
std::vector<std::vector<std::string>> Chains(const Dictionary& t) {
    std::vector<std::vector<std::string>> chains(static_cast<size_t>(t.bucketCount));
    for (int32_t b = 0; b < t.bucketCount; ++b)
        for (const DictEntry* e = t.buckets[b]; e != nullptr; e = e->next) chains[b].push_back(e->key);
    return chains;
}

// The structural invariants of a text-keyed table.
void ExpectInvariants(const Dictionary& t) {
    const int32_t n = t.bucketCount;
    ASSERT_TRUE(n > 0 && (n & (n - 1)) == 0) << n;
    if (t.flags & DictSingleBucket) {
        ASSERT_EQ(n, 1);
        ASSERT_EQ(t.growAt, 0);
        ASSERT_EQ(t.shrinkAt, 0);
    } else {
        ASSERT_GE(n, 64);
        ASSERT_LE(n, 65536);
        ASSERT_EQ(t.growAt, n >= 65536 ? 0 : 2 * n);
        ASSERT_EQ(t.shrinkAt, ((t.flags & DictNoShrink) || n <= 64) ? 0 : n / 2);
    }
    int32_t count = 0;
    const bool fold = (t.flags & DictCaseInsensitive) != 0;
    for (int32_t b = 0; b < n; ++b)
        for (const DictEntry* e = t.buckets[b]; e != nullptr; e = e->next) {
            ++count;
            ASSERT_EQ(e->hash, TextHash16(e->key, fold));
            ASSERT_EQ(e->hash & (n - 1), b);
        }
    ASSERT_EQ(count, t.entryCount);
}

std::vector<std::string> IterateAll(Dictionary* t) {
    std::vector<std::string> keys;
    t->start(nullptr);
    while (const char* key = t->next(nullptr)) keys.push_back(key);
    return keys;
}

std::string Key(int i) { return "key" + std::to_string(i); }

TEST(Dictionary, CaseInsensitiveTableTreatsCasesAsOneKey) {
    Table t(DictCaseInsensitive);
    EXPECT_EQ(t->insert("file", const_cast<char*>("a.sql"), DictCopyKey | DictCopyValue), 0);
    EXPECT_STREQ(static_cast<char*>(t->find("File")), "a.sql");
    EXPECT_EQ(t->insert("FILE", const_cast<char*>("b.sql"), DictCopyKey | DictCopyValue), 1);
    EXPECT_EQ(t->entryCount, 1);
    EXPECT_EQ(IterateAll(t.t), std::vector<std::string>{"FILE"});  // the later spelling is stored
    EXPECT_STREQ(static_cast<char*>(t->find("fIlE")), "b.sql");
    EXPECT_EQ(t->remove("file"), 0);
    EXPECT_EQ(t->entryCount, 0);

    Table exact(0);
    EXPECT_EQ(exact->insert("file", nullptr, DictCopyKey), 0);
    EXPECT_EQ(exact->insert("FILE", nullptr, DictCopyKey), 0);
    EXPECT_EQ(exact->entryCount, 2);
    EXPECT_EQ(exact->remove("File"), -1);
}

// What each insert flag combination does to ownership, seen through the count
// of values released and, under LeakSanitizer, through freed keys.
TEST(Dictionary, InsertFlagsDecideOwnership) {
    ResetCounts();
    {
        Table t(0, CountingRelease);
        // Own key and value (108 = 0x6C: 0x04 and 0x08 carry no meaning).
        EXPECT_EQ(t->insert(HeapKey("a"), NewValue(1), 108), 0);
        // Copy key, own value (73).
        EXPECT_EQ(t->insert("b", NewValue(2), 73), 0);
        // Copy key, borrow value (9): nothing of ours to release later.
        int borrowed = 3;
        EXPECT_EQ(t->insert("c", &borrowed, 9), 0);
        // Copy value, own key (38).
        EXPECT_EQ(t->insert(HeapKey("d"), const_cast<char*>("text"), 38), 0);
        ++gLiveValues;  // the table's own copy of "text", released through CountingRelease
        EXPECT_EQ(gReleased, 0);

        // Replacing an owned value releases the old one; the entry keeps its chain place.
        EXPECT_EQ(t->insert("a", NewValue(4), DictCopyKey | DictOwnValue), 1);
        EXPECT_EQ(gReleased, 1);
        EXPECT_EQ(*static_cast<int*>(t->find("a")), 4);

        // Keep existing: the present entry stays, the handed-over key and value are released.
        EXPECT_EQ(t->insert(HeapKey("a"), NewValue(5), DictKeepExisting | DictOwnKey | DictOwnValue), 1);
        EXPECT_EQ(gReleased, 2);
        EXPECT_EQ(*static_cast<int*>(t->find("a")), 4);
        // Keep existing without ownership flags touches nothing.
        int other = 6;
        EXPECT_EQ(t->insert("a", &other, DictKeepExisting), 1);
        EXPECT_EQ(*static_cast<int*>(t->find("a")), 4);

        // Replacing a borrowed value with a borrowed one releases nothing.
        EXPECT_EQ(t->insert("c", &other, 0), 1);
        EXPECT_EQ(gReleased, 2);
        EXPECT_EQ(t->find("c"), &other);

        EXPECT_EQ(t->remove("b"), 0);
        EXPECT_EQ(gReleased, 3);
        EXPECT_EQ(t->remove("b"), -1);
        EXPECT_EQ(gReleased, 3);
        // "d" holds a copied text: it is owned and goes through the release function too.
        EXPECT_EQ(t->remove("d"), 0);
        EXPECT_EQ(gReleased, 4);
    }
    EXPECT_EQ(gReleased, 5);  // destroy released the value of "a"
    EXPECT_EQ(gLiveValues, 0);
}

TEST(Dictionary, ClearReleasesEverythingAndKeepsBucketCount) {
    ResetCounts();
    Table t(0, CountingRelease);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(t->insert(Key(i).c_str(), NewValue(i), DictCopyKey | DictOwnValue), 0);
    ASSERT_EQ(t->bucketCount, 256);
    t->start(nullptr);
    ASSERT_NE(t->next(nullptr), nullptr);
    t->clear();
    EXPECT_EQ(gLiveValues, 0);
    EXPECT_EQ(t->entryCount, 0);
    EXPECT_EQ(t->bucketCount, 256);
    EXPECT_EQ(t->iterationCursor, nullptr);
    EXPECT_EQ(t->next(nullptr), nullptr);
    EXPECT_EQ(t->find(Key(1).c_str()), nullptr);
    EXPECT_EQ(t->insert("again", nullptr, DictCopyKey), 0);
    ExpectInvariants(*t.t);
}

TEST(Dictionary, FindCannotTellNullValueFromAbsentKey) {
    Table t(0);
    EXPECT_EQ(t->insert("present", nullptr, DictCopyKey | DictCopyValue | DictOwnValue), 0);
    EXPECT_EQ(t->find("present"), nullptr);
    EXPECT_EQ(t->find("absent"), nullptr);
    EXPECT_EQ(t->remove("present"), 0);  // the null value is neither copied nor released
}

TEST(Dictionary, NullKeyIsRefused) {
    Table t(0);
    EXPECT_EQ(t->insert(nullptr, nullptr, DictCopyKey), -1);
    EXPECT_EQ(t->find(nullptr), nullptr);
    EXPECT_EQ(t->remove(nullptr), -1);
    EXPECT_EQ(t->entryCount, 0);
    Dictionary::destroy(nullptr);
}

// Handing back the pointer an entry already owns (say, a key from next() or a
// value from find()) must neither free it nor leave the entry pointing at freed memory.
TEST(Dictionary, ReinsertingTheStoredPointersKeepsThemAlive) {
    ResetCounts();
    {
        Table t(0, CountingRelease);
        ASSERT_EQ(t->insert("k", NewValue(1), DictCopyKey | DictOwnValue), 0);
        t->start(nullptr);
        void* value = nullptr;
        const char* storedKey = t->next(&value);
        EXPECT_EQ(t->insert(storedKey, value, 0), 1);
        EXPECT_EQ(t->insert(storedKey, value, DictKeepExisting | DictOwnKey | DictOwnValue), 1);
        EXPECT_EQ(gReleased, 0);
        EXPECT_EQ(*static_cast<int*>(t->find("k")), 1);
        EXPECT_STREQ(IterateAll(t.t)[0].c_str(), "k");
    }
    EXPECT_EQ(gReleased, 1);
    EXPECT_EQ(gLiveValues, 0);
}

TEST(Dictionary, SingleBucketKeepsInsertionOrderAndNeverResizes) {
    Table t(DictSingleBucket | DictCaseInsensitive | 0x10);  // 0x10 is stored and has no effect
    std::vector<std::string> expected;
    for (int i = 999; i >= 0; --i) {
        expected.push_back(Key(i * 7 % 1000));
        ASSERT_EQ(t->insert(expected.back().c_str(), nullptr, DictCopyKey), 0);
    }
    EXPECT_EQ(t->bucketCount, 1);
    EXPECT_EQ(t->entryCount, 1000);
    EXPECT_EQ(IterateAll(t.t), expected);
    // A replaced key keeps its place; removals keep the others' order.
    EXPECT_EQ(t->insert(expected[0].c_str(), nullptr, DictCopyKey), 1);
    for (int i = 0; i < 1000; i += 2) ASSERT_EQ(t->remove(expected[i].c_str()), 0);
    std::vector<std::string> odd;
    for (int i = 1; i < 1000; i += 2) odd.push_back(expected[i]);
    EXPECT_EQ(t->bucketCount, 1);
    EXPECT_EQ(IterateAll(t.t), odd);
}

TEST(Dictionary, GrowsWhenEntriesReachTwiceTheBucketCount) {
    Table t(0);
    EXPECT_EQ(t->bucketCount, 64);
    EXPECT_EQ(t->growAt, 128);
    EXPECT_EQ(t->shrinkAt, 0);
    for (int i = 0; i < 127; ++i) ASSERT_EQ(t->insert(Key(i).c_str(), nullptr, DictCopyKey), 0);
    EXPECT_EQ(t->bucketCount, 64);
    ASSERT_EQ(t->insert(Key(127).c_str(), nullptr, DictCopyKey), 0);
    EXPECT_EQ(t->bucketCount, 128);
    EXPECT_EQ(t->growAt, 256);
    EXPECT_EQ(t->shrinkAt, 64);
    ExpectInvariants(*t.t);
    for (int i = 128; i < 256; ++i) ASSERT_EQ(t->insert(Key(i).c_str(), nullptr, DictCopyKey), 0);
    EXPECT_EQ(t->bucketCount, 256);
    ExpectInvariants(*t.t);
}

TEST(Dictionary, ShrinksWhenEntriesFallToHalfTheBucketCount) {
    Table t(0);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(t->insert(Key(i).c_str(), nullptr, DictCopyKey), 0);
    ASSERT_EQ(t->bucketCount, 128);
    for (int i = 0; i < 63; ++i) ASSERT_EQ(t->remove(Key(i).c_str()), 0);
    EXPECT_EQ(t->bucketCount, 128);  // 65 entries left
    ASSERT_EQ(t->remove(Key(63).c_str()), 0);
    EXPECT_EQ(t->bucketCount, 64);
    EXPECT_EQ(t->shrinkAt, 0);
    ExpectInvariants(*t.t);
    for (int i = 64; i < 128; ++i) ASSERT_EQ(t->remove(Key(i).c_str()), 0);
    EXPECT_EQ(t->bucketCount, 64);  // never below 64

    Table noShrink(DictNoShrink);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(noShrink->insert(Key(i).c_str(), nullptr, DictCopyKey), 0);
    ASSERT_EQ(noShrink->bucketCount, 512);
    EXPECT_EQ(noShrink->shrinkAt, 0);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(noShrink->remove(Key(i).c_str()), 0);
    EXPECT_EQ(noShrink->bucketCount, 512);
}

TEST(Dictionary, BucketCountStopsAt65536) {
    Table t(0);
    auto tagOf = [](int i) { return reinterpret_cast<void*>(static_cast<intptr_t>(i + 1)); };
    for (int i = 0; i < 140000; ++i) ASSERT_EQ(t->insert(Key(i).c_str(), tagOf(i), DictCopyKey), 0);
    EXPECT_EQ(t->bucketCount, 65536);
    EXPECT_EQ(t->growAt, 0);
    ExpectInvariants(*t.t);
    for (int i = 0; i < 140000; i += 7) ASSERT_EQ(t->find(Key(i).c_str()), tagOf(i)) << i;
    EXPECT_EQ(t->remove(Key(5).c_str()), 0);
    EXPECT_EQ(t->entryCount, 139999);
}

// A split pushes each entry at the front of its target chain, so both halves of
// an old chain come out reversed; a merge appends chain i + h behind chain i.
TEST(Dictionary, SplitReversesAndMergeAppendsChains) {
    Table t(0);
    for (int i = 0; i < 127; ++i) ASSERT_EQ(t->insert(Key(i).c_str(), nullptr, DictCopyKey), 0);
    std::vector<std::vector<std::string>> before = Chains(*t.t);
    const std::string last = Key(127);
    auto& lastChain = before[BucketOf(*t.t, last.c_str())];
    lastChain.insert(lastChain.begin(), last);  // a new key is pushed at its bucket's head
    ASSERT_EQ(t->insert(last.c_str(), nullptr, DictCopyKey), 0);
    ASSERT_EQ(t->bucketCount, 128);

    std::vector<std::vector<std::string>> expected(128);
    for (int i = 0; i < 64; ++i)
        for (auto it = before[i].rbegin(); it != before[i].rend(); ++it)
            expected[(TextHash16(it->c_str(), false) & 64) ? i + 64 : i].push_back(*it);
    const std::vector<std::vector<std::string>> grown = Chains(*t.t);
    EXPECT_EQ(grown, expected);

    ASSERT_EQ(t->remove(Key(0).c_str()), 0);
    std::vector<std::vector<std::string>> beforeMerge = Chains(*t.t);
    for (int i = 1; i < 64; ++i) ASSERT_EQ(t->remove(Key(i).c_str()), 0);
    ASSERT_EQ(t->bucketCount, 64);
    std::vector<std::vector<std::string>> merged(64);
    const std::set<std::string> removed = [] {
        std::set<std::string> s;
        for (int i = 1; i < 64; ++i) s.insert(Key(i));
        return s;
    }();
    for (int i = 0; i < 128; ++i)
        for (const std::string& k : beforeMerge[i])
            if (!removed.count(k)) merged[i % 64].push_back(k);
    EXPECT_EQ(Chains(*t.t), merged);
    // Iteration follows the buckets in order and each chain head to tail.
    std::vector<std::string> flat;
    for (const auto& chain : merged) flat.insert(flat.end(), chain.begin(), chain.end());
    EXPECT_EQ(IterateAll(t.t), flat);
}

TEST(Dictionary, NoResizeWhileIterating) {
    Table t(0);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(t->insert(Key(i).c_str(), nullptr, DictCopyKey), 0);
    t->start(nullptr);
    ASSERT_NE(t->next(nullptr), nullptr);
    for (int i = 100; i < 1000; ++i) ASSERT_EQ(t->insert(Key(i).c_str(), nullptr, DictCopyKey), 0);
    EXPECT_EQ(t->bucketCount, 64);
    ExpectInvariants(*t.t);
    while (t->next(nullptr) != nullptr) {
    }
    // The iteration has ended: the next insertion grows (one doubling per insertion).
    ASSERT_EQ(t->insert("one more", nullptr, DictCopyKey), 0);
    EXPECT_EQ(t->bucketCount, 128);

    // Abandoned iteration: removals do not shrink either.
    Table s(0);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(s->insert(Key(i).c_str(), nullptr, DictCopyKey), 0);
    s->start(nullptr);
    ASSERT_NE(s->next(nullptr), nullptr);
    while (s->next(nullptr) != nullptr) {
    }
    s->start(nullptr);  // set the cursor again and leave it
    const char* head = s->iterationCursor->key;
    for (int i = 0; i < 128; ++i) {
        if (Key(i) != head) {
            ASSERT_EQ(s->remove(Key(i).c_str()), 0);
        }
    }
    EXPECT_EQ(s->bucketCount, 128);
    EXPECT_EQ(s->entryCount, 1);
}

// Removing the entry just returned, or the one under the cursor, during an
// iteration still visits every other key exactly once.
TEST(Dictionary, RemovalDuringIterationKeepsTheWalk) {
    for (const uint32_t flags : {0u, static_cast<uint32_t>(DictSingleBucket)}) {
        Table t(flags);
        std::set<std::string> all;
        for (int i = 0; i < 500; ++i) {
            all.insert(Key(i));
            ASSERT_EQ(t->insert(Key(i).c_str(), nullptr, DictCopyKey), 0);
        }
        std::set<std::string> seen;
        std::set<std::string> removedUnseen;
        t->start(nullptr);
        int step = 0;
        while (const char* key = t->next(nullptr)) {
            const std::string k = key;
            EXPECT_TRUE(seen.insert(k).second) << k;
            if (step % 3 == 0) {
                ASSERT_EQ(t->remove(key), 0);  // the key just returned
            } else if (step % 3 == 1 && t->iterationCursor != nullptr) {
                const std::string under = t->iterationCursor->key;
                ASSERT_EQ(t->remove(under.c_str()), 0);  // the key under the cursor
                removedUnseen.insert(under);
            }
            ++step;
        }
        for (const std::string& k : all) EXPECT_TRUE(seen.count(k) + removedUnseen.count(k) == 1) << k;
        EXPECT_EQ(t->iterationCursor, nullptr);
        ExpectInvariants(*t.t);
    }
}

TEST(Dictionary, StartFromAKey) {
    Table t(0);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(t->insert(Key(i).c_str(), nullptr, DictCopyKey), 0);
    const std::vector<std::string> all = IterateAll(t.t);
    // An absent key iterates the whole table from the first bucket.
    t->start("absent");
    std::vector<std::string> fromAbsent;
    while (const char* k = t->next(nullptr)) fromAbsent.push_back(k);
    EXPECT_EQ(fromAbsent, all);
    // A present key: that entry, the rest of its chain, all later buckets.
    for (size_t at : {size_t{0}, size_t{37}, all.size() - 1}) {
        t->start(all[at].c_str());
        std::vector<std::string> tail;
        while (const char* k = t->next(nullptr)) tail.push_back(k);
        EXPECT_EQ(tail, std::vector<std::string>(all.begin() + static_cast<long>(at), all.end()));
    }
    Table empty(0);
    empty->start(nullptr);
    EXPECT_EQ(empty->next(nullptr), nullptr);
}

TEST(Dictionary, IntegerKeys) {
    ResetCounts();
    {
        Table t(DictCaseInsensitive, CountingRelease);  // the case flag plays no part
        // 0x10001 and 1 share their low 16 bits: same hash, different keys.
        const int32_t keys[] = {1, 0x10001, -1, 0, INT32_MIN, INT32_MAX, 65535};
        int tag = 0;
        for (int32_t k : keys) EXPECT_EQ(t->insertInt(k, NewValue(tag++), DictOwnValue | DictCopyKey | DictOwnKey), 0);
        EXPECT_EQ(t->entryCount, 7);
        tag = 0;
        for (int32_t k : keys) {
            ASSERT_NE(t->findInt(k), nullptr) << k;
            EXPECT_EQ(*static_cast<int*>(t->findInt(k)), tag++);
        }
        EXPECT_EQ(t->findInt(2), nullptr);
        EXPECT_EQ(t->insertInt(0x10001, NewValue(70), DictOwnValue), 1);
        EXPECT_EQ(gReleased, 1);
        EXPECT_EQ(*static_cast<int*>(t->findInt(1)), 0);
        EXPECT_EQ(t->insertInt(-1, NewValue(71), DictOwnValue | DictKeepExisting), 1);
        EXPECT_EQ(gReleased, 2);

        // nextInt tells the key 0 from the end, which next() cannot (0 reads as null).
        std::set<int32_t> seen;
        t->start(nullptr);
        int32_t k = 0;
        void* value = nullptr;
        while (t->nextInt(&k, &value)) {
            EXPECT_TRUE(seen.insert(k).second);
            EXPECT_EQ(value, t->findInt(k));
        }
        EXPECT_EQ(seen, std::set<int32_t>(std::begin(keys), std::end(keys)));
        t->startInt(0);
        EXPECT_EQ(t->next(nullptr), nullptr);  // the key 0 itself, not the end
        t->startInt(0);
        ASSERT_TRUE(t->nextInt(&k, nullptr));
        EXPECT_EQ(k, 0);
        t->startInt(INT32_MAX);
        EXPECT_EQ(reinterpret_cast<intptr_t>(t->next(nullptr)), INT32_MAX);

        EXPECT_EQ(t->removeInt(1), 0);
        EXPECT_EQ(t->removeInt(1), -1);
        EXPECT_NE(t->findInt(0x10001), nullptr);
        EXPECT_EQ(gReleased, 3);
    }
    EXPECT_EQ(gLiveValues, 0);
}

// Random operation sequences checked against std::map after every step. Keys come
// from a small alphabet so present keys, case collisions and removals are common.
void RunModel(uint32_t flags, uint32_t seed, int steps) {
    ResetCounts();
    const bool fold = (flags & DictCaseInsensitive) != 0;
    auto canonical = [fold](std::string k) {
        if (fold)
            for (char& c : k)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        return k;
    };
    struct Stored {
        std::string key;  // as last written
        int tag;          // -1: null value
    };
    std::map<std::string, Stored> model;
    Table t(flags, CountingRelease);
    std::mt19937 random(seed);
    int nextTag = 0;
    const char alphabet[] = "abAB01";
    auto randomKey = [&] {
        std::string k;
        const int length = 1 + static_cast<int>(random() % 3);
        for (int i = 0; i < length; ++i) k.push_back(alphabet[random() % 6]);
        if (random() % 3 == 0) k += std::to_string(random() % 1000);  // enough keys to resize
        return k;
    };
    int32_t largest = t->bucketCount;
    int shrinks = 0;
    for (int step = 0; step < steps; ++step) {
        // Alternate phases that fill the table and drain it, so it grows and shrinks.
        const bool filling = (step / 4000) % 2 == 0;
        const int roll = static_cast<int>(random() % 10000);
        enum { Insert, Find, Remove, Iterate, Clear } op;
        if (roll < 2) op = Clear;
        else if (roll < 300) op = Iterate;
        else if (roll < 3000) op = Find;
        else if (roll < (filling ? 8000 : 5500)) op = Insert;
        else op = Remove;
        std::string key = randomKey();
        if (op == Remove && !model.empty() && random() % 2 == 0) {
            auto pick = model.begin();
            std::advance(pick, static_cast<long>(random() % model.size()));
            key = pick->second.key;  // remove a present key, in its stored spelling
        }
        const std::string canon = canonical(key);
        auto it = model.find(canon);
        const int32_t bucketsBefore = t->bucketCount;
        if (op == Insert) {
            const bool keep = random() % 4 == 0;
            const bool nullValue = random() % 10 == 0;
            const int tag = nextTag++;
            void* value = nullValue ? nullptr : NewValue(tag);
            const uint32_t insertFlags = DictCopyKey | DictOwnValue | (keep ? DictKeepExisting : 0u);
            const int result = t->insert(key.c_str(), value, insertFlags);
            ASSERT_EQ(result, it == model.end() ? 0 : 1) << step;
            if (it == model.end() || !keep) model[canon] = Stored{key, nullValue ? -1 : tag};
        } else if (op == Find) {
            void* found = t->find(key.c_str());
            if (it == model.end() || it->second.tag < 0) {
                ASSERT_EQ(found, nullptr) << step;
            } else {
                ASSERT_NE(found, nullptr) << step;
                ASSERT_EQ(*static_cast<int*>(found), it->second.tag) << step;
            }
        } else if (op == Remove) {
            ASSERT_EQ(t->remove(key.c_str()), it == model.end() ? -1 : 0) << step;
            if (it != model.end()) model.erase(it);
        } else if (op == Iterate) {
            // A full iteration, sometimes removing what it returns.
            const bool removeAll = random() % 50 == 0;
            std::map<std::string, Stored> seen;
            t->start(nullptr);
            void* value = nullptr;
            while (const char* k = t->next(&value)) {
                const int tag = value ? *static_cast<int*>(value) : -1;
                ASSERT_TRUE(seen.emplace(canonical(k), Stored{k, tag}).second) << k;
                if (removeAll) {
                    ASSERT_EQ(t->remove(k), 0);
                }
            }
            ASSERT_EQ(seen.size(), model.size());
            for (const auto& [canonKey, stored] : model) {
                auto s = seen.find(canonKey);
                ASSERT_NE(s, seen.end()) << canonKey;
                ASSERT_EQ(s->second.key, stored.key);
                ASSERT_EQ(s->second.tag, stored.tag);
            }
            if (removeAll) model.clear();
        } else {
            t->clear();
            model.clear();
        }
        ASSERT_EQ(t->entryCount, static_cast<int32_t>(model.size()));
        largest = std::max(largest, t->bucketCount);
        shrinks += t->bucketCount < bucketsBefore;
        if (step % 64 == 0) ExpectInvariants(*t.t);
        int liveInModel = 0;
        for (const auto& entry : model) liveInModel += entry.second.tag >= 0;
        ASSERT_EQ(gLiveValues, liveInModel) << step;
    }
    ExpectInvariants(*t.t);
    if (!(flags & DictSingleBucket)) {
        EXPECT_GE(largest, 256);
    }
    if (!(flags & (DictSingleBucket | DictNoShrink))) {
        EXPECT_GT(shrinks, 0);
    }
}

TEST(Dictionary, ModelHashed) { RunModel(0, 1, 60000); }
TEST(Dictionary, ModelCaseInsensitive) { RunModel(DictCaseInsensitive, 2, 60000); }
TEST(Dictionary, ModelSingleBucket) { RunModel(DictSingleBucket | DictCaseInsensitive, 3, 20000); }
TEST(Dictionary, ModelNoShrink) { RunModel(DictNoShrink, 4, 30000); }

}  // namespace
