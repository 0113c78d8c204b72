/*
 * Checks the log's line format, its size-based rotation and the file writer, all in temporary
 * folders. The first two parts call format_line and rotate_if_large directly and share nothing.
 * The last one goes through logging::init, which replaces process-wide spdlog state, so it has to
 * switch the file off again before it ends.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "common/logging.hpp"
#include "support/temp_dir.hpp"

namespace velmora::testing {
namespace {

// The sum is in nanoseconds, and a clock with a coarser tick takes it only through the explicit
// cast.
SystemTime at(long long seconds, long long nanos) {
    return SystemTime(std::chrono::duration_cast<SystemTime::duration>(std::chrono::seconds(seconds) +
                                                                        std::chrono::nanoseconds(nanos)));
}

// Trailing zeros of the fraction go, so 120000000 ns prints as .12, 1 ns needs all nine digits,
// and a whole second has no dot. Critical shares the ERROR label.
TEST(LogLine, Rfc3339UtcWithTheFractionRule) {
    const long long t = 1797539618;  // 2026-12-17T20:33:38Z
    struct Case {
        long long nanos;
        spdlog::level::level_enum level;
        const char* line;
    } cases[] = {
        {0, spdlog::level::info, "2026-12-17T20:33:38Z [INFO] hello"},
        {120000000, spdlog::level::warn, "2026-12-17T20:33:38.12Z [WARN] hello"},
        {1, spdlog::level::err, "2026-12-17T20:33:38.000000001Z [ERROR] hello"},
        {999999999, spdlog::level::critical, "2026-12-17T20:33:38.999999999Z [ERROR] hello"},
    };
    for (const auto& c : cases) EXPECT_EQ(logging::format_line(at(t, c.nanos), c.level, "hello", false), c.line);
    // The short form has the time of day only: no date, no Z, and the 5 ns are gone.
    EXPECT_EQ(logging::format_line(at(t, 5), spdlog::level::info, "x", true), "20:33:38 [INFO] x");
}

TEST(LogRotation, OnlyAboveTenMebibytes) {
    struct Case {
        std::uintmax_t size;
        bool rotated;
    } cases[] = {{10485760, false}, {10485761, true}, {0, false}};
    // 10485760 is exactly 10 * 1024 * 1024 and stays; one byte more moves the log over the old
    // one.
    for (const auto& c : cases) {
        TempDir dir;
        const auto log = dir.path() / "tray.log", old = dir.path() / "tray.log.1";
        { std::ofstream(old) << "previous"; }
        { std::ofstream(log) << ""; }
        std::filesystem::resize_file(log, c.size);
        logging::rotate_if_large(dir.path());
        EXPECT_EQ(!std::filesystem::exists(log), c.rotated) << c.size;
        EXPECT_EQ(std::filesystem::file_size(old), c.rotated ? c.size : 8u) << c.size;  // replaced, not kept
    }
    TempDir empty;  // no log yet: nothing happens
    logging::rotate_if_large(empty.path());
    EXPECT_TRUE(std::filesystem::is_empty(empty.path()));
}

TEST(FileLog, WritesLinesAndKeepsWritingAfterARename) {
    TempDir dir;
    ASSERT_TRUE(logging::init(dir.path()));
    spdlog::info("first");
    logging::target("velmora_tray::state")->warn("from {}", "state");
    const auto logs = dir.path() / "logs";
    // The open file follows its new name, so the next line must land in tray.log.1.
    std::filesystem::rename(logs / "tray.log", logs / "tray.log.1");  // a second start rotating it
    spdlog::error("after rename");
    std::ifstream in(logs / "tray.log.1");
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(all.find("Z [INFO] first\n"), std::string::npos) << all;
    EXPECT_NE(all.find("Z [WARN] from state\n"), std::string::npos);  // the target is not shown
    EXPECT_NE(all.find("Z [ERROR] after rename\n"), std::string::npos);
    EXPECT_EQ(all.find('\r'), std::string::npos);
    logging::init(std::nullopt);  // back to the terminal only
}

}  // namespace
}  // namespace velmora::testing
