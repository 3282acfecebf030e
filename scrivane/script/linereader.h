#pragma once
// LineReader: reads a script the way text mode does (a CR LF pair reads as one
// LF) and hands it out in pieces of at most kLinePiece characters, each piece
// ending at the end of its line or at that limit. Lines of any length pass
// through in pieces, so nothing is ever cut off or held whole.
//
// The first bytes are checked for a byte-order mark: a UTF-8 mark is skipped,
// a UTF-16 mark (either byte order) is refused. A NUL byte is refused where it
// is met: texts end at a NUL, so such a file cannot be passed on intact.
//
// Invariants: start_ <= end_ <= capacity_; buffer_[start_, end_) holds read,
// translated, not yet handed out text; pendingCr_ is a CR held back at the end
// of a read because its LF may come with the next one.
#include <cstddef>
#include <cstdint>

namespace scrivane {

namespace script {

constexpr size_t kLinePiece = 8191;

struct LinePiece {
    char* text;      // inside the reader's buffer; valid until the next call; may be modified
    size_t length;   // 1..kLinePiece
    bool lineStart;  // the piece begins a line
    bool lineEnd;    // the piece ends its line (with its LF, or at the end of the input)
};

class LineReader {
public:
    enum class Failure { None, NoMemory, Open, Read, Utf16, Nul };

    // `readSize` is the most read from the source at once (tests use small
    // sizes to put read boundaries everywhere).
    explicit LineReader(size_t readSize = 1u << 20);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // Open a file (a directory counts as unopenable) or take the bytes of a
    // memory block, which must outlive the reader. -1 on failure, see
    // failure() (Failure::NoMemory when the buffer cannot be allocated).
    int openFile(const char* path);
    int openMemory(const void* bytes, size_t length);

    // 1 with the next piece in `piece` (the last piece of the input always
    // has lineEnd set), 0 at the end of the input, -1 on
    // failure (see failure(), errorNumber(), lineNumber()).
    int next(LinePiece& piece);

    // Bulk access for callers that take whole lines at once. 0 when not at a
    // line start; else the buffered text from here (at least kLinePiece bytes unless the
    // input ends sooner), 1, or 0 at the end, or -1 on failure. The text may
    // hold a NUL when mayHoldNul() is true; such input must go through next(),
    // which reports it.
    int peek(const char** text, size_t* length);
    // Passes over `length` peeked bytes that end just after the LF of the
    // `lines`-th line.
    void consume(size_t length, int64_t lines);
    bool mayHoldNul() const { return mayHoldNul_; }

    Failure failure() const { return failure_; }
    int errorNumber() const { return errorNumber_; }
    // 1-based number of the line the last piece (or the failure) is on.
    int64_t lineNumber() const { return lineNumber_; }

private:
    int fail(Failure failure, int errorNumber);
    // Fills the buffer and checks the start of the input: 1 with text
    // buffered, 0 at the end, -1 on failure.
    int prepare();
    int allocate();
    // Lowers the read size to an input known to be smaller.
    void fitReadSize(uint64_t inputSize);
    // Reads until more than kLinePiece bytes are buffered or the input ends.
    int fill();
    // Reads raw bytes into `to`; the count, 0 at the end, -1 on error.
    long readRaw(char* to, size_t room);
    // Drops the CR of each CR LF pair in buffer_[from, end_) and holds back a
    // trailing CR; returns the new end.
    size_t translate(size_t from, size_t end);
    int checkByteOrderMark();

    char* buffer_ = nullptr;
    size_t capacity_ = 0;
    size_t readSize_;
    size_t start_ = 0;
    size_t end_ = 0;
    int fd_ = -1;
    const char* memory_ = nullptr;
    size_t memoryLeft_ = 0;
    bool eof_ = false;
    bool pendingCr_ = false;
    bool mayHoldNul_ = false;  // a NUL was read and may still be in the buffer
    bool atLineStart_ = true;
    bool started_ = false;
    int64_t lineNumber_ = 0;
    Failure failure_ = Failure::None;
    int errorNumber_ = 0;
};

}  // namespace script

}  // namespace scrivane
