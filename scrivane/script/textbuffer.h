#pragma once
// TextBuffer: a growable byte buffer for the loader's working texts (batch
// text, notes, substitution output). Owns its storage; never throws.
//
// Invariants: length_ <= capacity_; when data_ is not null it has room for
// capacity_ bytes plus a terminating NUL, so terminate() never allocates.
#include <cstddef>

namespace scrivane {

namespace script {

class TextBuffer {
public:
    TextBuffer() = default;
    ~TextBuffer();
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    // Ensures room for `total` bytes. Growth is geometric (at least doubling,
    // never below `minimumStep`), so appending N bytes costs O(N) overall.
    // False when memory runs out; the contents are then unchanged.
    bool reserve(size_t total);
    // Appends `length` bytes (NUL bytes included). False when memory runs
    // out; the contents are then unchanged.
    bool append(const char* bytes, size_t length);
    bool appendChar(char c) { return append(&c, 1); }

    void clear() { length_ = 0; }
    bool empty() const { return length_ == 0; }
    size_t length() const { return length_; }
    char* data() { return data_; }
    const char* data() const { return data_; }

    // Writes a NUL after the contents and returns them as a text; null only
    // when the buffer has no storage yet and memory runs out.
    char* terminate();

    // A heap copy of the contents, NUL-terminated, at its own size; the
    // caller frees it. Null when memory runs out (the buffer is unchanged).
    char* copyExact() const;
    // Hands the storage itself to the caller (NUL-terminated, shrunk to its
    // own size) and leaves the buffer empty with no storage. Avoids a second
    // copy of a large text. Null when the buffer holds no storage.
    char* release();

    // Smallest growth step in bytes.
    void setMinimumStep(size_t step) { minimumStep_ = step; }

private:
    char* data_ = nullptr;
    size_t length_ = 0;
    size_t capacity_ = 0;
    size_t minimumStep_ = 256;
};

}  // namespace script

}  // namespace scrivane
