// Running out of memory, for real: a child process lowers its address-space
// limit and takes every block malloc can still give, then checks that creation
// yields null, a failed insertion leaves the table exactly as it was and frees
// nothing of the caller's, and a failed grow is silent. Sanitizer runtimes
// reserve far more address space than the limit allows, so these run only in
// plain builds.
#include "scrivane/core/dictionary.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace scrivane;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SCRIVANE_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define SCRIVANE_UNDER_SANITIZER 1
#endif
#endif

namespace {

int gReleased = 0;
void* volatile gEntryRoom = nullptr;
void CountingRelease(void* value) {
    ++gReleased;
    std::free(value);
}

long AddressSpaceBytes() {
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    return pages * sysconf(_SC_PAGESIZE);
}

// Blocks taken from malloc until it fails. The record is reserved up front:
// growing it while memory is exhausted would throw.
struct Hog {
    struct Block {
        size_t size;
        void* p;
    };
    std::vector<Block> blocks;
    Hog() { blocks.reserve(size_t{1} << 22); }
    void take(size_t size) {
        while (blocks.size() < blocks.capacity()) {
            void* p = std::malloc(size);
            if (p == nullptr) return;
            blocks.push_back(Block{size, p});
        }
    }
    void takeEverything() {
        for (size_t size = size_t{1} << 22; size > 4096; size /= 2) take(size);
        for (size_t size = 4096; size >= 1; --size) take(size);
    }
    void releaseAll() {
        for (Block& b : blocks) std::free(b.p);
        blocks.clear();
    }
};

// Exit codes of the child: 0 when every check held, else the number of the first failed one.
#define CHILD_CHECK(number, condition) \
    if (!(condition)) _exit(number)

[[maybe_unused]] void ExhaustAndCheck() {
    Dictionary* t = Dictionary::create(0, CountingRelease);
    CHILD_CHECK(1, t != nullptr);
    std::vector<std::string> keys;
    for (int i = 0; i < 126; ++i) keys.push_back("key" + std::to_string(i));
    for (int i = 0; i < 126; ++i) CHILD_CHECK(2, t->insert(keys[i].c_str(), nullptr, DictCopyKey) == 0);
    char* ownedValue = static_cast<char*>(std::malloc(8));
    std::strcpy(ownedValue, "owned");
    char* ownedKey = static_cast<char*>(std::malloc(8));
    std::strcpy(ownedKey, "newkey");
    char* keptValue = static_cast<char*>(std::malloc(8));
    std::strcpy(keptValue, "kept");
    CHILD_CHECK(3, t->insert("present", keptValue, DictCopyKey | DictOwnValue) == 0);
    CHILD_CHECK(5, t->entryCount == 127 && t->bucketCount == 64);
    const std::string growKey = "key127";  // the 128th entry would double the buckets

    Hog hog;
    // Handed back later for exactly one entry. Kept in a volatile so the compiler
    // cannot drop the otherwise unused malloc/free pair.
    gEntryRoom = std::malloc(sizeof(DictEntry));
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(AddressSpaceBytes() + (32L << 20));
    CHILD_CHECK(4, setrlimit(RLIMIT_AS, &limit) == 0);
    hog.takeEverything();

    CHILD_CHECK(10, Dictionary::create(0) == nullptr);
    CHILD_CHECK(11, Dictionary::create(DictSingleBucket) == nullptr);

    const int32_t count = t->entryCount;
    // A new key: the key copy (or the entry) cannot be allocated.
    CHILD_CHECK(20, t->insert("brand new key", nullptr, DictCopyKey) == -1);
    // A present key whose new value text cannot be copied: the old value stays.
    CHILD_CHECK(21, t->insert("present", const_cast<char*>("new text"), DictCopyValue) == -1);
    CHILD_CHECK(22, t->find("present") == keptValue);
    // Handed-over key and value of a failed insertion are not freed by the table.
    CHILD_CHECK(23, t->insert(ownedKey, ownedValue, DictOwnKey | DictOwnValue) == -1);
    CHILD_CHECK(24, gReleased == 0);
    CHILD_CHECK(25, std::strcmp(ownedKey, "newkey") == 0 && std::strcmp(ownedValue, "owned") == 0);
    CHILD_CHECK(26, t->entryCount == count && t->find("brand new key") == nullptr && t->find("newkey") == nullptr);

    // Room for exactly one entry record, none for a larger bucket array: the
    // insertion succeeds and the table stays at 64 buckets, consistent.
    std::free(gEntryRoom);
    const int grown = t->insert(growKey.c_str(), nullptr, 0);
    CHILD_CHECK(50 + grown, grown == 0);
    CHILD_CHECK(31, t->bucketCount == 64);
    CHILD_CHECK(35, t->entryCount == count + 1);
    for (int32_t b = 0; b < t->bucketCount; ++b)
        for (const DictEntry* e = t->buckets[b]; e != nullptr; e = e->next)
            CHILD_CHECK(32, (e->hash & 63) == b);
    for (int i = 0; i < 126; ++i) CHILD_CHECK(33, t->remove(keys[i].c_str()) == 0);
    CHILD_CHECK(34, t->find("present") == keptValue);

    hog.releaseAll();
    // With memory back, the table works normally and grows at its next chance.
    for (int i = 200; i < 400; ++i)
        CHILD_CHECK(40, t->insert(("key" + std::to_string(i)).c_str(), nullptr, DictCopyKey) == 0);
    CHILD_CHECK(41, t->bucketCount == 128);
    Dictionary::destroy(t);
    CHILD_CHECK(42, gReleased == 1);  // keptValue
    std::free(ownedKey);
    std::free(ownedValue);
    _exit(0);
}

TEST(DictionaryMemory, FailedAllocationsLeaveTablesIntact) {
#ifdef SCRIVANE_UNDER_SANITIZER
    GTEST_SKIP() << "address-space limits do not work under sanitizer runtimes";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ExhaustAndCheck(), ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
