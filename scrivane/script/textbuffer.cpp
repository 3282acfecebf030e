/*
 * Implements TextBuffer over malloc/realloc/free storage that always keeps one byte past capacity_
 * for a terminator. Every write path (append, terminate) goes through reserve(). copyExact() and
 * release() hand the contents out, and release() also gives up ownership.
 */
#include "scrivane/script/textbuffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace scrivane {

namespace script {

TextBuffer::~TextBuffer() { std::free(data_); }

bool TextBuffer::reserve(size_t total) {
    // The null check makes even reserve(0) on an empty buffer allocate, so terminate() has storage
    // to write into.
    if (total <= capacity_ && data_ != nullptr) return true;
    // Grows by max(capacity, step): from 0 with step 256 to 256, and from 300 to 600, unless
    // `total` asks for more.
    size_t room = capacity_ + (capacity_ > minimumStep_ ? capacity_ : minimumStep_);
    if (room < total) room = total;
    // Keeps room + 1 from wrapping in the realloc size below.
    if (room >= SIZE_MAX - 1) return false;
    char* grown = static_cast<char*>(std::realloc(data_, room + 1));
    if (grown == nullptr) return false;
    data_ = grown;
    capacity_ = room;
    return true;
}

bool TextBuffer::append(const char* bytes, size_t length) {
    // Refuses sums near SIZE_MAX before reserve() adds its terminator byte.
    if (length > SIZE_MAX - 2 - length_) return false;
    if (!reserve(length_ + length)) return false;
    if (length != 0) std::memcpy(data_ + length_, bytes, length);
    length_ += length;
    return true;
}

char* TextBuffer::terminate() {
    if (!reserve(length_)) return nullptr;
    data_[length_] = '\0';
    return data_;
}

char* TextBuffer::copyExact() const {
    char* copy = static_cast<char*>(std::malloc(length_ + 1));
    if (copy == nullptr) return nullptr;
    if (length_ != 0) std::memcpy(copy, data_, length_);
    copy[length_] = '\0';
    return copy;
}

char* TextBuffer::release() {
    if (data_ == nullptr) return nullptr;
    data_[length_] = '\0';
    // Shrinking cannot lose the contents; if the allocator declines, the
    // larger block is still a valid text.
    char* text = static_cast<char*>(std::realloc(data_, length_ + 1));
    if (text == nullptr) text = data_;
    // The buffer now holds no storage; the next reserve() allocates afresh.
    data_ = nullptr;
    length_ = 0;
    capacity_ = 0;
    return text;
}

}  // namespace script

}  // namespace scrivane
