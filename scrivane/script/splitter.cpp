#include "scrivane/script/splitter.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace scrivane {

namespace script {

namespace {

// ASCII letters and ; . { } ( ) , : outside a batch, a line holding none of
// them is skipped.
struct LineMarks {
    bool marks[256] = {};
    constexpr LineMarks() {
        for (int c = 'a'; c <= 'z'; ++c) marks[c] = true;
        for (int c = 'A'; c <= 'Z'; ++c) marks[c] = true;
        for (const char* c = ";.{}(),"; *c != '\0'; ++c) marks[static_cast<unsigned char>(*c)] = true;
    }
};
constexpr LineMarks kLineMarks;

bool HasLineMark(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (kLineMarks.marks[static_cast<unsigned char>(text[i])]) return true;
    }
    return false;
}

// A raw line (with its LF, or the last line without one) that reads as "go"
// in any letter case or as "/", alone on the line. Text mode reads its CR LF
// as LF, and the separator may itself end in CR LF: so "go\r\n" and
// "go\r\r\n" separate. Without an LF (the last line) nothing is stripped: a
// CR there reads as a blank.
bool IsSeparator(const char* text, size_t length) {
    if (length != 0 && text[length - 1] == '\n') {
        --length;
        if (length != 0 && text[length - 1] == '\r') --length;
        if (length != 0 && text[length - 1] == '\r') --length;
    }
    if (length == 1) return text[0] == '/';
    return length == 2 && (text[0] == 'g' || text[0] == 'G') && (text[1] == 'o' || text[1] == 'O');
}

// The longest raw separator line: "go\r\r\n".
constexpr size_t kLongestSeparator = 5;

// The whole lines at the start of `text` (which starts a line) up to the
// first separator line or incomplete line: their length, and their count in
// `lines`. Short lines are the only candidates for separators, so the scan
// looks at 16 bytes at a time and inspects single lines only in blocks that
// hold a line of at most kLongestSeparator bytes.
size_t WholeLinesBeforeSeparator(const char* text, size_t length, int64_t* lines) {
    size_t lineStart = 0;  // start of the line being scanned
    int64_t count = 0;
    size_t at = 0;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    // Bit 15 of `previous` stands for the LF before the text: positions are
    // relative to the start of the previous block.
    uint32_t previous = 1u << 15;
    for (; at + 16 <= length; at += 16) {
        const uint32_t mask = static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at)), lf)));
        const uint32_t both = (mask << 16) | previous;
        const uint32_t shortLines =
            both & ((both << 1) | (both << 2) | (both << 3) | (both << 4) | (both << 5));
        previous = mask;
        if ((shortLines >> 16) == 0) {
            if (mask != 0) {
                count += __builtin_popcount(mask);
                lineStart = at + static_cast<size_t>(31 - __builtin_clz(mask)) + 1;
            }
            continue;
        }
        for (uint32_t bits = mask; bits != 0; bits &= bits - 1) {
            const size_t end = at + static_cast<size_t>(__builtin_ctz(bits)) + 1;
            if (end - lineStart <= kLongestSeparator && IsSeparator(text + lineStart, end - lineStart)) {
                *lines = count;
                return lineStart;
            }
            lineStart = end;
            ++count;
        }
    }
#endif
    // The rest (or all, without SSE2): the first LF at or after `at` still
    // ends the line that starts at `lineStart`.
    while (at < length) {
        const void* found = std::memchr(text + at, '\n', length - at);
        if (found == nullptr) break;
        const size_t end = static_cast<size_t>(static_cast<const char*>(found) - text) + 1;
        if (end - lineStart <= kLongestSeparator && IsSeparator(text + lineStart, end - lineStart)) break;
        lineStart = end;
        at = end;
        ++count;
    }
    *lines = count;
    return lineStart;
}

bool StartsWith(const char* text, size_t length, const char* prefix) {
    const size_t prefixLength = std::strlen(prefix);
    return length >= prefixLength && std::memcmp(text, prefix, prefixLength) == 0;
}

}  // namespace

uint32_t SpanCheck(const char* text, size_t length) {
    // Two independent multiply-xor lanes of 8 bytes each, so the multiplies
    // overlap; the length goes in too.
    constexpr uint64_t kOdd1 = 0x9E3779B97F4A7C15u;
    constexpr uint64_t kOdd2 = 0xC2B2AE3D27D4EB4Fu;
    uint64_t a = length * kOdd1;
    uint64_t b = ~length;
    size_t at = 0;
    for (; at + 16 <= length; at += 16) {
        uint64_t x;
        uint64_t y;
        std::memcpy(&x, text + at, 8);
        std::memcpy(&y, text + at + 8, 8);
        a = (a ^ x) * kOdd1;
        b = (b ^ y) * kOdd2;
        a ^= a >> 29;
        b ^= b >> 31;
    }
    uint64_t tail[2] = {0, 0};
    std::memcpy(tail, text + at, length - at);
    a = (a ^ tail[0]) * kOdd1;
    b = (b ^ tail[1]) * kOdd2;
    const uint64_t h = (a ^ (a >> 32)) * kOdd2 ^ b ^ (b >> 29);
    return static_cast<uint32_t>(h ^ (h >> 32));
}

int64_t CountLines(const char* text, size_t length) {
    int64_t count = 0;
    size_t at = 0;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    for (; at + 16 <= length; at += 16) {
        count += __builtin_popcount(static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at)), lf))));
    }
#endif
    for (; at < length; ++at) count += text[at] == '\n';
    return count;
}

bool SpanNeedsTranslation(const char* span, size_t length, bool endsInput) {
    if (length == 0) return false;
    if (endsInput && span[length - 1] == '\r') return true;
    for (const char* cr = static_cast<const char*>(std::memchr(span, '\r', length)); cr != nullptr;) {
        const size_t after = static_cast<size_t>(cr - span) + 1;
        if (after < length && span[after] == '\n') return true;
        cr = static_cast<const char*>(std::memchr(span + after, '\r', length - after));
    }
    return false;
}

bool TranslateSpan(const char* span, size_t length, bool endsInput, TextBuffer& out) {
    if (!out.reserve(out.length() + length)) return false;
    size_t from = 0;
    for (const char* cr = static_cast<const char*>(std::memchr(span, '\r', length)); cr != nullptr;) {
        const size_t at = static_cast<size_t>(cr - span);
        if (at + 1 < length && span[at + 1] == '\n') {
            out.append(span + from, at - from);  // room reserved: cannot fail
            from = at + 1;
        }
        cr = static_cast<const char*>(std::memchr(span + at + 1, '\r', length - at - 1));
    }
    out.append(span + from, length - from);
    // A CR that ends the input ends its last line: it reads as a blank.
    if (endsInput && length != 0 && span[length - 1] == '\r') out.data()[out.length() - 1] = ' ';
    return true;
}

Splitter::Splitter(const char* data, size_t size) : data_(data), size_(size) {
    const void* nul = size != 0 ? std::memchr(data, '\0', size) : nullptr;
    nulAt_ = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - data) : size;
}

int Splitter::fail(Failure failure, int64_t line) {
    failure_ = failure;
    failureLine_ = line;
    return -1;
}

bool Splitter::passOutsideLine(int* result) {
    const char* text = data_ + at_;
    const size_t rest = size_ - at_;
    const char* lf = static_cast<const char*>(std::memchr(text, '\n', rest));
    const size_t length = lf != nullptr ? static_cast<size_t>(lf - text) + 1 : rest;
    if (nulAt_ < at_ + length) {
        *result = fail(Failure::Nul, line_);
        return false;
    }
    bool startsBatch = false;
    if (StartsWith(text, length, "/*")) {
        // Skipped through its close, however many lines it spans; the rest of
        // the closing line is then classified on its own. A NUL inside the
        // comment is met as the search stops short of it.
        const size_t searched = nulAt_ - at_ - 2;
        const void* close = memmem(text + 2, searched, "*/", 2);
        if (close != nullptr) {
            const size_t skipped = static_cast<size_t>(static_cast<const char*>(close) - text) + 2;
            line_ += CountLines(text, skipped);
            at_ += skipped;
            return false;
        }
    } else if (text[0] != '#' && HasLineMark(text, length) && !IsSeparator(text, length)) {
        if (StartsWith(text, length, "-- !")) {
            if (!TranslateSpan(text + 4, length - 4, lf == nullptr, note_)) {
                *result = fail(Failure::NoMemory, line_);
                return false;
            }
        } else if (!StartsWith(text, length, "--")) {
            startsBatch = true;
        }
    }
    if (startsBatch) return true;
    at_ += length;
    if (lf != nullptr) ++line_;
    return false;
}

int Splitter::next(SplitBatch& batch) {
    if (failure_ != Failure::None) return -1;
    if (noteTaken_) {
        note_.clear();
        noteTaken_ = false;
    }
    int result = 0;
    while (at_ < size_ && !passOutsideLine(&result)) {
        if (result != 0) return result;
    }
    if (at_ >= size_) return 0;  // notes after the last batch are dropped

    // A batch from at_: its first line whatever it holds, then whole lines
    // up to a separator line or the end.
    const size_t begin = at_;
    const int64_t firstLine = line_;
    size_t end = size_;
    const char* lf = static_cast<const char*>(std::memchr(data_ + begin, '\n', size_ - begin));
    if (lf != nullptr) {
        const size_t from = static_cast<size_t>(lf - data_) + 1;
        int64_t lines = 0;
        const size_t stop = from + WholeLinesBeforeSeparator(data_ + from, size_ - from, &lines);
        line_ = firstLine + 1 + lines;
        at_ = size_;
        if (stop < size_) {
            const char* separatorEnd = static_cast<const char*>(std::memchr(data_ + stop, '\n', size_ - stop));
            const size_t separatorLength =
                separatorEnd != nullptr ? static_cast<size_t>(separatorEnd - data_) + 1 - stop : size_ - stop;
            if (separatorEnd != nullptr || IsSeparator(data_ + stop, separatorLength)) {
                end = stop;
                at_ = stop + separatorLength;
                if (separatorEnd != nullptr) ++line_;
            }
        }
    } else {
        at_ = size_;
    }
    // A NUL up to the end of the batch's separator fails the load here.
    if (nulAt_ < at_) return fail(Failure::Nul, firstLine + CountLines(data_ + begin, nulAt_ - begin));
    if (end - begin > kLargestBatch) return fail(Failure::TooLarge, firstLine);

    batch.begin = begin;
    batch.length = end - begin;
    batch.firstLine = firstLine;
    batch.note = note_.empty() ? nullptr : note_.data();
    batch.noteLength = note_.length();
    noteTaken_ = true;
    return 1;
}

}  // namespace script

}  // namespace scrivane
