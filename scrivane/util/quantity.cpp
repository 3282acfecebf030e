/*
 * Formats durations, bit rates and byte sizes into caller buffers through FormatInto, which wraps
 * vsnprintf and reports how many characters were actually kept after truncation. FormatScaled
 * picks the unit row for both rates and sizes by comparing the raw value with 1000000 and 1000,
 * then prints it with the chosen unit and suffix. The unbounded forms are the bounded ones with
 * FormatQuantitySize as the capacity.
 */
#include "scrivane/util/quantity.h"

#include <cstdarg>
#include <cstdio>

namespace scrivane {

namespace {

// snprintf that reports the characters actually written (after truncation).
int FormatInto(char* out, size_t capacity, const char* format, ...) {
    if (out == nullptr || capacity == 0) return 0;
    va_list arguments;
    va_start(arguments, format);
    const int wanted = std::vsnprintf(out, capacity, format, arguments);
    va_end(arguments);
    // vsnprintf reports an encoding error with a negative count and leaves the buffer contents
    // unspecified, so the output is set to the empty text.
    if (wanted < 0) {
        out[0] = '\0';
        return 0;
    }
    // For example, with capacity 8, "%d secs" of 12345 wants 10 characters, keeps 7 plus the NUL,
    // and 7 is returned.
    return static_cast<size_t>(wanted) < capacity ? wanted : static_cast<int>(capacity - 1);
}

// The shared rule of rates and sizes; the unit is chosen on the unprinted
// value, so 999.6 prints "1000 bit". NaN falls in the first row.
int FormatScaled(char* out, size_t capacity, const char* const units[3], const char* suffix,
                 double value) {
    // For example, 2500000 prints "2.500 Mbit/s" with the default suffix.
    if (value >= 1000000.0) return FormatInto(out, capacity, "%0.3f %s%s", value / 1000000.0, units[2], suffix);
    if (value >= 1000.0) return FormatInto(out, capacity, "%0.3f %s%s", value / 1000.0, units[1], suffix);
    return FormatInto(out, capacity, "%.0f %s%s", value, units[0], suffix);
}

const char* const kBitUnits[3] = {"bit", "kbit", "Mbit"};
const char* const kByteUnits[3] = {"bytes", "KB", "MB"};

}  // namespace

int FormatDurationBounded(char* out, size_t capacity, int32_t seconds) {
    // Negative seconds land here too, as in "-5 secs".
    if (seconds < 60) return FormatInto(out, capacity, "%d secs", seconds);
    if (seconds < 3600)
        return FormatInto(out, capacity, "%d mins, %d secs", seconds / 60, seconds % 60);
    // For example, 3725 gives 3725 / 3600 = 1 hrs, (3725 / 60) % 60 = 62 % 60 = 2 mins and 3725 %
    // 60 = 5 secs.
    return FormatInto(out, capacity, "%d hrs, %d mins, %d secs", seconds / 3600, (seconds / 60) % 60,
                      seconds % 60);
}

int FormatDuration(char* out, int32_t seconds) {
    return FormatDurationBounded(out, FormatQuantitySize, seconds);
}

int FormatBitRateBounded(char* out, size_t capacity, const char* suffix, double value) {
    // A null suffix becomes "/s" here, so FormatScaled never receives a null suffix.
    return FormatScaled(out, capacity, kBitUnits, suffix ? suffix : "/s", value);
}

int FormatBitRate(char* out, const char* suffix, double value) {
    return FormatBitRateBounded(out, FormatQuantitySize, suffix, value);
}

int FormatByteSizeBounded(char* out, size_t capacity, const char* suffix, double value) {
    return FormatScaled(out, capacity, kByteUnits, suffix ? suffix : "", value);
}

int FormatByteSize(char* out, const char* suffix, double value) {
    return FormatByteSizeBounded(out, FormatQuantitySize, suffix, value);
}

}  // namespace scrivane
