/*
 * Wraps the reentrant C breakdowns and mktime/timegm so that every conversion rejects values
 * outside [TimeDomainMin, TimeDomainMax]. The breakdowns fill a local tm and copy it out only on
 * success. The Make functions normalise a copy and write it back only when the result lies in the
 * domain. So a failed call leaves the caller's fields as they were and answers false or -1.
 */
#include "scrivane/platform/time64.h"

namespace scrivane {

namespace platform {

bool LocalTime64(Time64 t, std::tm* out) {
    if (out == nullptr || !InTimeDomain(t)) return false;
    std::tm fields{};
    const time_t value = static_cast<time_t>(t);
    if (localtime_r(&value, &fields) == nullptr) return false;
    *out = fields;
    return true;
}

bool UtcTime64(Time64 t, std::tm* out) {
    if (out == nullptr || !InTimeDomain(t)) return false;
    std::tm fields{};
    const time_t value = static_cast<time_t>(t);
    if (gmtime_r(&value, &fields) == nullptr) return false;
    *out = fields;
    return true;
}

Time64 MakeLocalTime64(std::tm* fields) {
    if (fields == nullptr) return -1;
    std::tm copy = *fields;
    const time_t result = mktime(&copy);
    // mktime's own -1 is also a valid answer (1969-12-31 23:59:59 UTC), but
    // that lies outside the domain, so one test covers both.
    if (!InTimeDomain(static_cast<Time64>(result))) return -1;
    *fields = copy;
    return static_cast<Time64>(result);
}

Time64 MakeUtcTime64(std::tm* fields) {
    if (fields == nullptr) return -1;
    std::tm copy = *fields;
    const time_t result = timegm(&copy);
    if (!InTimeDomain(static_cast<Time64>(result))) return -1;
    *fields = copy;
    return static_cast<Time64>(result);
}

Time64 CurrentTime64() { return static_cast<Time64>(time(nullptr)); }

}  // namespace platform

}  // namespace scrivane
