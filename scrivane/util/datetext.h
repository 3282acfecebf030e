#pragma once
// Date texts: the HTTP header date and the compact timestamp "YYYYMMDD hh:mm:ss".
// Times are signed 64-bit seconds since 1970-01-01 00:00:00 UTC and every
// conversion goes through the platform's calendar-time wrappers, so only
// 1970-01-01 .. 3000-12-31 UTC can be converted.
#include "scrivane/platform/time64.h"

namespace scrivane {

// Size of the buffer HttpDateText needs: "Sun, 06 Nov 1994 08:49:37 GMT" and its terminator.
constexpr int HttpDateTextSize = 30;

// Writes `time` as "Www, DD Mmm YYYY hh:mm:ss GMT" (UTC, English names) into
// `output`, which holds at least HttpDateTextSize bytes. Returns 0, or -1 when
// the time cannot be broken down (outside the domain); the output is then the
// empty text. A null output gives -1.
int HttpDateText(platform::Time64 time, char* output);

// Reads "YYYYMMDD hh:mm:ss" (scanned as "%4s%2s%2s %2s:%2s:%2s"; missing
// trailing fields count as 0, and each field is read as a decimal number with
// whatever it holds) as a local time and returns it. -1 when the local time
// cannot be represented, e.g. before 1970-01-01 UTC, or when `text` is null.
// Fields out of range are normalised ("20180300" is 2018-02-28).
platform::Time64 ParseCompactTimestamp(const char* text);

}  // namespace scrivane
