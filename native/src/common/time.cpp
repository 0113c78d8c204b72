/*
 * Splits a system clock time into UTC calendar fields and formats them as text; both formatters go
 * through utc_fields.
 */
#include "common/time.hpp"

#include <cstdio>

namespace velmora {

UtcFields utc_fields(SystemTime t) {
    using namespace std::chrono;
    const auto ns = time_point_cast<nanoseconds>(t);
    // floor rounds toward the past, so the time of day is never negative: one second before 1970
    // gives 1969-12-31 and 23:59:59.
    const auto day = floor<days>(ns);
    const year_month_day date(day);
    const hh_mm_ss<nanoseconds> clock(ns - day);
    UtcFields f;
    f.year = static_cast<int>(date.year());
    f.month = static_cast<unsigned>(date.month());
    f.day = static_cast<unsigned>(date.day());
    f.hour = static_cast<unsigned>(clock.hours().count());
    f.minute = static_cast<unsigned>(clock.minutes().count());
    f.second = static_cast<unsigned>(clock.seconds().count());
    f.nanos = clock.subseconds().count();
    return f;
}

std::string rfc3339_utc(SystemTime t) {
    const UtcFields p = utc_fields(t);
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02u:%02u:%02u", p.year, p.month, p.day, p.hour, p.minute,
                          p.second);
    std::string out(buf, static_cast<std::size_t>(n));
    // Padding to nine digits keeps leading zeros: 5000000 ns becomes 005000000, then .005. Nonzero
    // nanos also guarantee a digit that stops the trimming loop.
    if (p.nanos) {
        char frac[16];
        std::snprintf(frac, sizeof frac, "%09lld", p.nanos);
        std::string f = frac;
        while (f.back() == '0') f.pop_back();
        out += '.' + f;
    }
    out += 'Z';
    return out;
}

std::string clock_utc(SystemTime t) {
    const UtcFields p = utc_fields(t);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", p.hour, p.minute, p.second);
    return buf;
}

}  // namespace velmora
