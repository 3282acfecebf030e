#include "scrivane/script/linereader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace scrivane {

namespace script {

LineReader::LineReader(size_t readSize) : readSize_(readSize != 0 ? readSize : 1) {}

LineReader::~LineReader() {
    if (fd_ >= 0) ::close(fd_);
    std::free(buffer_);
}

int LineReader::fail(Failure failure, int errorNumber) {
    failure_ = failure;
    errorNumber_ = errorNumber;
    return -1;
}

int LineReader::allocate() {
    if (buffer_ != nullptr) return 0;
    // Up to one piece carried over from the last read, one read, and the room
    // for a CR held back from the read before.
    capacity_ = kLinePiece + 1 + readSize_ + 1;
    buffer_ = static_cast<char*>(std::malloc(capacity_));
    return buffer_ != nullptr ? 0 : fail(Failure::NoMemory, ENOMEM);
}

int LineReader::openFile(const char* path) {
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(Failure::Open, errno);
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(Failure::Open, error);
    }
    if (S_ISDIR(info.st_mode)) {
        ::close(fd);
        return fail(Failure::Open, EISDIR);
    }
    fd_ = fd;
    // A small file needs no full-size buffer; should it grow meanwhile, it
    // is still read whole, only in smaller steps.
    if (S_ISREG(info.st_mode)) fitReadSize(static_cast<uint64_t>(info.st_size));
    return allocate();
}

int LineReader::openMemory(const void* bytes, size_t length) {
    memory_ = bytes != nullptr ? static_cast<const char*>(bytes) : "";
    memoryLeft_ = bytes != nullptr ? length : 0;
    fitReadSize(memoryLeft_);
    return allocate();
}

void LineReader::fitReadSize(uint64_t inputSize) {
    if (inputSize < readSize_) readSize_ = inputSize != 0 ? static_cast<size_t>(inputSize) : 1;
}

long LineReader::readRaw(char* to, size_t room) {
    const size_t want = room < readSize_ ? room : readSize_;
    if (fd_ < 0) {
        const size_t count = want < memoryLeft_ ? want : memoryLeft_;
        if (count != 0) std::memcpy(to, memory_, count);
        memory_ += count;
        memoryLeft_ -= count;
        return static_cast<long>(count);
    }
    for (;;) {
        const ssize_t count = ::read(fd_, to, want);
        if (count >= 0) return static_cast<long>(count);
        if (errno != EINTR) return -1;
    }
}

size_t LineReader::translate(size_t from, size_t end) {
    const void* cr = std::memchr(buffer_ + from, '\r', end - from);
    if (cr == nullptr) return end;
    size_t write = static_cast<size_t>(static_cast<const char*>(cr) - buffer_);
    size_t read = write;
    // Here buffer_[read] is a CR; copy the run up to the next CR in one move.
    while (read < end) {
        if (read + 1 == end) {
            pendingCr_ = true;  // its LF may be the first byte of the next read
            break;
        }
        if (buffer_[read + 1] != '\n') buffer_[write++] = '\r';  // a lone CR stays
        ++read;
        const void* next = std::memchr(buffer_ + read, '\r', end - read);
        const size_t stop =
            next != nullptr ? static_cast<size_t>(static_cast<const char*>(next) - buffer_) : end;
        std::memmove(buffer_ + write, buffer_ + read, stop - read);
        write += stop - read;
        read = stop;
    }
    return write;
}

int LineReader::fill() {
    // More than a piece, so a piece that ends at the end of the buffer is
    // known to end the input too.
    if (end_ - start_ > kLinePiece || eof_) return 0;
    if (start_ != 0) {
        std::memmove(buffer_, buffer_ + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    while (end_ <= kLinePiece && !eof_) {
        const size_t from = end_;
        if (pendingCr_) {
            buffer_[end_++] = '\r';
            pendingCr_ = false;
        }
        const long count = readRaw(buffer_ + end_, capacity_ - end_);
        if (count < 0) return fail(Failure::Read, errno);
        if (count == 0) {
            eof_ = true;  // a CR held back is plain text after all
            break;
        }
        if (std::memchr(buffer_ + end_, '\0', static_cast<size_t>(count)) != nullptr) mayHoldNul_ = true;
        end_ = translate(from, end_ + static_cast<size_t>(count));
    }
    return 0;
}

int LineReader::checkByteOrderMark() {
    const unsigned char* head = reinterpret_cast<const unsigned char*>(buffer_ + start_);
    const size_t available = end_ - start_;
    if (available >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
        start_ += 3;
    } else if (available >= 2 && ((head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF))) {
        return fail(Failure::Utf16, 0);
    }
    return 0;
}

int LineReader::prepare() {
    if (failure_ != Failure::None || buffer_ == nullptr) return -1;
    if (fill() != 0) return -1;
    if (!started_) {
        started_ = true;
        // A skipped mark leaves less than a piece buffered: top up again.
        if (checkByteOrderMark() != 0 || fill() != 0) return -1;
    }
    return start_ == end_ ? 0 : 1;
}

int LineReader::peek(const char** text, size_t* length) {
    if (!atLineStart_) return 0;  // the last line ended without a line end
    const int ready = prepare();
    if (ready <= 0) return ready;
    *text = buffer_ + start_;
    *length = end_ - start_;
    return 1;
}

void LineReader::consume(size_t length, int64_t lines) {
    assert(length <= end_ - start_ && length != 0 && buffer_[start_ + length - 1] == '\n');
    start_ += length;
    lineNumber_ += lines;
}

int LineReader::next(LinePiece& piece) {
    const int ready = prepare();
    if (ready <= 0) return ready;

    const size_t available = end_ - start_ < kLinePiece ? end_ - start_ : kLinePiece;
    char* text = buffer_ + start_;
    const void* lf = std::memchr(text, '\n', available);
    const size_t length =
        lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - text) + 1 : available;
    if (atLineStart_) ++lineNumber_;
    if (mayHoldNul_ && std::memchr(text, '\0', length) != nullptr) return fail(Failure::Nul, 0);

    piece.text = text;
    piece.length = length;
    piece.lineStart = atLineStart_;
    // fill() leaves no more than a piece buffered only at the end of the input.
    piece.lineEnd = lf != nullptr || (eof_ && start_ + length == end_);
    atLineStart_ = lf != nullptr;
    start_ += length;
    return 1;
}

}  // namespace script

}  // namespace scrivane
