#pragma once
// Splitter: finds the batches of a script held whole in memory (a mapped file)
// without copying it. Each batch comes out as the span of raw file bytes it
// was read from, with the line it begins on and the notes that preceded it.
//
// The file is read the way text mode reads it: a CR LF pair counts as one LF,
// so "go\r\n" separates and a CR LF inside a batch is an LF of its text. The
// span itself is raw; TranslateSpan() gives the text as the batch has it.
//
// Lines outside a batch:
// - "#" lines, and lines holding no ASCII letter and none of ; . { } ( ) ,
//   are skipped; "--" lines are comments, "-- !" lines notes;
// - a line beginning with "/*" is skipped through the matching "*/", across
//   lines; the rest of the line after "*/" is classified as a line of its own
//   (a statement there starts the batch). A "/*" never closed up to the end
//   of the file skips its own line only, as it always did, so no statement
//   after it is swallowed;
// - a line holding only "go" (any case) or "/" separates batches, inside a
//   batch too; any other line starts a batch, which runs up to the next
//   separator line or the end of the file.
//
// In statement mode each SQL statement is a batch of its own: a statement
// ends at the delimiter (";" unless a "DELIMITER x" line, in any letter
// case, set another) outside quotes ('', "", ``), comments (--, /* */),
// dollar quotes ($$ or $tag$) and BEGIN ... END / CASE ... END blocks, or at
// a separator line, or at the end of the file. The delimiter belongs to no
// statement. Between statements on a line, blanks and comments are skipped;
// at a line start the lines are classified as above (notes, comments,
// separators). A BEGIN that opens a statement (a transaction) opens no
// block; END IF, END LOOP, END WHILE, END REPEAT and END FOR close none.
//
// Invariants: at_ <= size_; at_ is at a line start, at the rest of a line
// after a block comment, or (statement mode, midLine_) after a delimiter;
// line_ is the 1-based number of the line holding at_.
#include <cstddef>
#include <cstdint>

#include "scrivane/script/textbuffer.h"

namespace scrivane {

namespace script {

// The largest batch a script may hold, in raw bytes: drivers crash or fail on
// larger statements, so such a file is refused when it is loaded.
constexpr uint64_t kLargestBatch = uint64_t{1} << 30;

struct SplitBatch {
    uint64_t begin;      // offset of the batch's first byte in the input
    uint64_t length;     // raw bytes, CR LF pairs counted as two
    int64_t firstLine;   // 1-based line of the input the batch begins on
    const char* note;    // the notes before the batch (translated), or null; valid until the next call
    size_t noteLength;
};

enum class SplitMode { Batches, Statements };

// Where a split stands between two calls of next(): enough to go on from the
// same place over another range of the same file (the next mapping window).
struct SplitState {
    int64_t line = 1;       // the line that the position is on
    bool midLine = false;   // statement mode: the position follows a delimiter on its line
    char delimiter[16] = ";";
    size_t delimiterLength = 1;
};

class Splitter {
public:
    enum class Failure { None, NoMemory, Nul, TooLarge };

    // Splits `data[0, size)`, which must stay readable while the splitter is
    // used; offsets and line numbers count from data[0] (line 1). A leading
    // byte-order mark is the caller's to cut off. `backslashEscapes`: in
    // statement mode, a backslash inside a quoted text escapes the next
    // character (MySQL's default).
    Splitter(const char* data, size_t size, SplitMode mode = SplitMode::Batches, bool backslashEscapes = false);
    // Goes on from `from` (a state() of an earlier splitter of the same
    // file), with data[0] at the position that state was taken at.
    Splitter(const char* data, size_t size, SplitMode mode, bool backslashEscapes, const SplitState& from);
    Splitter(const Splitter&) = delete;
    Splitter& operator=(const Splitter&) = delete;

    // 1 with the next batch in `batch`, 0 at the end of the input, -1 on a
    // failure (failure(), failureLine()); a failure is met only where the
    // splitter gets to it, so the batches before it come out first.
    int next(SplitBatch& batch);

    // Where the split stands: the offset next() goes on from, and its state.
    size_t position() const { return at_; }
    SplitState state() const;
    // True when the last next() read up to the end of the input, looked
    // there for the close of a comment, or classified a line that the end of
    // the input cuts: over a range that ends before the file does, its
    // result may change once the range is longer.
    bool reachedEnd() const { return at_ >= size_ || lookedToEnd_; }

    Failure failure() const { return failure_; }
    // The line of the NUL byte, or the first line of the batch that is too large.
    int64_t failureLine() const { return failureLine_; }

private:
    // Classifies the line (or rest of a line) at at_ outside a batch and
    // moves past it; true when it starts a batch (at_ is then unchanged).
    bool passOutsideLine(int* result);
    int fail(Failure failure, int64_t line);
    // Batch mode: the end of the batch that begins at at_, on the line
    // passOutsideLine() just found to start it (a separator line or the
    // end), with at_ and line_ moved past it.
    size_t batchEnd();
    // Statement mode: the end of the statement that begins at `begin` (the
    // delimiter, a separator line or the end), with at_ and line_ moved past
    // it. Lines counted into line_ as they are passed.
    size_t statementEnd(size_t begin);
    // Statement mode, after a delimiter: passes blanks and comments on the
    // rest of the line; true when a statement begins at at_.
    bool passBetweenStatements();
    // Statement mode, at a line start: a "DELIMITER x" line sets the
    // delimiter and is passed; true when it was one.
    bool passDelimiterLine();
    // Skips a quoted text or comment that begins at `at`, counting its lines;
    // returns the offset after it (size_ when it never closes).
    size_t skipQuoted(size_t at, char quote);
    size_t skipDollarQuoted(size_t at, size_t tagLength);

    const char* data_;
    size_t size_;
    size_t at_ = 0;
    int64_t line_ = 1;
    int64_t firstLine_ = 1;  // the line data_[0] is on
    bool lookedToEnd_ = false;  // the last next() looked to the end for a comment's close or a line's LF
    // The LF of the line passOutsideLine() last found to start a batch, or
    // size_ when that line has none: the batch's first line, not searched again.
    size_t startLineLf_ = 0;
    // The offset of the first NUL byte before `end`, or size_ when there is
    // none there.
    size_t nulBefore(size_t end);

    size_t nulAt_;            // offset of the first NUL byte found, or size_ when none was found yet
    size_t nulChecked_ = 0;   // data_[0, nulChecked_) has been searched for a NUL
    TextBuffer note_;
    bool noteTaken_ = false;  // note_ went out with a batch: cleared at the next call
    SplitMode mode_;
    bool backslashEscapes_;
    bool midLine_ = false;     // statement mode: at_ follows a delimiter on its line
    char delimiter_[16] = ";";
    size_t delimiterLength_ = 1;
    Failure failure_ = Failure::None;
    int64_t failureLine_ = 0;
};

// True when the text of a batch differs from its raw span: it holds a CR LF
// pair, or it ends the input with a CR (which reads as a blank).
bool SpanNeedsTranslation(const char* span, size_t length, bool endsInput);
// Appends the text of a raw span to `out` (CR LF read as LF, a CR that ends
// the input read as a blank). False when memory runs out.
bool TranslateSpan(const char* span, size_t length, bool endsInput, TextBuffer& out);
// A 32-bit check of text[0, length), to tell whether bytes read again are
// the bytes read before: not a cryptographic hash, a fast one that any
// ordinary change (an edit, a truncation, a shift) alters.
uint32_t SpanCheck(const char* text, size_t length);
// Whether the text holds a CR, '$' or '.': the bytes a translation or a
// substitution starts from. Without them the loader has nothing to look for.
bool SpanHasMarks(const char* text, size_t length);
// Number of LF bytes in text[0, length).
int64_t CountLines(const char* text, size_t length);

}  // namespace script

}  // namespace scrivane
