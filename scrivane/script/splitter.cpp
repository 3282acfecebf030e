#include "scrivane/script/splitter.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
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

// Fletcher-style sums over the 64-bit words of a text taken as blocks of 32
// bytes: four lanes, each a pair (a += word; b += a). A changed, lost or
// moved word changes them; each word costs two additions. Every path below
// computes the same sums, so a check made at load equals one made later.
struct CheckSums {
    uint64_t a[4];
    uint64_t b[4];
};

// Adds the whole 32-byte blocks of text[at, length) to `sums`; returns where
// the blocks ended.
size_t AddBlocksPortable(const char* text, size_t length, size_t at, CheckSums& sums) {
#if defined(__SSE2__)
    __m128i a01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums.a));
    __m128i a23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums.a + 2));
    __m128i b01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums.b));
    __m128i b23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums.b + 2));
    for (; at + 32 <= length; at += 32) {
        a01 = _mm_add_epi64(a01, _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at)));
        a23 = _mm_add_epi64(a23, _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at + 16)));
        b01 = _mm_add_epi64(b01, a01);
        b23 = _mm_add_epi64(b23, a23);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums.a), a01);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums.a + 2), a23);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums.b), b01);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums.b + 2), b23);
#else
    for (; at + 32 <= length; at += 32) {
        for (int lane = 0; lane < 4; ++lane) {
            uint64_t word;
            std::memcpy(&word, text + at + 8 * lane, 8);
            sums.a[lane] += word;
            sums.b[lane] += sums.a[lane];
        }
    }
#endif
    return at;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define SCRIVANE_AVX2_PATHS 1
// The same sums, a block in two instructions, four blocks a step.
__attribute__((target("avx2"))) size_t AddBlocksAvx2(const char* text, size_t length, size_t at, CheckSums& sums) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums.a));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums.b));
    for (; at + 128 <= length; at += 128) {
        a = _mm256_add_epi64(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + at)));
        b = _mm256_add_epi64(b, a);
        a = _mm256_add_epi64(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + at + 32)));
        b = _mm256_add_epi64(b, a);
        a = _mm256_add_epi64(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + at + 64)));
        b = _mm256_add_epi64(b, a);
        a = _mm256_add_epi64(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + at + 96)));
        b = _mm256_add_epi64(b, a);
    }
    for (; at + 32 <= length; at += 32) {
        a = _mm256_add_epi64(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + at)));
        b = _mm256_add_epi64(b, a);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums.a), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums.b), b);
    return at;
}

// Asked once, on first use (even from another file's static initialiser):
// every check of the process takes the same path.
bool HasAvx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}
#endif

// The bytes SpanHasMarks() looks for.
constexpr char kMarkBytes[] = "\r$.";

#if defined(SCRIVANE_AVX2_PATHS)
// Whether text[at, length) holds a mark byte in its whole 32-byte blocks;
// `*at` is left where the blocks ended (at the block of a mark when one is
// found).
__attribute__((target("avx2"))) bool BlocksHaveMarksAvx2(const char* text, size_t length, size_t* at) {
    const __m256i mark0 = _mm256_set1_epi8(kMarkBytes[0]);
    const __m256i mark1 = _mm256_set1_epi8(kMarkBytes[1]);
    const __m256i mark2 = _mm256_set1_epi8(kMarkBytes[2]);
    auto marked = [&](const char* block) __attribute__((target("avx2"))) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
        const __m256i hit = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, mark0), _mm256_cmpeq_epi8(v, mark1)),
                                            _mm256_cmpeq_epi8(v, mark2));
        return hit;
    };
    size_t pos = *at;
    for (; pos + 128 <= length; pos += 128) {
        const __m256i hit = _mm256_or_si256(_mm256_or_si256(marked(text + pos), marked(text + pos + 32)),
                                            _mm256_or_si256(marked(text + pos + 64), marked(text + pos + 96)));
        if (_mm256_movemask_epi8(hit) != 0) {
            *at = pos;
            return true;
        }
    }
    for (; pos + 32 <= length; pos += 32) {
        if (_mm256_movemask_epi8(marked(text + pos)) != 0) {
            *at = pos;
            return true;
        }
    }
    *at = pos;
    return false;
}
#endif

}  // namespace

uint32_t SpanCheck(const char* text, size_t length) {
    CheckSums sums = {{length, 0, 0, 0}, {0, 0, 0, 0}};
    size_t at = 0;
#if defined(SCRIVANE_AVX2_PATHS)
    at = HasAvx2() ? AddBlocksAvx2(text, length, at, sums) : AddBlocksPortable(text, length, at, sums);
#else
    at = AddBlocksPortable(text, length, at, sums);
#endif
    // The last, partial block, zero-filled (always one, possibly empty).
    uint64_t tail[4] = {0, 0, 0, 0};
    std::memcpy(tail, text + at, length - at);
    for (int lane = 0; lane < 4; ++lane) {
        sums.a[lane] += tail[lane];
        sums.b[lane] += sums.a[lane];
    }
    // Each sum goes through a mixing step that is a bijection and carries its
    // high bits down (a product alone would leave a change in a word's top
    // byte to the top bits, which the folding below could cancel), so a
    // change in any one sum changes the whole 64-bit result.
    auto mix = [](uint64_t x) {
        x ^= x >> 33;
        x *= 0xFF51AFD7ED558CCDu;
        x ^= x >> 33;
        x *= 0xC4CEB9FE1A85EC53u;
        return x ^ (x >> 33);
    };
    uint64_t h = 0;
    for (int lane = 0; lane < 4; ++lane) {
        h = mix(h ^ sums.a[lane]);
        h = mix(h ^ sums.b[lane]);
    }
    return static_cast<uint32_t>(h ^ (h >> 32));
}

bool SpanHasMarks(const char* text, size_t length) {
    size_t at = 0;
#if defined(SCRIVANE_AVX2_PATHS)
    if (HasAvx2() && BlocksHaveMarksAvx2(text, length, &at)) return true;
#endif
    for (const char* c = kMarkBytes; *c != '\0'; ++c) {
        if (std::memchr(text + at, *c, length - at) != nullptr) return true;
    }
    return false;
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

Splitter::Splitter(const char* data, size_t size, SplitMode mode, bool backslashEscapes)
    : data_(data), size_(size), nulAt_(size), mode_(mode), backslashEscapes_(backslashEscapes) {}

Splitter::Splitter(const char* data, size_t size, SplitMode mode, bool backslashEscapes, const SplitState& from)
    : Splitter(data, size, mode, backslashEscapes) {
    line_ = firstLine_ = from.line;
    midLine_ = from.midLine;
    delimiterLength_ = from.delimiterLength < sizeof delimiter_ ? from.delimiterLength : sizeof delimiter_ - 1;
    std::memcpy(delimiter_, from.delimiter, sizeof delimiter_);
}

SplitState Splitter::state() const {
    SplitState state;
    state.line = line_;
    state.midLine = midLine_;
    std::memcpy(state.delimiter, delimiter_, sizeof delimiter_);
    state.delimiterLength = delimiterLength_;
    return state;
}

size_t Splitter::nulBefore(size_t end) {
    // Searched as the split gets there, not all at once: a first pass over
    // the whole file would bring all of it into memory before anything is
    // released.
    if (nulAt_ == size_ && nulChecked_ < end) {
        const void* nul = std::memchr(data_ + nulChecked_, '\0', end - nulChecked_);
        if (nul != nullptr) nulAt_ = static_cast<size_t>(static_cast<const char*>(nul) - data_);
        nulChecked_ = end;
    }
    return nulAt_ < end ? nulAt_ : size_;
}

int Splitter::fail(Failure failure, int64_t line) {
    failure_ = failure;
    failureLine_ = line;
    return -1;
}

bool Splitter::passOutsideLine(int* result) {
    const char* text = data_ + at_;
    const size_t rest = size_ - at_;
    // In statement mode a line that begins with a letter other than that of
    // "go" begins a statement, whatever follows on it (a comment, a note and
    // a separator begin otherwise), and the statement's split finds its own
    // end: the line is not looked at further. (Its bytes are searched for a
    // NUL with the statement's.)
    if (mode_ == SplitMode::Statements) {
        const char lower = static_cast<char>(text[0] | 0x20);
        if (lower >= 'a' && lower <= 'z' && lower != 'g') return true;
    }
    const char* lf = static_cast<const char*>(std::memchr(text, '\n', rest));
    const size_t length = lf != nullptr ? static_cast<size_t>(lf - text) + 1 : rest;
    // A line without its LF may go on past the input given: whatever is
    // decided about it depends on that end.
    if (lf == nullptr) lookedToEnd_ = true;
    if (nulBefore(at_ + length) != size_) {
        // The NUL may lie before this line, in a comment skipped whole
        // between statements: its own line is named.
        *result = fail(Failure::Nul, firstLine_ + CountLines(data_, nulAt_));
        return false;
    }
    bool startsBatch = false;
    if (StartsWith(text, length, "/*")) {
        // Skipped through its close, however many lines it spans; the rest of
        // the closing line is then classified on its own. A NUL inside the
        // comment is met as if the comment were never closed.
        const void* close = memmem(text + 2, rest - 2, "*/", 2);
        const size_t skipped =
            close != nullptr ? static_cast<size_t>(static_cast<const char*>(close) - text) + 2 : 0;
        if (close == nullptr) lookedToEnd_ = true;
        if (close != nullptr && nulBefore(at_ + skipped) == size_) {
            line_ += CountLines(text, skipped);
            at_ += skipped;
            midLine_ = mode_ == SplitMode::Statements;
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
    if (startsBatch) {
        startLineLf_ = lf != nullptr ? static_cast<size_t>(lf - data_) : size_;
        return true;
    }
    at_ += length;
    if (lf != nullptr) ++line_;
    return false;
}

int Splitter::next(SplitBatch& batch) {
    if (failure_ != Failure::None) return -1;
    lookedToEnd_ = false;
    if (noteTaken_) {
        note_.clear();
        noteTaken_ = false;
    }
    int result = 0;
    for (;;) {
        if (at_ >= size_) {
            // Comments skipped whole between statements may hide a NUL that
            // no line test saw: the whole input is text or nothing loads.
            if (nulBefore(size_) != size_) return fail(Failure::Nul, firstLine_ + CountLines(data_, nulAt_));
            return 0;  // notes after the last batch are dropped
        }
        if (mode_ == SplitMode::Statements) {
            if (midLine_) {
                if (passBetweenStatements()) break;
                continue;
            }
            if (passDelimiterLine()) continue;
        }
        if (passOutsideLine(&result)) break;
        if (result != 0) return result;
    }
    const size_t begin = at_;
    const int64_t firstLine = line_;
    const size_t end = mode_ == SplitMode::Statements ? statementEnd(begin) : batchEnd();
    // A NUL up to the end of the batch's separator fails the load here.
    // (A comment skipped whole between statements may put it before `begin`.)
    if (nulBefore(at_) != size_) return fail(Failure::Nul, firstLine_ + CountLines(data_, nulAt_));
    if (end - begin > kLargestBatch) return fail(Failure::TooLarge, firstLine);

    batch.begin = begin;
    batch.length = end - begin;
    batch.firstLine = firstLine;
    batch.note = note_.empty() ? nullptr : note_.data();
    batch.noteLength = note_.length();
    noteTaken_ = true;
    return 1;
}

size_t Splitter::batchEnd() {
    // The first line whatever it holds, then whole lines up to a separator
    // line or the end.
    size_t end = size_;
    at_ = size_;
    if (startLineLf_ == size_) return end;
    const size_t from = startLineLf_ + 1;
    int64_t lines = 0;
    const size_t stop = from + WholeLinesBeforeSeparator(data_ + from, size_ - from, &lines);
    line_ += 1 + lines;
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
    return end;
}

namespace {

// Byte classes of statement mode: word characters (ASCII letters, digits,
// '_' and every byte of a multi-byte character), and the bytes that may open
// a quote or comment or end a line. Every other byte only matters when it
// begins the delimiter.
constexpr uint8_t kWordByte = 1;
constexpr uint8_t kSpecialByte = 2;
// The bytes of class kSpecialByte.
constexpr char kSpecialBytes[] = "\n'\"`-/$";

struct StatementBytes {
    uint8_t of[256] = {};
    constexpr StatementBytes() {
        for (int c = 'a'; c <= 'z'; ++c) of[c] = kWordByte;
        for (int c = 'A'; c <= 'Z'; ++c) of[c] = kWordByte;
        for (int c = '0'; c <= '9'; ++c) of[c] = kWordByte;
        of[static_cast<unsigned char>('_')] = kWordByte;
        for (int c = 0x80; c < 0x100; ++c) of[c] = kWordByte;
        for (const char* c = kSpecialBytes; *c != '\0'; ++c) of[static_cast<unsigned char>(*c)] = kSpecialByte;
    }
};
constexpr StatementBytes kStatementBytes;

bool IsWordCharacter(char c) { return kStatementBytes.of[static_cast<unsigned char>(c)] == kWordByte; }

// The bytes a statement's split must look at once its first word is behind
// it: those that may open a quote or comment or end a line, the delimiter's
// first byte, and the initials of BEGIN, CASE and END in either case (the
// only words that matter). Every other byte is passed over.
constexpr char kBlockInitials[] = "bce";  // of BEGIN, CASE and END, in lower case

// True for a byte that, with bit 5 set (lower case for ASCII letters), is in
// kBlockInitials.
bool IsBlockInitial(char c) {
    const char lower = static_cast<char>(c | 0x20);
    return lower == kBlockInitials[0] || lower == kBlockInitials[1] || lower == kBlockInitials[2];
}

bool IsStatementStop(char c, char delimiterFirst) {
    return kStatementBytes.of[static_cast<unsigned char>(c)] == kSpecialByte || c == delimiterFirst ||
           IsBlockInitial(c);
}

// Position of the first byte at or after `pos` that IsStatementStop() holds
// for, or `size`; pos >= 1. Initials inside a word may be passed over (they
// begin no word); the byte-at-a-time tail stops at them too.
size_t NextStatementStop(const char* text, size_t size, size_t pos, char delimiterFirst) {
#if defined(__SSE2__)
    static_assert(sizeof kSpecialBytes - 1 == 7 && sizeof kBlockInitials - 1 == 3, "one compare a stop byte below");
    const __m128i special0 = _mm_set1_epi8(kSpecialBytes[0]);
    const __m128i special1 = _mm_set1_epi8(kSpecialBytes[1]);
    const __m128i special2 = _mm_set1_epi8(kSpecialBytes[2]);
    const __m128i special3 = _mm_set1_epi8(kSpecialBytes[3]);
    const __m128i special4 = _mm_set1_epi8(kSpecialBytes[4]);
    const __m128i special5 = _mm_set1_epi8(kSpecialBytes[5]);
    const __m128i special6 = _mm_set1_epi8(kSpecialBytes[6]);
    const __m128i delimiter = _mm_set1_epi8(delimiterFirst);
    const __m128i caseBit = _mm_set1_epi8(0x20);
    const __m128i initial0 = _mm_set1_epi8(kBlockInitials[0]);
    const __m128i initial1 = _mm_set1_epi8(kBlockInitials[1]);
    const __m128i initial2 = _mm_set1_epi8(kBlockInitials[2]);
    const __m128i beforeLower = _mm_set1_epi8('a' - 1);
    const __m128i pastLower = _mm_set1_epi8('z' + 1);
    const __m128i beforeDigit = _mm_set1_epi8('0' - 1);
    const __m128i pastDigit = _mm_set1_epi8('9' + 1);
    const __m128i underscore = _mm_set1_epi8('_');
    for (; pos + 16 <= size; pos += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + pos));
        const __m128i lower = _mm_or_si128(v, caseBit);
        // Which of the bytes before these are word characters (bytes from
        // 0x80 compare negative).
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + pos - 1));
        const __m128i pLower = _mm_or_si128(p, caseBit);
        __m128i word = _mm_and_si128(_mm_cmpgt_epi8(pLower, beforeLower), _mm_cmplt_epi8(pLower, pastLower));
        word = _mm_or_si128(word, _mm_and_si128(_mm_cmpgt_epi8(p, beforeDigit), _mm_cmplt_epi8(p, pastDigit)));
        word = _mm_or_si128(word, _mm_or_si128(_mm_cmpeq_epi8(p, underscore), _mm_cmplt_epi8(p, _mm_setzero_si128())));
        __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, special0), _mm_cmpeq_epi8(v, special1));
        hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, special2), _mm_cmpeq_epi8(v, special3)));
        hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, special4), _mm_cmpeq_epi8(v, special5)));
        hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, special6), _mm_cmpeq_epi8(v, delimiter)));
        __m128i initial = _mm_or_si128(_mm_cmpeq_epi8(lower, initial0), _mm_cmpeq_epi8(lower, initial1));
        initial = _mm_or_si128(initial, _mm_cmpeq_epi8(lower, initial2));
        hit = _mm_or_si128(hit, _mm_andnot_si128(word, initial));
        const int mask = _mm_movemask_epi8(hit);
        if (mask != 0) return pos + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    for (; pos < size && !IsStatementStop(text[pos], delimiterFirst); ++pos) {
    }
    return pos;
}

#if defined(SCRIVANE_AVX2_PATHS)
// The stops of 64 bytes at once, and the bytes that passing a quoted text
// needs: bit i of each mask is about text[i]. text[-1] must be readable.
struct StopMasks {
    uint64_t stops;      // what NextStatementStop() stops at
    uint64_t quotes;     // ' " and `
    uint64_t backslash;  // with Escapes only
};

template <bool Escapes>
__attribute__((target("avx2"))) void ClassifyAvx2(const char* text, char delimiterFirst, StopMasks& out) {
    static_assert(sizeof kSpecialBytes - 1 == 7 && sizeof kBlockInitials - 1 == 3, "one compare a stop byte");
    static_assert(kSpecialBytes[1] == '\'' && kSpecialBytes[2] == '"' && kSpecialBytes[3] == '`',
                  "the quotes' mask is taken from the specials'");
    const __m256i caseBit = _mm256_set1_epi8(0x20);
    uint64_t stops = 0, quotes = 0, backslash = 0;
    for (int half = 0; half < 2; ++half) {
        const char* at = text + 32 * half;
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at - 1));
        const __m256i pLower = _mm256_or_si256(p, caseBit);
        // Word characters before each byte (bytes from 0x80 compare negative).
        __m256i word = _mm256_and_si256(_mm256_cmpgt_epi8(pLower, _mm256_set1_epi8('a' - 1)),
                                        _mm256_cmpgt_epi8(_mm256_set1_epi8('z' + 1), pLower));
        word = _mm256_or_si256(word, _mm256_and_si256(_mm256_cmpgt_epi8(p, _mm256_set1_epi8('0' - 1)),
                                                      _mm256_cmpgt_epi8(_mm256_set1_epi8('9' + 1), p)));
        word = _mm256_or_si256(word, _mm256_or_si256(_mm256_cmpeq_epi8(p, _mm256_set1_epi8('_')),
                                                     _mm256_cmpgt_epi8(_mm256_setzero_si256(), p)));
        const __m256i quote =
            _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(kSpecialBytes[1])),
                                            _mm256_cmpeq_epi8(v, _mm256_set1_epi8(kSpecialBytes[2]))),
                            _mm256_cmpeq_epi8(v, _mm256_set1_epi8(kSpecialBytes[3])));
        __m256i hit = _mm256_or_si256(quote, _mm256_cmpeq_epi8(v, _mm256_set1_epi8(kSpecialBytes[0])));
        hit = _mm256_or_si256(hit, _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(kSpecialBytes[4])),
                                                   _mm256_cmpeq_epi8(v, _mm256_set1_epi8(kSpecialBytes[5]))));
        hit = _mm256_or_si256(hit, _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(kSpecialBytes[6])),
                                                   _mm256_cmpeq_epi8(v, _mm256_set1_epi8(delimiterFirst))));
        const __m256i lower = _mm256_or_si256(v, caseBit);
        __m256i initial = _mm256_or_si256(_mm256_cmpeq_epi8(lower, _mm256_set1_epi8(kBlockInitials[0])),
                                          _mm256_cmpeq_epi8(lower, _mm256_set1_epi8(kBlockInitials[1])));
        initial = _mm256_or_si256(initial, _mm256_cmpeq_epi8(lower, _mm256_set1_epi8(kBlockInitials[2])));
        hit = _mm256_or_si256(hit, _mm256_andnot_si256(word, initial));
        const int shift = 32 * half;
        stops |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(hit))} << shift;
        quotes |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(quote))} << shift;
        if (Escapes) {
            const __m256i escape = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'));
            backslash |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(escape))} << shift;
        }
    }
    out = {stops, quotes, backslash};
}

// A quoted text that opens at bit `open` of the masks of `text` (the 64
// bytes they describe) and closes among them: the bit after its close, with
// the LFs inside it added to `lines`; 0 when it does not close there or that
// cannot be told from the masks (a close on the last bit may be a doubled
// quote; escapes are left to the long way).
inline unsigned QuoteClose(const char* text, const StopMasks& masks, unsigned open, bool backslashEscapes,
                           int64_t* lines) {
    const char quote = text[open];
    uint64_t ahead = open < 63 ? masks.quotes & (~uint64_t{0} << (open + 1)) : 0;
    while (ahead != 0) {
        const unsigned close = static_cast<unsigned>(__builtin_ctzll(ahead));
        ahead &= ahead - 1;
        if (text[close] != quote) continue;  // another kind of quote, inside
        if (close == 63) return 0;
        if (text[close + 1] == quote) {
            // A doubled quote stands for the quote and the text goes on.
            ahead &= ahead - 1;
            continue;
        }
        const uint64_t inside = (uint64_t{1} << close) - (uint64_t{2} << open);  // bits open+1 .. close-1
        if (backslashEscapes && quote != '`' && (masks.backslash & inside) != 0) return 0;
        // Only a stop can be an LF: most quoted texts hold none.
        if ((masks.stops & inside) != 0) *lines += CountLines(text + open + 1, close - open - 1);
        return close + 1;
    }
    return 0;
}
#endif

bool WordIs(const char* word, size_t length, const char* upper) {
    const size_t wanted = std::strlen(upper);
    if (length != wanted) return false;
    for (size_t i = 0; i < length; ++i) {
        char c = word[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[i]) return false;
    }
    return true;
}

}  // namespace

bool Splitter::passDelimiterLine() {
    const char* text = data_ + at_;
    const size_t rest = size_ - at_;
    if (rest < 10 || (text[0] | 0x20) != 'd' || !WordIs(text, 9, "DELIMITER") || (text[9] != ' ' && text[9] != '\t')) {
        return false;
    }
    const char* lf = static_cast<const char*>(std::memchr(text, '\n', rest));
    const size_t length = lf != nullptr ? static_cast<size_t>(lf - text) : rest;
    size_t from = 9;
    while (from < length && (text[from] == ' ' || text[from] == '\t')) ++from;
    size_t to = from;
    while (to < length && text[to] != ' ' && text[to] != '\t' && text[to] != '\r') ++to;
    // A line without a delimiter, or one too long to keep, is a statement.
    if (to == from || to - from >= sizeof delimiter_) return false;
    std::memcpy(delimiter_, text + from, to - from);
    delimiterLength_ = to - from;
    at_ += lf != nullptr ? length + 1 : length;
    if (lf != nullptr) ++line_;
    return true;
}

bool Splitter::passBetweenStatements() {
    while (at_ < size_) {
        const char c = data_[at_];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++at_;
        } else if (c == '\n') {
            ++at_;
            ++line_;
            midLine_ = false;
            return false;
        } else if (c == '-' && at_ + 1 < size_ && data_[at_ + 1] == '-') {
            const void* lf = std::memchr(data_ + at_, '\n', size_ - at_);
            at_ = lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - data_) : size_;
        } else if (c == '/' && at_ + 1 < size_ && data_[at_ + 1] == '*') {
            at_ = skipQuoted(at_, '*');
        } else {
            return true;
        }
    }
    return false;
}

size_t Splitter::skipQuoted(size_t at, char quote) {
    const char* text = data_;
    size_t pos = at + (quote == '*' ? 2 : 1);
    for (;;) {
        size_t stop = pos;
        if (quote == '*') {
            const void* close = memmem(text + pos, size_ - pos, "*/", 2);
            stop = close != nullptr ? static_cast<size_t>(static_cast<const char*>(close) - text) + 2 : size_;
            line_ += CountLines(text + at, stop - at);
            return stop;
        }
        const void* close = std::memchr(text + pos, quote, size_ - pos);
        stop = close != nullptr ? static_cast<size_t>(static_cast<const char*>(close) - text) : size_;
        if (backslashEscapes_ && quote != '`') {
            const void* escape = std::memchr(text + pos, '\\', stop - pos);
            if (escape != nullptr) stop = static_cast<size_t>(static_cast<const char*>(escape) - text);
        }
        if (stop >= size_) {
            line_ += CountLines(text + at, size_ - at);
            return size_;
        }
        if (text[stop] == '\\') {
            pos = stop + 2;  // the escaped character, whatever it is
            if (pos > size_) pos = size_;
            continue;
        }
        // A doubled quote stands for the quote and the text goes on.
        if (stop + 1 < size_ && text[stop + 1] == quote) {
            pos = stop + 2;
            continue;
        }
        line_ += CountLines(text + at, stop + 1 - at);
        return stop + 1;
    }
}

size_t Splitter::skipDollarQuoted(size_t at, size_t tagLength) {
    // The tag with both dollars is tagLength + 2 bytes; the text ends at its
    // next occurrence.
    const size_t open = tagLength + 2;
    const void* close = memmem(data_ + at + open, size_ - at - open, data_ + at, open);
    const size_t stop = close != nullptr ? static_cast<size_t>(static_cast<const char*>(close) - data_) + open : size_;
    line_ += CountLines(data_ + at, stop - at);
    return stop;
}

size_t Splitter::statementEnd(size_t begin) {
    const char* text = data_;
    int depth = 0;
    bool firstWord = true;
    size_t pos = begin;
    const char delimiterFirst = delimiter_[0];
    // Once the first word is behind, only the stops are looked at: bytes
    // inside words are never looked at anyway (a word is passed whole at its
    // start), and a word that does not begin with a stop cannot matter. A
    // delimiter that begins with a word character would be met inside words
    // too, so it keeps the byte-by-byte walk.
    const bool skipping = !IsWordCharacter(delimiterFirst);
#if defined(SCRIVANE_AVX2_PATHS)
    // Where 64 bytes lie ahead, the stops among them are classified at once
    // and taken from the masks, and a quoted text that closes among them is
    // passed from the masks as well.
    const bool masking = skipping && HasAvx2();
    StopMasks masks;
    size_t maskBase = 0;
    bool masked = false;  // masks hold text[maskBase, maskBase + 64)
#endif
    while (pos < size_) {
        if (skipping && !firstWord) {
            bool fromMasks = false;  // the next stop came from the masks
#if defined(SCRIVANE_AVX2_PATHS)
            if (masking && size_ - pos >= 64) {
                if (!masked || pos - maskBase >= 64) {
                    maskBase = pos;
                    if (backslashEscapes_) {
                        ClassifyAvx2<true>(text + pos, delimiterFirst, masks);
                    } else {
                        ClassifyAvx2<false>(text + pos, delimiterFirst, masks);
                    }
                    masked = true;
                }
                uint64_t ahead = masks.stops & (~uint64_t{0} << (pos - maskBase));
                // The stops the masks settle on their own, taken here: the
                // delimiter of one byte, and quoted texts that close among
                // them. Any other goes the long way below.
                while (ahead != 0) {
                    const unsigned bit = static_cast<unsigned>(__builtin_ctzll(ahead));
                    const char stop = text[maskBase + bit];
                    if (stop == delimiterFirst) {
                        if (depth != 0 || delimiterLength_ != 1) break;
                        at_ = maskBase + bit + 1;
                        midLine_ = true;
                        return maskBase + bit;
                    }
                    if (stop != '\'' && stop != '"' && stop != '`') break;
                    const unsigned after = QuoteClose(text + maskBase, masks, bit, backslashEscapes_, &line_);
                    if (after == 0) break;
                    ahead = after < 64 ? masks.stops & (~uint64_t{0} << after) : 0;
                }
                if (ahead == 0) {
                    pos = maskBase + 64;
                    continue;
                }
                pos = maskBase + static_cast<size_t>(__builtin_ctzll(ahead));
                fromMasks = true;
            }
#endif
            if (!fromMasks) {
                pos = NextStatementStop(text, size_, pos, delimiterFirst);
                if (pos >= size_) break;
            }
        }
        const char c = text[pos];
        const uint8_t byteClass = kStatementBytes.of[static_cast<unsigned char>(c)];
        if (byteClass == 0 && c != delimiterFirst) {
            ++pos;  // a blank or punctuation
            continue;
        }
        if (c == '\n') {
            ++pos;
            ++line_;
            // A separator line ends the statement; it belongs to none.
            const void* lf = std::memchr(text + pos, '\n', size_ - pos);
            const size_t lineLength =
                lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - text) + 1 - pos : size_ - pos;
            if (lineLength != 0 && lineLength <= kLongestSeparator && IsSeparator(text + pos, lineLength)) {
                at_ = pos + lineLength;
                if (lf != nullptr) ++line_;
                midLine_ = false;
                return pos;
            }
            continue;
        }
        if (depth == 0 && c == delimiterFirst && size_ - pos >= delimiterLength_ &&
            std::memcmp(text + pos, delimiter_, delimiterLength_) == 0) {
            at_ = pos + delimiterLength_;
            midLine_ = true;
            return pos;
        }
        if (c == '\'' || c == '"' || c == '`') {
            pos = skipQuoted(pos, c);
        } else if (c == '-' && pos + 1 < size_ && text[pos + 1] == '-') {
            const void* lf = std::memchr(text + pos, '\n', size_ - pos);
            pos = lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - text) : size_;
        } else if (c == '/' && pos + 1 < size_ && text[pos + 1] == '*') {
            pos = skipQuoted(pos, '*');
        } else if (c == '$' && (pos == begin || !IsWordCharacter(text[pos - 1]))) {
            // $$ or $tag$ with a tag that does not begin with a digit.
            size_t tag = pos + 1;
            if (tag < size_ && !(text[tag] >= '0' && text[tag] <= '9')) {
                while (tag < size_ && IsWordCharacter(text[tag]) && text[tag] != '$') ++tag;
            }
            if (tag < size_ && text[tag] == '$') {
                pos = skipDollarQuoted(pos, tag - pos - 1);
            } else {
                ++pos;
            }
        } else if (IsWordCharacter(c) && (pos == begin || !IsWordCharacter(text[pos - 1]))) {
            // Words longer than BEGIN cannot matter: where the stops are
            // taken from masks or a skip, a word is left after six bytes (a
            // stop inside a word is never one that begins a word).
            const size_t limit = skipping && size_ - pos > 6 ? pos + 6 : size_;
            size_t end = pos;
            while (end < limit && IsWordCharacter(text[end])) ++end;
            const char* word = text + pos;
            const size_t length = end - pos;
            // Only BEGIN, CASE and END matter: most words are passed at their
            // first letter or length.
            const bool blockWord = length >= 3 && length <= 5 && IsBlockInitial(c);
            if (blockWord && WordIs(word, length, "BEGIN")) {
                if (!firstWord) ++depth;
            } else if (blockWord && WordIs(word, length, "CASE")) {
                ++depth;
            } else if (blockWord && depth > 0 && WordIs(word, length, "END")) {
                // END IF, END LOOP, ... close blocks that were never counted.
                size_t next = end;
                while (next < size_ && (text[next] == ' ' || text[next] == '\t')) ++next;
                size_t nextEnd = next;
                while (nextEnd < size_ && IsWordCharacter(text[nextEnd])) ++nextEnd;
                const char* following = text + next;
                const size_t followingLength = nextEnd - next;
                if (!WordIs(following, followingLength, "IF") && !WordIs(following, followingLength, "LOOP") &&
                    !WordIs(following, followingLength, "WHILE") && !WordIs(following, followingLength, "REPEAT") &&
                    !WordIs(following, followingLength, "FOR")) {
                    --depth;
                }
            }
            firstWord = false;
            pos = end;
        } else {
            ++pos;
        }
    }
    at_ = size_;
    return size_;
}

}  // namespace script

}  // namespace scrivane
