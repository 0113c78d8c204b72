// The feedback upload reads the program's logs while the logger of this or
// of a second instance may rotate them (tray.log renamed to tray.log.1). A
// log opened through std::ifstream shares no deletion, so a rotation that
// met an upload's read failed; the upload opens them as the state files are
// opened, and every rotation goes through.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "feedback/feedback.hpp"
#include "platform/append_file.hpp"
#include "platform/output_file.hpp"
#include "support/fakes.hpp"
#include "windows/win_support.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

TEST(Win32FeedbackLogs, RotationsGoThroughWhileAnUploadReadsTheLogs) {
    WinTempDir dir;
    FakeHost fake;
    fake.folders.app_data = dir.path();
    const fs::path logs = dir.path() / "Velmora" / "Tray" / "logs";
    fs::create_directories(logs);
    // What the logger does: append to tray.log, opened shared.
    auto log_lines = [&](int round) {
        auto file = platform::open_append_shared(logs / "tray.log");
        ASSERT_TRUE(file.ok()) << file.error();
        const std::string line = "2026-01-01T00:00:00Z [INFO] round " + std::to_string(round) + "\n";
        std::string block;
        while (block.size() < (256u << 10)) block += line;
        ASSERT_TRUE((*file)->write(block).ok());
        (*file)->flush();
    };
    log_lines(0);

    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        const platform::Host host = fake.host();
        while (!done) {
            auto entries = feedback::log_entries(host);
            reads += static_cast<int>(entries.size());
        }
    });
    while (reads == 0) std::this_thread::yield();

    int failed = 0;
    std::string first_failure;
    for (int round = 1; round <= 300; ++round) {
        if (auto r = platform::rename_replace(logs / "tray.log", logs / "tray.log.1"); !r) {
            if (failed++ == 0) first_failure = r.error();
        }
        log_lines(round);
    }
    done = true;
    reader.join();

    EXPECT_EQ(failed, 0) << "first failure: " << first_failure;
    EXPECT_GT(reads.load(), 0);
}

}  // namespace
}  // namespace velmora::testing
