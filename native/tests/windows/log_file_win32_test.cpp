// The program's file log on Windows: records reach tray.log even when the
// process is ended without any clean-up, and a second start may rotate the
// log while it is open.
#include <gtest/gtest.h>

#include <set>

#include "common/logging.hpp"
#include "platform/append_file.hpp"
#include "platform/host.hpp"
#include "support/files.hpp"
#include "windows/win_support.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

TEST(Win32Log, RecordsOfAProcessEndedAbruptlyAreAllInTheFile) {
    WinTempDir dir;
    platform::SystemHost system;
    constexpr int n = 300;
    auto run = system.host().runner.run(probe_program(),
                                        {"log-and-die", platform::path_text(dir.path()), std::to_string(n)});
    ASSERT_TRUE(run.ok()) << run.error();
    ASSERT_EQ(run->exit_code, 3) << run->out << run->err;

    const auto lines = lines_of(read_text(dir.path() / "logs" / "tray.log"));
    std::set<std::string> main, worker;
    for (const auto& line : lines) {
        if (auto at = line.find(" [INFO] main "); at != std::string::npos) main.insert(line.substr(at));
        if (auto at = line.find(" [WARN] worker "); at != std::string::npos) worker.insert(line.substr(at));
    }
    EXPECT_EQ(lines.size(), 2u * n);
    EXPECT_EQ(main.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(worker.size(), static_cast<std::size_t>(n));
    EXPECT_TRUE(main.count(" [INFO] main 299 日志"));
    EXPECT_EQ(read_text(dir.path() / "logs" / "tray.log").find('\r'), std::string::npos);
}

TEST(Win32Log, ASecondStartMayRotateTheOpenLogAndWritingGoesOn) {
    WinTempDir dir;
    ASSERT_TRUE(logging::init(dir.path()));
    spdlog::info("before");
    const fs::path logs = dir.path() / "logs";
    // What a second start does to a log above the limit, while this
    // process holds it open.
    ASSERT_TRUE(Ok(platform::rename_replace(logs / "tray.log", logs / "tray.log.1")));
    spdlog::info("after");
    const std::string old = read_text(logs / "tray.log.1");
    EXPECT_NE(old.find("Z [INFO] before\n"), std::string::npos) << old;
    EXPECT_NE(old.find("Z [INFO] after\n"), std::string::npos) << old;
    EXPECT_FALSE(fs::exists(logs / "tray.log"));
    logging::init(std::nullopt);  // the file is closed again, so the folder can go
}

}  // namespace
}  // namespace velmora::testing
