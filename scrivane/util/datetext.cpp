#include "scrivane/util/datetext.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace scrivane {

namespace {

const char* const kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

int HttpDateText(platform::Time64 time, char* output) {
    if (output == nullptr) return -1;
    output[0] = '\0';
    std::tm fields{};
    if (!platform::UtcTime64(time, &fields)) return -1;
    // The domain keeps every field in range and the year at four digits, so
    // the text always fits in HttpDateTextSize; the bounds are for safety.
    if (fields.tm_wday < 0 || fields.tm_wday > 6 || fields.tm_mon < 0 || fields.tm_mon > 11)
        return -1;
    const int written = std::snprintf(output, HttpDateTextSize, "%s, %02d %s %d %02d:%02d:%02d GMT",
                                      kDayNames[fields.tm_wday], fields.tm_mday,
                                      kMonthNames[fields.tm_mon], fields.tm_year + 1900,
                                      fields.tm_hour, fields.tm_min, fields.tm_sec);
    if (written < 0 || written >= HttpDateTextSize) {
        output[0] = '\0';
        return -1;
    }
    return 0;
}

platform::Time64 ParseCompactTimestamp(const char* text) {
    if (text == nullptr) return -1;
    // Fields start empty so that missing trailing parts read as 0.
    char year[5] = "", month[3] = "", day[3] = "", hour[3] = "", minute[3] = "", second[3] = "";
    std::sscanf(text, "%4s%2s%2s %2s:%2s:%2s", year, month, day, hour, minute, second);
    std::tm fields{};
    fields.tm_sec = std::atoi(second);
    fields.tm_min = std::atoi(minute);
    fields.tm_hour = std::atoi(hour);
    fields.tm_mday = std::atoi(day);
    fields.tm_mon = std::atoi(month) - 1;
    fields.tm_year = std::atoi(year) - 1900;
    fields.tm_wday = 0;
    fields.tm_yday = 0;
    fields.tm_isdst = -1;
    return platform::MakeLocalTime64(&fields);
}

}  // namespace scrivane
