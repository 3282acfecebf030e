// Template expansion measured against the allocation and copy of a text as
// long as the result, for templates of 64 KB to 4 MB with a reference about
// every 40 characters. Watch the ratio of each expander to the copy at equal
// size, and the fitted complexity: it must stay linear (the output buffer
// grows geometrically, so a long expansion never turns quadratic).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "scrivane/core/dictionary.h"
#include "scrivane/util/plaintemplate.h"
#include "scrivane/util/varsubst.h"

using namespace scrivane;

namespace {

struct Fixture {
    std::string templateText;
    Dictionary* values = nullptr;
    size_t outputLength = 0;
};

Fixture MakeFixture(size_t size) {
    Fixture f;
    f.values = Dictionary::create(0);
    const char* names[] = {"id", "name", "amount", "city"};
    const char* values[] = {"12345", "O'Brien & Sons", "-17.25", "Saint-Etienne"};
    for (int i = 0; i < 4; ++i) f.values->insert(names[i], const_cast<char*>(values[i]), DictCopyKey | DictCopyValue);
    std::mt19937 rng(7);
    while (f.templateText.size() < size) {
        f.templateText.append(30 + rng() % 20, 'x');
        f.templateText += rng() % 2 ? " $'" : " $";
        f.templateText += names[rng() % 4];
        f.templateText += ",\n";
    }
    char* out = ExpandSqlTemplate(f.templateText.c_str(), f.values);
    f.outputLength = std::strlen(out);
    std::free(out);
    return f;
}

using Expander = char* (*)(const char*, const Dictionary*);

void RunExpander(benchmark::State& state, Expander expand) {
    Fixture f = MakeFixture(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        char* out = expand(f.templateText.c_str(), f.values);
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    Dictionary::destroy(f.values);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.templateText.size()));
    state.SetComplexityN(state.range(0));
}

void BM_ExpandSqlTemplate(benchmark::State& state) { RunExpander(state, ExpandSqlTemplate); }
void BM_ExpandHtmlTemplate(benchmark::State& state) { RunExpander(state, ExpandHtmlTemplate); }
void BM_ExpandTemplate(benchmark::State& state) { RunExpander(state, ExpandTemplate); }

// The reference: allocate and copy a text as long as the SQL expansion.
void BM_CopyReference(benchmark::State& state) {
    Fixture f = MakeFixture(static_cast<size_t>(state.range(0)));
    const std::string text(f.outputLength, 'x');
    for (auto _ : state) {
        char* out = static_cast<char*>(std::malloc(text.size() + 1));
        std::memcpy(out, text.c_str(), text.size() + 1);
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    Dictionary::destroy(f.values);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.templateText.size()));
    state.SetComplexityN(state.range(0));
}

}  // namespace

BENCHMARK(BM_CopyReference)->RangeMultiplier(4)->Range(1 << 16, 1 << 22)->Complexity(benchmark::oN);
BENCHMARK(BM_ExpandSqlTemplate)->RangeMultiplier(4)->Range(1 << 16, 1 << 22)->Complexity(benchmark::oN);
BENCHMARK(BM_ExpandHtmlTemplate)->RangeMultiplier(4)->Range(1 << 16, 1 << 22)->Complexity(benchmark::oN);
BENCHMARK(BM_ExpandTemplate)->RangeMultiplier(4)->Range(1 << 16, 1 << 22)->Complexity(benchmark::oN);

BENCHMARK_MAIN();
