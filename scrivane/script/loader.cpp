// Reading a script file and splitting it into batches.
#include "scrivane/script/linereader.h"
#include "scrivane/script/script.h"
#include "scrivane/script/substitute.h"
#include "scrivane/script/textbuffer.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>

namespace scrivane {

#endif

namespace {

// Room the batch and note buffers start with and grow by at least.
constexpr size_t kBufferStep = 131072;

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

// A whole line that is "go" in any letter case, or "/", with or without a
// following LF or CR LF.
bool IsSeparator(const char* text, size_t length) {
    if (length >= 2 && text[length - 2] == '\r' && text[length - 1] == '\n') {
        length -= 2;
    } else if (length >= 1 && text[length - 1] == '\n') {
        length -= 1;
    }
    if (length == 1) return text[0] == '/';
    return length == 2 && (text[0] == 'g' || text[0] == 'G') && (text[1] == 'o' || text[1] == 'O');
}

// The whole lines at the start of `text` (which starts a line) up to the
// first separator line or incomplete line: their length, and their count in
// `lines`. Short lines are the only candidates for separators, so the scan
// looks at 16 bytes at a time and inspects single lines only in blocks that
// hold a line of at most four characters.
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
        const uint32_t shortLines = both & ((both << 1) | (both << 2) | (both << 3) | (both << 4));
        previous = mask;
        if ((shortLines >> 16) == 0) {
            if (mask != 0) {
                for (uint32_t bits = mask; bits != 0; bits &= bits - 1) ++count;  // few bits: cheaper than a popcount call
                lineStart = at + static_cast<size_t>(31 - __builtin_clz(mask)) + 1;
            }
            continue;
        }
        for (uint32_t bits = mask; bits != 0; bits &= bits - 1) {
            const size_t end = at + static_cast<size_t>(__builtin_ctz(bits)) + 1;
            if (end - lineStart <= 4 && IsSeparator(text + lineStart, end - lineStart)) {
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
        if (end - lineStart <= 4 && IsSeparator(text + lineStart, end - lineStart)) break;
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

// The reader's state over one load. Pieces of one line share the line's
// classification, which is decided by the line as a whole: the beginning of a
// line always lies in its first piece; only the skip test ("holds no letter
// nor mark") may need later pieces, so an undecided first piece is held in
// `pending_` until the line shows a mark or ends.
class SqlScript::Loader {
public:
    Loader(SqlScript& script, char* source)
        : script_(script), source_(source), substituter_(*script.variables_) {
        batch_.setMinimumStep(kBufferStep);
        note_.setMinimumStep(kBufferStep);
        pending_.setMinimumStep(kBufferStep);
        longLine_.setMinimumStep(kBufferStep);
    }

    // 0, or -1 with the script's error set.
    int piece(char* text, size_t length, bool lineStart, bool lineEnd) {
        // A CR that ends the last line of the file is read as a blank.
        if (lineEnd && text[length - 1] == '\r') text[length - 1] = ' ';
        if (lineStart) return firstPiece(text, length, lineEnd);
        switch (line_) {
            case Line::Batch:
                return batchPiece(text, length, lineEnd);
            case Line::Note:
                return append(note_, text, length);
            case Line::Drop:
                return 0;
            case Line::Pending:
                if (append(pending_, text, length) != 0) return -1;
                if (HasLineMark(text, length)) {
                    const int result = decide(pending_.data(), pending_.length(), lineEnd);
                    pending_.clear();
                    return result;
                }
                if (lineEnd) {
                    pending_.clear();  // the whole line was skippable
                    line_ = Line::Drop;
                }
                return 0;
        }
        return 0;
    }

    // Inside a batch, at a line start: takes the whole lines buffered in
    // `reader` up to the next separator line in one go (lines in a batch need
    // no other test). Leaves the separator, an incomplete line and input that
    // may hold a NUL to piece(). 0, or -1 with the script's error set.
    int batchLines(script::LineReader& reader) {
        if (!inBatch_ || reader.mayHoldNul()) return 0;
        for (;;) {
            const char* text;
            size_t length;
            if (reader.peek(&text, &length) <= 0) return 0;  // the end, or a failure that next() reports
            int64_t lines = 0;
            const size_t taken = WholeLinesBeforeSeparator(text, length, &lines);
            if (lines == 0) return 0;
            if (batchText(text, taken) != 0) return -1;
            reader.consume(taken, lines);
            if (taken != length) return 0;  // stopped at a separator or an incomplete line
        }
    }

    // The batch still open at the end of the input; notes after it are dropped.
    int finish() { return inBatch_ ? endBatch() : 0; }

private:
    enum class Line { Batch, Note, Drop, Pending };

    int firstPiece(char* text, size_t length, bool lineEnd) {
        if (inBatch_) {
            if (lineEnd && IsSeparator(text, length)) return endBatch();
            line_ = Line::Batch;
            return batchPiece(text, length, lineEnd);
        }
        line_ = Line::Drop;
        if (text[0] == '#' || StartsWith(text, length, "/*")) return 0;
        if (HasLineMark(text, length)) return decide(text, length, lineEnd);
        if (lineEnd) return 0;
        line_ = Line::Pending;
        pending_.clear();
        return append(pending_, text, length);
    }

    // Classifies a line outside a batch by its beginning; `text` holds the
    // line so far (all of it when `lineEnd`).
    int decide(const char* text, size_t length, bool lineEnd) {
        if (lineEnd && IsSeparator(text, length)) {
            line_ = Line::Drop;
            return endBatch();
        }
        if (StartsWith(text, length, "-- !")) {
            line_ = Line::Note;
            return append(note_, text + 4, length - 4);
        }
        if (StartsWith(text, length, "--")) {
            line_ = Line::Drop;
            return 0;
        }
        inBatch_ = true;
        line_ = Line::Batch;
        return batchPiece(text, length, lineEnd);
    }

    // A piece of a batch line: a whole line goes on at once, the pieces of a
    // longer one are gathered until its end.
    int batchPiece(const char* text, size_t length, bool lineEnd) {
        if (lineEnd && longLine_.empty()) return batchText(text, length);
        if (append(longLine_, text, length) != 0) return -1;
        if (!lineEnd) return 0;
        const int result = batchText(longLine_.data(), longLine_.length());
        longLine_.clear();
        return result;
    }

    // Appends whole lines to the batch text, substituted. A reference never
    // reaches past the line end that closes it, so substituting line by line
    // gives what substituting the whole batch would.
    int batchText(const char* text, size_t length) {
        const int changed = substituter_.run(text, length, batch_);
        if (changed > 0 || (changed == 0 && batch_.append(text, length))) return 0;
        script_.setError("Out of memory re-allocating query buffer");
        return -1;
    }

    // A separator (or the end): adds the batch with the notes. Without a
    // batch the notes wait for the next one. (The batch text may have
    // substituted to nothing; it is still a batch.)
    int endBatch() {
        if (!inBatch_) return 0;
        inBatch_ = false;
        if (script_.addBatch(batch_, note_, source_) != 0) return -1;
        batch_.clear();
        note_.clear();
        return 0;
    }

    int append(script::TextBuffer& buffer, const char* text, size_t length) {
        if (buffer.append(text, length)) return 0;
        script_.setError("Out of memory re-allocating query buffer");
        return -1;
    }

    SqlScript& script_;
    char* source_;
    bool inBatch_ = false;
    Line line_ = Line::Drop;
    script::TextBuffer batch_;
    script::TextBuffer note_;
    script::TextBuffer pending_;   // a first piece without letters or marks, until its line decides
    script::TextBuffer longLine_;  // pieces of a batch line longer than a piece
    script::Substituter substituter_;
};

int SqlScript::load(const char* path, const char* source) {
    setError(nullptr);
    if (path == nullptr) {
        setError("No script file given");
        return -1;
    }
    script::LineReader reader;
    if (reader.openFile(path) != 0) {
        if (reader.failure() == script::LineReader::Failure::NoMemory) {
            setError("Out of memory allocating the read buffer");
        } else {
            setErrorFormat("Can't open %s for read", path);
        }
        return -1;
    }
    return loadFrom(reader, path, source);
}

int SqlScript::loadBuffer(const void* bytes, size_t length, const char* name, const char* source) {
    setError(nullptr);
    script::LineReader reader;
    if (reader.openMemory(bytes, length) != 0) {
        setError("Out of memory allocating the read buffer");
        return -1;
    }
    return loadFrom(reader, name != nullptr ? name : "script", source);
}

int SqlScript::loadFrom(script::LineReader& reader, const char* name, const char* source) {
    char* sourceCopy = nullptr;
    if (source != nullptr && (sourceCopy = keepSource(source)) == nullptr) {
        setError("Out of memory copying the source name");
        return -1;
    }
    Loader loader(*this, sourceCopy);
    script::LinePiece piece;
    int got;
    while ((got = reader.next(piece)) > 0) {
        if (loader.piece(piece.text, piece.length, piece.lineStart, piece.lineEnd) != 0) return -1;
        if (piece.lineEnd && loader.batchLines(reader) != 0) return -1;
    }
    if (got < 0) {
        switch (reader.failure()) {
            case script::LineReader::Failure::Utf16:
                setErrorFormat("%s is UTF-16 text (it starts with a UTF-16 byte-order mark); "
                               "save it as UTF-8 or single-byte text",
                               name);
                break;
            case script::LineReader::Failure::Nul:
                setErrorFormat("%s holds a NUL byte on line %lld; it is not a text file", name,
                               static_cast<long long>(reader.lineNumber()));
                break;
            default:
                setErrorFormat("Can't read %s: %s", name, std::strerror(reader.errorNumber()));
                break;
        }
        return -1;
    }
    return loader.finish();
}

}  // namespace scrivane
