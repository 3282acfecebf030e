// Escaping and encoding over 1 MB and 4 MB inputs against a single-pass copy
// into a new buffer of the same input. Compare within one run: each converter
// should stay within a small constant factor of the copy (target: under 10x)
// and keep its bytes per second from 1 MB to 4 MB (linear, never quadratic).
// In-place converters are timed together with the memcpy that refills their
// buffer, which the reference includes too.
#include "scrivane/util/encode.h"
#include "scrivane/util/validate.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace scrivane;

namespace {

// Printable text in which about 10% of the bytes are '&', '<', '>' or '"'.
std::string MarkupText(size_t length) {
    std::mt19937 random(1);
    std::string text(length, ' ');
    const char special[] = "&<>\"";
    for (char& c : text) c = (random() % 10 == 0) ? special[random() % 4] : static_cast<char>('a' + random() % 26);
    return text;
}

std::string RandomBytes(size_t length) {
    std::mt19937 random(2);
    std::string bytes(length, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    return bytes;
}

void SetBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_CopyReference(benchmark::State& state) {
    const std::string text = MarkupText(static_cast<size_t>(state.range(0)));
    std::vector<char> buffer(text.size() + 1);
    for (auto _ : state) {
        std::memcpy(buffer.data(), text.c_str(), text.size() + 1);
        char* copy = static_cast<char*>(std::malloc(text.size() + 1));
        char* out = copy;
        for (const char* in = buffer.data(); *in; ++in) *out++ = *in;
        *out = '\0';
        benchmark::DoNotOptimize(copy);
        std::free(copy);
    }
    SetBytes(state);
}
BENCHMARK(BM_CopyReference)->Arg(1 << 20)->Arg(4 << 20);

void BM_EscapeHtml(benchmark::State& state) {
    const std::string text = MarkupText(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        char* escaped = EscapeHtml(text.c_str());
        benchmark::DoNotOptimize(escaped);
        std::free(escaped);
    }
    SetBytes(state);
}
BENCHMARK(BM_EscapeHtml)->Arg(1 << 20)->Arg(4 << 20);

void BM_UnescapeHtmlInPlace(benchmark::State& state) {
    char* escaped = EscapeHtml(MarkupText(static_cast<size_t>(state.range(0))).c_str());
    const size_t length = std::strlen(escaped);
    std::vector<char> buffer(length + 1);
    for (auto _ : state) {
        std::memcpy(buffer.data(), escaped, length + 1);
        UnescapeHtmlInPlace(buffer.data());
        benchmark::DoNotOptimize(buffer.data());
    }
    std::free(escaped);
    SetBytes(state);
}
BENCHMARK(BM_UnescapeHtmlInPlace)->Arg(1 << 20)->Arg(4 << 20);

void BM_UrlEncodeForm(benchmark::State& state) {
    const std::string text = MarkupText(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        char* encoded = UrlEncodeForm(text.c_str());
        benchmark::DoNotOptimize(encoded);
        std::free(encoded);
    }
    SetBytes(state);
}
BENCHMARK(BM_UrlEncodeForm)->Arg(1 << 20)->Arg(4 << 20);

void BM_DecodeHexBytes(benchmark::State& state) {
    // range(0) bytes of hex text with a separator after every pair.
    const std::string bytes = RandomBytes(static_cast<size_t>(state.range(0)) / 3);
    char* hex = BytesToHex(bytes.data(), bytes.size());
    std::string text;
    for (size_t i = 0; hex[i]; i += 2) text.append(hex + i, 2).push_back(':');
    std::free(hex);
    std::vector<char> buffer(text.size() + 1);
    for (auto _ : state) {
        std::memcpy(buffer.data(), text.c_str(), text.size() + 1);
        size_t count = 0;
        benchmark::DoNotOptimize(DecodeHexBytes(buffer.data(), text.size(), false, &count));
    }
    SetBytes(state);
}
BENCHMARK(BM_DecodeHexBytes)->Arg(1 << 20)->Arg(4 << 20);

void BM_StuffAndUnstuffBytes(benchmark::State& state) {
    const std::string bytes = RandomBytes(static_cast<size_t>(state.range(0)));
    std::vector<char> stuffed(2 * bytes.size() + 3);
    std::vector<char> back(stuffed.size());
    for (auto _ : state) {
        const size_t length = StuffBytes(bytes.data(), bytes.size(), stuffed.data(), stuffed.size());
        benchmark::DoNotOptimize(UnstuffBytes(stuffed.data(), back.data(), length));
    }
    SetBytes(state);
}
BENCHMARK(BM_StuffAndUnstuffBytes)->Arg(1 << 20)->Arg(4 << 20);

void BM_KeepSafeCharacters(benchmark::State& state) {
    const std::string text = MarkupText(static_cast<size_t>(state.range(0)));
    std::vector<char> buffer(text.size() + 1);
    for (auto _ : state) {
        std::memcpy(buffer.data(), text.c_str(), text.size() + 1);
        benchmark::DoNotOptimize(KeepSafeCharacters(buffer.data()));
    }
    SetBytes(state);
}
BENCHMARK(BM_KeepSafeCharacters)->Arg(1 << 20)->Arg(4 << 20);

}  // namespace

BENCHMARK_MAIN();
