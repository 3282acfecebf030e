#pragma once
// A heap text that grows as pieces are appended, for the template expanders.
//
// Invariant: data holds `length` characters and a terminator within
// `capacity` bytes (data is null only after a failed start). The text is
// freed on destruction unless released to the caller.
#include <cstddef>

namespace scrivane {

class GrowText {
public:
    // Starts with `initial` bytes; each growth adds at least `step` bytes.
    GrowText(size_t initial, size_t step);
    GrowText(const GrowText&) = delete;
    GrowText& operator=(const GrowText&) = delete;
    ~GrowText();

    // False when the start allocation failed.
    bool ok() const { return data_ != nullptr; }
    size_t length() const { return length_; }
    // The last character, or '\0' when the text is empty.
    char last() const { return length_ > 0 ? data_[length_ - 1] : '\0'; }
    const char* text() const { return data_; }

    // Append `count` bytes (or one character); false when memory runs out,
    // the text then unchanged.
    bool append(const char* bytes, size_t count);
    bool append(char c) { return append(&c, 1); }
    bool append(const char* text);

    // Cuts the text back to `length` characters (no-op when it is shorter).
    void truncate(size_t length);
    // The modifiable tail starting at `from` (for in-place rewriting of a piece).
    char* at(size_t from) { return data_ + from; }

    // Hands the text to the caller, who frees it with free().
    char* release();

private:
    char* data_;
    size_t length_ = 0;
    size_t capacity_;
    size_t step_;
};

}  // namespace scrivane
