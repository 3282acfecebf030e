/*
 * Implements GrowText as a malloc'd buffer that is NUL-terminated after every change, grows
 * through realloc and can be handed to the caller by release. An initial size or step of 0 is
 * raised to 1, so the terminator always fits and each growth adds at least one byte.
 */
#include "scrivane/util/growtext.h"

#include <cstdlib>
#include <cstring>

namespace scrivane {

GrowText::GrowText(size_t initial, size_t step)
    : data_(static_cast<char*>(std::malloc(initial > 0 ? initial : 1))),
      capacity_(initial > 0 ? initial : 1),
      step_(step > 0 ? step : 1) {
    if (data_ != nullptr) data_[0] = '\0';
}

GrowText::~GrowText() { std::free(data_); }

bool GrowText::append(const char* bytes, size_t count) {
    if (data_ == nullptr) return false;
    // There is room only while count + 1 (the terminator) fits in capacity - length; that
    // difference cannot underflow because length always stays below capacity.
    if (count >= capacity_ - length_) {
        // Grow by the step at least and by half the capacity at most, so that
        // a long expansion costs linear time.
        size_t grown = length_ + count + 1 + step_;
        if (grown < capacity_ + capacity_ / 2) grown = capacity_ + capacity_ / 2;
        if (grown <= length_ + count) return false;  // size arithmetic wrapped
        char* larger = static_cast<char*>(std::realloc(data_, grown));
        if (larger == nullptr) return false;
        data_ = larger;
        capacity_ = grown;
    }
    std::memcpy(data_ + length_, bytes, count);
    length_ += count;
    data_[length_] = '\0';
    return true;
}

bool GrowText::append(const char* text) { return append(text, std::strlen(text)); }

void GrowText::truncate(size_t length) {
    if (data_ == nullptr || length >= length_) return;
    length_ = length;
    data_[length_] = '\0';
}

// After this, data_ is null, so ok() is false, append fails and the destructor frees nothing.
char* GrowText::release() {
    char* text = data_;
    data_ = nullptr;
    length_ = 0;
    capacity_ = 0;
    return text;
}

}  // namespace scrivane
