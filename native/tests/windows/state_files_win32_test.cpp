// The data directory's state files on Windows (dismissed.json, last-seen.json,
// manifest-cache.json, feishu.json, the script folder's .version): a
// whole-file write replaces a file that another thread is reading at that
// moment. MoveFileExW refuses to replace a file that is open at all, and a
// file opened through std::ifstream cannot be replaced by any means, so a
// dismissal or a bot-settings save made during a read was lost.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/output_file.hpp"
#include "state/system_helpers.hpp"
#include "windows/win_support.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

std::size_t temp_files_in(const fs::path& folder) {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".tmp") ++n;
    return n;
}

// The reader holds the file open, as state::read_file_whole opens it, from
// before the write until after it; it then reads what it opened.
TEST(Win32StateFiles, AFileOpenForReadingIsReplacedAllTheSame) {
    WinTempDir dir;
    const fs::path file = dir.path() / "dismissed.json";
    ASSERT_TRUE(state::write_file_whole(file, R"(["old"])").ok());

    std::promise<void> opened, written;
    std::string seen;
    std::thread reader([&] {
        auto in = platform::open_input_file(file);
        opened.set_value();
        written.get_future().wait();
        if (!in) {
            seen = "open failed: " + in.error();
            return;
        }
        auto bytes = (*in)->read_rest();
        seen = bytes ? *bytes : "read failed: " + bytes.error();
    });
    opened.get_future().wait();
    const Status w = state::write_file_whole(file, R"(["old","new"])");
    written.set_value();
    reader.join();

    ASSERT_TRUE(w.ok()) << w.error();
    EXPECT_EQ(seen, R"(["old"])");  // the reader keeps what it opened
    EXPECT_EQ(state::read_file_whole(file), R"(["old","new"])");
    EXPECT_EQ(temp_files_in(dir.path()), 0u);
}

// One thread reads the file again and again with state::read_file_whole while
// another writes it whole, many times: every write succeeds, and every read
// sees one whole version.
TEST(Win32StateFiles, WritesSucceedWhileAnotherThreadKeepsReading) {
    WinTempDir dir;
    const fs::path file = dir.path() / "feishu.json";
    auto version = [](int i) { return std::string(1 << 20, static_cast<char>('a' + i % 26)); };
    ASSERT_TRUE(state::write_file_whole(file, version(0)).ok());

    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, torn{0};
    std::thread reader([&] {
        while (!done) {
            auto text = state::read_file_whole(file);
            if (!text) continue;
            ++reads;
            if (text->size() != (1u << 20) || text->find_first_not_of(text->front()) != std::string::npos) ++torn;
        }
    });
    // Writes begin once the reader is under way.
    while (reads == 0) std::this_thread::yield();
    std::vector<std::string> failures;
    for (int i = 1; i <= 40; ++i)
        if (auto w = state::write_file_whole(file, version(i)); !w) failures.push_back(w.error());
    done = true;
    reader.join();

    EXPECT_TRUE(failures.empty()) << failures.size() << " writes failed, the first: " << failures.front();
    EXPECT_EQ(torn, 0);
    EXPECT_TRUE(state::read_file_whole(file) == version(40)) << "the last write is not the file's content";
    EXPECT_EQ(temp_files_in(dir.path()), 0u);
}

}  // namespace
}  // namespace velmora::testing
