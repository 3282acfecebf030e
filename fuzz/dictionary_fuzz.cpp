// Operation sequences decoded from the input, run on a Dictionary and on a
// std::map model side by side. After every operation the table must agree with
// the model (entry count, values, live owned values) and keep its structure
// (bucket of every entry, thresholds, no resize while the cursor is set); a full
// iteration must yield exactly the model's keys.
#include "scrivane/core/dictionary.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>

using namespace scrivane;

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "dictionary_fuzz: %s\n", what);
    std::abort();
}
#define CHECK(condition)                      \
    do {                                      \
        if (!(condition)) Fail(#condition);   \
    } while (0)

int gLiveValues = 0;  // owned values not yet released

void CountingRelease(void* value) {
    --gLiveValues;
    std::free(value);
}

char* HeapText(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr) Fail("out of memory");
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool more() const { return at_ < size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

struct Stored {
    std::string key;  // spelling as last written
    std::string value;
    bool hasValue;    // false: stored as null
    bool ownedValue;  // the table releases it
};

class Harness {
public:
    Harness(uint32_t createFlags, bool intKeys)
        : table_(Dictionary::create(createFlags, CountingRelease)), intKeys_(intKeys),
          fold_(!intKeys && (createFlags & DictCaseInsensitive)) {
        if (table_ == nullptr) Fail("create failed");
    }
    ~Harness() {
        Dictionary::destroy(table_);
        CHECK(gLiveValues == 0);
    }

    void run(Reader& in) {
        while (in.more()) {
            const uint8_t op = in.byte();
            const int32_t bucketsBefore = table_->bucketCount;
            const bool iterating = table_->iterationCursor != nullptr;
            switch (op % 9) {
                case 0: case 1: case 2: insert(in, readKey(in)); break;
                case 3: find(readKey(in)); break;
                case 4: remove(readKey(in)); break;
                case 5: bulk(in); break;
                case 6: walk(in); break;
                case 7: stepIteration(in); break;
                default:
                    if (op % 32 == 8) clear(); else find(readKey(in));
                    break;
            }
            if (iterating && table_->iterationCursor != nullptr) CHECK(table_->bucketCount == bucketsBefore);
            checkStructure();
        }
    }

private:
    std::string canonical(std::string key) const {
        if (fold_)
            for (char& c : key)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        return key;
    }

    // Short keys over letters of both cases, their ASCII neighbours and a high
    // byte, so collisions, case variants and folding boundaries are common.
    std::string readKey(Reader& in) {
        static const char alphabet[] = "aAbBzZ@[`{\xe0q";
        if (intKeys_) {
            // Few distinct low 16-bit hashes, full-range high bits: colliding hashes, distinct keys.
            const uint32_t high = in.byte();
            const uint32_t middle = in.byte() & 0x3;
            const uint32_t low = in.byte();
            return std::to_string(static_cast<int32_t>(high << 24 | middle << 16 | low));
        }
        const int length = in.byte() % 5;
        std::string key;
        for (int i = 0; i < length; ++i) key.push_back(alphabet[in.byte() % (sizeof(alphabet) - 1)]);
        return key;
    }

    static int32_t IntOf(const std::string& key) { return static_cast<int32_t>(std::strtol(key.c_str(), nullptr, 10)); }

    void insert(Reader& in, const std::string& key) {
        static const uint32_t combos[] = {0, 3, 9, 38, 73, 108, DictCopyKey | DictOwnValue, DictOwnKey};
        const uint8_t choice = in.byte();
        uint32_t flags = combos[choice % 8] | ((choice & 0x80) ? DictKeepExisting : 0u);
        const bool nullValue = (choice & 0x40) != 0;
        if (intKeys_) flags &= ~static_cast<uint32_t>(DictOwnKey);  // integer keys are never owned
        const std::string valueText = "v" + std::to_string(serial_++);

        const char* keyArg;
        if (intKeys_ || (flags & DictCopyKey)) {
            keyArg = key.c_str();
        } else if (flags & DictOwnKey) {
            keyArg = HeapText(key);
        } else {
            borrowed_.push_back(key);  // outlives the table
            keyArg = borrowed_.back().c_str();
        }
        void* valueArg = nullptr;
        const bool copyValue = (flags & DictCopyValue) != 0;
        const bool ownValue = !copyValue && (flags & DictOwnValue);
        if (!nullValue) {
            if (ownValue) {
                valueArg = HeapText(valueText);
                ++gLiveValues;
            } else if (copyValue) {
                valueArg = const_cast<char*>(valueText.c_str());
            } else {
                borrowed_.push_back(valueText);
                valueArg = const_cast<char*>(borrowed_.back().c_str());
            }
        }

        const std::string canon = canonical(key);
        const auto it = model_.find(canon);
        const int result = intKeys_ ? table_->insertInt(IntOf(key), valueArg, flags)
                                    : table_->insert(keyArg, valueArg, flags);
        CHECK(result == (it == model_.end() ? 0 : 1));
        if (it != model_.end() && (flags & DictKeepExisting)) return;
        const bool owned = !nullValue && (copyValue || ownValue);
        if (owned && copyValue) ++gLiveValues;  // the table's copy, released through CountingRelease
        model_[canon] = Stored{key, valueText, !nullValue, owned};
    }

    void find(const std::string& key) {
        const void* found = intKeys_ ? table_->findInt(IntOf(key)) : table_->find(key.c_str());
        const auto it = model_.find(canonical(key));
        if (it == model_.end() || !it->second.hasValue) {
            CHECK(found == nullptr);
        } else {
            CHECK(found != nullptr);
            CHECK(it->second.value == static_cast<const char*>(found));
        }
    }

    void remove(const std::string& key) {
        const auto it = model_.find(canonical(key));
        const int result = intKeys_ ? table_->removeInt(IntOf(key)) : table_->remove(key.c_str());
        CHECK(result == (it == model_.end() ? -1 : 0));
        if (it != model_.end()) model_.erase(it);
    }

    // Many distinct keys at once, so the table crosses its grow and shrink thresholds.
    void bulk(Reader& in) {
        const uint8_t op = in.byte();
        const int count = 1 + in.byte();
        const bool removing = op & 1;
        for (int i = 0; i < count; ++i) {
            const std::string key =
                intKeys_ ? std::to_string((op >> 1) * 100000 + i * 65536 + i) : "k" + std::to_string((op >> 1) * 300 + i);
            if (removing) {
                remove(key);
            } else {
                Reader none(nullptr, 0);  // flags 0: borrowed key and value
                insert(none, key);
            }
        }
    }

    // A whole iteration, optionally removing the key just returned or the key
    // under the cursor; every key of the model is met exactly once.
    void walk(Reader& in) {
        const uint8_t mode = in.byte() % 3;
        std::map<std::string, bool> seen;  // canonical key -> removed before being returned
        const size_t sizeBefore = model_.size();
        table_->start(nullptr);
        void* value = nullptr;
        std::string k;
        while (nextKey(&k, &value)) {
            const auto it = model_.find(canonical(k));
            CHECK(it != model_.end());
            CHECK(it->second.key == k);
            CHECK(it->second.hasValue ? value != nullptr && it->second.value == static_cast<char*>(value)
                                      : value == nullptr);
            CHECK(seen.emplace(canonical(k), false).second);
            if (mode == 1) {
                remove(k);
            } else if (mode == 2 && table_->iterationCursor != nullptr) {
                const DictEntry* under = table_->iterationCursor;
                const std::string u = intKeys_ ? std::to_string(reinterpret_cast<intptr_t>(under->key)) : under->key;
                CHECK(seen.emplace(canonical(u), true).second);
                remove(u);
            }
        }
        CHECK(table_->iterationCursor == nullptr);
        CHECK(seen.size() == sizeBefore);
        for (const auto& entry : model_) CHECK(seen.count(entry.first) == 1);
    }

    // Starts (from a key or from the beginning) or continues an iteration by a
    // few steps and leaves it open, so later operations run with the cursor set.
    void stepIteration(Reader& in) {
        const uint8_t how = in.byte();
        if (table_->iterationCursor == nullptr || (how & 1)) {
            const std::string from = readKey(in);
            if (how & 2) {
                table_->start(nullptr);
            } else if (intKeys_) {
                table_->startInt(IntOf(from));
            } else {
                table_->start(from.c_str());
            }
        }
        for (int i = 0; i < (how >> 2) % 8; ++i) {
            void* value = nullptr;
            std::string k;
            if (!nextKey(&k, &value)) break;
            CHECK(model_.count(canonical(k)) == 1);
        }
    }

    // The next key of the iteration as text (integer keys in decimal); false at the end.
    bool nextKey(std::string* key, void** value) {
        if (intKeys_) {
            int32_t k = 0;
            if (!table_->nextInt(&k, value)) return false;
            *key = std::to_string(k);
            return true;
        }
        const char* k = table_->next(value);
        if (k == nullptr) return false;
        *key = k;
        return true;
    }

    void clear() {
        const int32_t buckets = table_->bucketCount;
        table_->clear();
        model_.clear();
        CHECK(table_->bucketCount == buckets);
        CHECK(table_->iterationCursor == nullptr);
    }

    void checkStructure() const {
        const Dictionary& t = *table_;
        const int32_t n = t.bucketCount;
        CHECK(n > 0 && (n & (n - 1)) == 0);
        if (t.flags & DictSingleBucket) {
            CHECK(n == 1 && t.growAt == 0 && t.shrinkAt == 0);
        } else {
            CHECK(n >= 64 && n <= 65536);
            CHECK(t.growAt == (n >= 65536 ? 0 : 2 * n));
            CHECK(t.shrinkAt == (((t.flags & DictNoShrink) || n <= 64) ? 0 : n / 2));
        }
        int32_t count = 0;
        int owned = 0;
        for (int32_t b = 0; b < n; ++b)
            for (const DictEntry* e = t.buckets[b]; e != nullptr; e = e->next) {
                ++count;
                CHECK((e->hash & (n - 1)) == b);
                if (!intKeys_) CHECK(e->hash == TextHash16(e->key, fold_));
                owned += e->ownsValue && e->value != nullptr;
            }
        CHECK(count == t.entryCount);
        CHECK(count == static_cast<int32_t>(model_.size()));
        CHECK(owned == gLiveValues);
    }

    Dictionary* table_;
    bool intKeys_;
    bool fold_;
    std::map<std::string, Stored> model_;
    std::deque<std::string> borrowed_;  // borrowed keys and values live as long as the run
    unsigned serial_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    const uint8_t setup = in.byte();
    const uint32_t createFlags = setup & (DictCaseInsensitive | DictSingleBucket | DictNoShrink | 0x10);
    const bool intKeys = (setup & 0x80) != 0;
    gLiveValues = 0;
    {
        Harness harness(createFlags, intKeys);
        harness.run(in);
    }
    return 0;
}
