#include "common/time.hpp"

#include <cstdio>
#include <ctime>

namespace velmora {
namespace {

struct Parts {
    std::tm tm{};
    long long nanos = 0;
};

Parts split(SystemTime t) {
    using namespace std::chrono;
    const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
    long long secs = ns / 1'000'000'000;
    long long frac = ns % 1'000'000'000;
    if (frac < 0) frac += 1'000'000'000, --secs;
    Parts p;
    const std::time_t tt = static_cast<std::time_t>(secs);
#ifdef _WIN32
    gmtime_s(&p.tm, &tt);
#else
    gmtime_r(&tt, &p.tm);
#endif
    p.nanos = frac;
    return p;
}

}  // namespace

std::string rfc3339_utc(SystemTime t) {
    const Parts p = split(t);
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", p.tm.tm_year + 1900, p.tm.tm_mon + 1,
                          p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec);
    std::string out(buf, static_cast<std::size_t>(n));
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
    const Parts p = split(t);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec);
    return buf;
}

}  // namespace velmora
