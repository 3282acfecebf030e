// In-place quote escaping against a single-pass copy into a new buffer, over
// 1 MB of text of which 10% are characters that grow. The in-place forms
// should stay within a small factor of the copy.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "scrivane/util/textlist.h"

using namespace scrivane;

namespace {

// 1,048,576 characters; every buffer below is sized from this as twice or four times the length
// plus one.
constexpr size_t TextSize = 1 << 20;

// 10% single quotes (or, for the tag escaper, quotes, backslashes and angle
// brackets in turn), the rest letters, at random positions.
std::string makeText(bool mixed) {
    // A fixed seed gives every run and every benchmark the same text.
    std::mt19937 rng(2024);
    std::string text(TextSize, 'x');
    const char specials[] = "'\\<>";
    size_t n = 0;
    for (char& c : text) {
        c = static_cast<char>('a' + rng() % 26);
        // About one character in ten is replaced; with `mixed`, n cycles the four specials so
        // quote, backslash, '<' and '>' each take a quarter of them.
        if (rng() % 10 == 0) c = mixed ? specials[n++ % 4] : '\'';
    }
    return text;
}

// Worst case every character is a quote, so `out` needs room for twice the input plus the
// terminator.
void copyDoubling(const char* in, char* out) {
    for (; *in != '\0'; ++in) {
        *out++ = *in;
        if (*in == '\'') *out++ = '\'';
    }
    *out = '\0';
}

// Quote and backslash grow to two bytes and angle brackets to four-byte entities, so `out` needs
// four times the input plus one.
void copyEscaping(const char* in, char* out) {
    for (; *in != '\0'; ++in) {
        switch (*in) {
            case '\'':
            case '\\':
                *out++ = '\\';
                *out++ = *in;
                break;
            case '<':
                memcpy(out, "&lt;", 4);
                out += 4;
                break;
            case '>':
                memcpy(out, "&gt;", 4);
                out += 4;
                break;
            default:
                *out++ = *in;
        }
    }
    *out = '\0';
}

void BM_DoubleQuotesInPlace(benchmark::State& state) {
    const std::string text = makeText(false);
    // Twice the text plus the terminator is the capacity if every character were a quote.
    const size_t size = text.size() * 2 + 1;
    char* buffer = static_cast<char*>(malloc(size));
    for (auto _ : state) {
        // The escaper rewrites the buffer, so the original text is restored each round, outside
        // the timed part.
        state.PauseTiming();
        memcpy(buffer, text.c_str(), text.size() + 1);
        state.ResumeTiming();
        benchmark::DoNotOptimize(DoubleQuotesInPlace(buffer, size));
        // Makes the writes into the buffer count as observed, so the work is not dropped.
        benchmark::ClobberMemory();
    }
    free(buffer);
    // Throughput counts input bytes only, not the grown output.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_DoubleQuotesCopy(benchmark::State& state) {
    const std::string text = makeText(false);
    for (auto _ : state) {
        // The copy form pays malloc and free inside the timed loop, while the in-place forms reuse
        // one buffer.
        char* out = static_cast<char*>(malloc(text.size() * 2 + 1));
        copyDoubling(text.c_str(), out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
        free(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_EscapeQuotesAndTagsInPlace(benchmark::State& state) {
    const std::string text = makeText(true);
    // Four times plus one covers text made only of '<' or '>'.
    const size_t size = text.size() * 4 + 1;
    char* buffer = static_cast<char*>(malloc(size));
    for (auto _ : state) {
        state.PauseTiming();
        memcpy(buffer, text.c_str(), text.size() + 1);
        state.ResumeTiming();
        benchmark::DoNotOptimize(EscapeQuotesAndTagsInPlace(buffer, size));
        benchmark::ClobberMemory();
    }
    free(buffer);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_EscapeQuotesAndTagsCopy(benchmark::State& state) {
    const std::string text = makeText(true);
    for (auto _ : state) {
        char* out = static_cast<char*>(malloc(text.size() * 4 + 1));
        copyEscaping(text.c_str(), out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
        free(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_DoubleQuotesInPlace)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DoubleQuotesCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EscapeQuotesAndTagsInPlace)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EscapeQuotesAndTagsCopy)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
