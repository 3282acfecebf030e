#pragma once
// Short English texts for status lines: a duration in seconds, a bit rate and
// a byte count. Units are decimal (steps of 1000 and 1000000, never 1024).
//
// The unbounded forms write at most FormatQuantitySize bytes (terminator
// included), truncating as the bounded forms do; the bounded forms write at
// most `capacity` bytes. All return the number of characters written, without
// the terminator; a null output or capacity 0 writes nothing and returns 0.
#include <cstddef>
#include <cstdint>

namespace scrivane {

constexpr size_t FormatQuantitySize = 64;

// "%d secs" below 60 (negative values too), "%d mins, %d secs" below 3600,
// else "%d hrs, %d mins, %d secs"; units always plural, zero parts printed.
int FormatDuration(char* out, int32_t seconds);
int FormatDurationBounded(char* out, size_t capacity, int32_t seconds);

// "%.0f bit" below 1000 (negative and NaN too), "%0.3f kbit" of value / 1000
// below 1000000, else "%0.3f Mbit" of value / 1000000, then the suffix
// (null means "/s").
int FormatBitRate(char* out, const char* suffix, double value);
int FormatBitRateBounded(char* out, size_t capacity, const char* suffix, double value);

// As FormatBitRate with "bytes", "KB" and "MB"; a null suffix means none.
int FormatByteSize(char* out, const char* suffix, double value);
int FormatByteSizeBounded(char* out, size_t capacity, const char* suffix, double value);

}  // namespace scrivane
