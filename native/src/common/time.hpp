// The current UTC time and its RFC 3339 form.
#pragma once

#include <chrono>
#include <string>

namespace velmora {

using SystemTime = std::chrono::system_clock::time_point;

// A time's calendar date and time of day in UTC, and the nanoseconds into
// its second (also before 1970).
struct UtcFields {
    int year = 1970;
    unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
    long long nanos = 0;
};
UtcFields utc_fields(SystemTime t);

// 2026-12-17T20:33:38.12Z: UTC, the fraction of the second without trailing
// zeros and none at all for a whole second.
std::string rfc3339_utc(SystemTime t);

// 20:33:38 (UTC): the console log's time.
std::string clock_utc(SystemTime t);

}  // namespace velmora
