// The UTC calendar fields every time text of the program is made of.
#include <gtest/gtest.h>

#include "common/time.hpp"

namespace velmora {
namespace {

SystemTime at(long long seconds, long long nanos) {
    return SystemTime(std::chrono::duration_cast<SystemTime::duration>(std::chrono::seconds(seconds) +
                                                                        std::chrono::nanoseconds(nanos)));
}

TEST(UtcFields, CalendarDateTimeOfDayAndFraction) {
    struct Case {
        long long seconds, nanos;
        int year;
        unsigned month, day, hour, minute, second;
        long long fraction;
    } cases[] = {
        {0, 0, 1970, 1, 1, 0, 0, 0, 0},
        {1797539618, 120000000, 2026, 12, 17, 20, 33, 38, 120000000},
        {951782400, 0, 2000, 2, 29, 0, 0, 0, 0},           // a leap day
        {4107542399, 0, 2100, 2, 28, 23, 59, 59, 0},        // 2100 is no leap year
        {-1, 0, 1969, 12, 31, 23, 59, 59, 0},               // before 1970
        {-1, 500000000, 1969, 12, 31, 23, 59, 59, 500000000},
    };
    for (const auto& c : cases) {
        const UtcFields f = utc_fields(at(c.seconds, c.nanos));
        EXPECT_EQ(f.year, c.year) << c.seconds;
        EXPECT_EQ(f.month, c.month) << c.seconds;
        EXPECT_EQ(f.day, c.day) << c.seconds;
        EXPECT_EQ(f.hour, c.hour) << c.seconds;
        EXPECT_EQ(f.minute, c.minute) << c.seconds;
        EXPECT_EQ(f.second, c.second) << c.seconds;
        // The system clock's own resolution: 1 ns on Linux, 100 ns on Windows.
        EXPECT_EQ(f.nanos, c.fraction) << c.seconds;
    }
    EXPECT_EQ(rfc3339_utc(at(-1, 500000000)), "1969-12-31T23:59:59.5Z");
}

}  // namespace
}  // namespace velmora
