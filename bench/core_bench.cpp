// TextHash16 throughput against the byte-wise definition, and Dictionary insert
// and find over 10,000 text keys against std::unordered_map<std::string, void*>.
// Compare the pairs within one run: targets are >= 1 GB/s for the hash over long
// texts and within 2x of the standard map for the table.
#include "scrivane/core/dictionary.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <unordered_map>
#include <vector>

using namespace scrivane;

namespace {

// Reference hash: a 256-entry table is built once on the first call, then each byte costs one
// table lookup, starting from all ones and stopping at the terminating zero byte. It has no folded
// variant, so it is compared only with the unfolded TextHash16 at 1 MiB.
uint16_t ByteWiseHash(const char* text) {
    static const auto table = [] {
        std::vector<uint16_t> t(256);
        for (int i = 0; i < 256; ++i) {
            // Each entry starts with the byte in the high half of a 16-bit value and goes through
            // eight shift steps, feeding the constant back in whenever the top bit falls out.
            uint16_t r = static_cast<uint16_t>(i << 8);
            for (int bit = 0; bit < 8; ++bit)
                r = static_cast<uint16_t>((r & 0x8000) ? (r << 1) ^ 0x1021 : (r << 1));
            t[i] = r;
        }
        return t;
    }();
    uint16_t h = 0xFFFF;
    for (auto* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        h = static_cast<uint16_t>(table[(h ^ *p) & 0xFF] ^ (h >> 8));
    return h;
}

std::string LongText(size_t length) {
    // The fixed seed makes every run and every benchmark hash the same text.
    std::mt19937 random(5);
    std::string text(length, ' ');
    // Each byte is ' ' plus 0..94, so it lies in 32..126 and no zero byte can end the C string
    // early.
    for (char& c : text) c = static_cast<char>(' ' + random() % 95);
    return text;
}

void BM_TextHash16(benchmark::State& state) {
    const std::string text = LongText(static_cast<size_t>(state.range(0)));
    // Only a NUL-terminated pointer is passed, so each iteration walks the full length;
    // DoNotOptimize keeps the unused result from being dropped.
    for (auto _ : state) benchmark::DoNotOptimize(TextHash16(text.c_str(), false));
    // Throughput is iterations times range(0); for example, 1,000 iterations at 1 << 20 report
    // 1,048,576,000 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_TextHash16)->Arg(4096)->Arg(1 << 20);

void BM_TextHash16Folded(benchmark::State& state) {
    const std::string text = LongText(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(TextHash16(text.c_str(), true));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_TextHash16Folded)->Arg(1 << 20);

void BM_TextHash16ByteWiseReference(benchmark::State& state) {
    const std::string text = LongText(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(ByteWiseHash(text.c_str()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_TextHash16ByteWiseReference)->Arg(1 << 20);

constexpr int KeyCount = 10000;

// Names shaped like the ones the system stores: options, variables, columns.
const std::vector<std::string>& Keys() {
    // The keys are built once and shared by every table benchmark. The number suffix makes each
    // key distinct, for example "dsn_42".
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        std::mt19937 random(11);
        const char* stems[] = {"customer_id", "OrderDate", "v", "total_amount", "dsn", "ProductName"};
        for (int i = 0; i < KeyCount; ++i)
            k.push_back(std::string(stems[random() % 6]) + "_" + std::to_string(i));
        return k;
    }();
    return keys;
}

// i + 1 keeps every stored value non-null: key 0 maps to 1.
void* ValueOf(size_t i) { return reinterpret_cast<void*>(i + 1); }

void BM_DictionaryInsert(benchmark::State& state) {
    const auto& keys = Keys();
    for (auto _ : state) {
        // A fresh table in each iteration means growth from empty, and the destroy, are inside the
        // timed loop.
        Dictionary* table = Dictionary::create(0);
        for (size_t i = 0; i < keys.size(); ++i) table->insert(keys[i].c_str(), ValueOf(i), DictCopyKey);
        benchmark::DoNotOptimize(table->entryCount);
        Dictionary::destroy(table);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * KeyCount);
}
BENCHMARK(BM_DictionaryInsert);

void BM_UnorderedMapInsert(benchmark::State& state) {
    const auto& keys = Keys();
    for (auto _ : state) {
        std::unordered_map<std::string, void*> map;
        // Passing c_str() makes emplace build a std::string for each key, much as the table
        // receives a C string.
        for (size_t i = 0; i < keys.size(); ++i) map.emplace(keys[i].c_str(), ValueOf(i));
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * KeyCount);
}
BENCHMARK(BM_UnorderedMapInsert);

void BM_DictionaryFind(benchmark::State& state) {
    const auto& keys = Keys();
    // The table is filled before the timed loop, so only the 10,000 finds per iteration are
    // measured.
    Dictionary* table = Dictionary::create(0);
    for (size_t i = 0; i < keys.size(); ++i) table->insert(keys[i].c_str(), ValueOf(i), DictCopyKey);
    for (auto _ : state)
        for (const auto& key : keys) benchmark::DoNotOptimize(table->find(key.c_str()));
    Dictionary::destroy(table);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * KeyCount);
}
BENCHMARK(BM_DictionaryFind);

void BM_UnorderedMapFind(benchmark::State& state) {
    const auto& keys = Keys();
    std::unordered_map<std::string, void*> map;
    for (size_t i = 0; i < keys.size(); ++i) map.emplace(keys[i], ValueOf(i));
    for (auto _ : state)
        for (const auto& key : keys) benchmark::DoNotOptimize(map.find(key)->second);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * KeyCount);
}
BENCHMARK(BM_UnorderedMapFind);

void BM_DictionaryFindCaseInsensitive(benchmark::State& state) {
    const auto& keys = Keys();
    // Folding letter case merges no keys, because each key's number suffix is unique; the table
    // holds the same 10,000 entries as the case-sensitive one.
    Dictionary* table = Dictionary::create(DictCaseInsensitive);
    for (size_t i = 0; i < keys.size(); ++i) table->insert(keys[i].c_str(), ValueOf(i), DictCopyKey);
    for (auto _ : state)
        for (const auto& key : keys) benchmark::DoNotOptimize(table->find(key.c_str()));
    Dictionary::destroy(table);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * KeyCount);
}
BENCHMARK(BM_DictionaryFindCaseInsensitive);

}  // namespace

BENCHMARK_MAIN();
