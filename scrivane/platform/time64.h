#pragma once
// Calendar time: signed 64-bit seconds since 1970-01-01 00:00:00 UTC.
//
// Every conversion between calendar time and broken-down time goes through
// these wrappers, which keep one documented domain on every platform:
// [TimeDomainMin, TimeDomainMax] = 1970-01-01 00:00:00 .. 3000-12-31 23:59:59 UTC.
// Outside it the breakdowns fail and MakeLocalTime64 answers -1, so
// 1900-01-01 and any negative time are rejected the same way everywhere.
#include <cstdint>
#include <ctime>

namespace scrivane {

namespace platform {

using Time64 = int64_t;

constexpr Time64 TimeDomainMin = 0;
constexpr Time64 TimeDomainMax = 32535215999;  // 3000-12-31 23:59:59 UTC

inline bool InTimeDomain(Time64 t) { return t >= TimeDomainMin && t <= TimeDomainMax; }

// Fill `out` with the local (LocalTime64) or UTC (UtcTime64) fields of `t`.
// Return false, leaving `out` untouched, outside the domain or when the
// system breakdown fails.
bool LocalTime64(Time64 t, std::tm* out);
bool UtcTime64(Time64 t, std::tm* out);

// Local broken-down time to calendar time, normalising the fields of `fields`
// as mktime does (tm_isdst < 0 lets the zone rules decide). -1 outside the domain.
Time64 MakeLocalTime64(std::tm* fields);

// UTC broken-down time to calendar time (no zone involved). -1 outside the domain.
Time64 MakeUtcTime64(std::tm* fields);

// The current calendar time in whole seconds.
Time64 CurrentTime64();

}  // namespace platform

}  // namespace scrivane
