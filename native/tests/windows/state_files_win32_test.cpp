// The data directory's state files on Windows (dismissed.json, last-seen.json,
// manifest-cache.json, feishu.json, the script folder's .version): a
// whole-file write replaces a file that another thread is reading at that
// moment. MoveFileExW refuses to replace a file that is open at all, and a
// file opened through std::ifstream cannot be replaced by any means, so a
// dismissal or a bot-settings save made during a read was lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <initializer_list>
#include <future>
#include <map>
#include <thread>

#include "platform/append_file.hpp"
#include "platform/output_file.hpp"
#include "platform/win32/replace_steps.hpp"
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

// The names in a folder other than the given ones (a temporary or a backup
// left behind).
std::vector<std::string> strays_in(const fs::path& folder, std::initializer_list<std::string> expected) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (std::find(expected.begin(), expected.end(), name) == expected.end()) out.push_back(name);
    }
    return out;
}

void put(const fs::path& file, const std::string& text) {
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
    CloseHandle(h);
}

// Another program holding a file open without delete sharing (an editor,
// a backup tool, a virus scanner on a fresh file), from the moment
// `holding()` returns until it lets go.
class Holder {
public:
    explicit Holder(const fs::path& file)
        : h_(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~Holder() { let_go(); }
    bool holding() const { return h_ != INVALID_HANDLE_VALUE; }
    void let_go() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
    }
    // Lets go after a moment, from a thread of its own.
    std::thread let_go_soon() {
        return std::thread([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            let_go();
        });
    }

private:
    HANDLE h_;
};

// The reader holds the file open, as state::read_file_whole opens it, from
// before the write until after it; it then reads what it opened.
TEST(Win32StateFiles, AFileOpenForReadingIsReplacedAllTheSame) {
    WinTempDir dir;
    const fs::path file = dir.path() / "dismissed.json";
    ASSERT_TRUE(Ok(state::write_file_whole(file, R"(["old"])")));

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
    ASSERT_TRUE(Ok(state::write_file_whole(file, version(0))));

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

// A file held for a moment by another program without delete sharing: the
// old file of a whole-file write (which makes the move and ReplaceFileW
// fail while it is held) or the new one (as a virus scanner holds a file
// just written). The write is tried again and succeeds once it is let go.
TEST(Win32StateFiles, AFileHeldForAMomentIsReplacedOnceItIsLetGo) {
    for (const bool old_file_held : {true, false}) {
        SCOPED_TRACE(old_file_held ? "the old file held" : "the new file held");
        WinTempDir dir;
        const fs::path file = dir.path() / "feishu.json";
        const fs::path fresh = dir.path() / "feishu.json.new";
        put(file, "old");
        put(fresh, "new");
        Holder holder(old_file_held ? file : fresh);
        ASSERT_TRUE(holder.holding());
        std::thread letting_go = holder.let_go_soon();
        const Status w = old_file_held ? state::write_file_whole(file, "new") : platform::rename_replace(fresh, file);
        letting_go.join();
        ASSERT_TRUE(w.ok()) << w.error();
        EXPECT_EQ(state::read_file_whole(file), "new");
        if (old_file_held) std::filesystem::remove(fresh);
        EXPECT_EQ(strays_in(dir.path(), {"feishu.json"}), std::vector<std::string>{});
    }
}

// A file that stays held: the write fails with the system's text after a
// short time, the old content is still under the file's name, and neither
// the temporary nor a backup is left (the new file passed to rename_replace
// is its caller's and stays).
TEST(Win32StateFiles, AFileThatStaysHeldFailsTheWriteAndLosesNothing) {
    for (const bool old_file_held : {true, false}) {
        SCOPED_TRACE(old_file_held ? "the old file held" : "the new file held");
        WinTempDir dir;
        const fs::path file = dir.path() / "feishu.json";
        const fs::path fresh = dir.path() / "feishu.json.new";
        put(file, "old");
        put(fresh, "new");
        Status w;
        {
            Holder holder(old_file_held ? file : fresh);
            ASSERT_TRUE(holder.holding());
            w = old_file_held ? state::write_file_whole(file, "new") : platform::rename_replace(fresh, file);
        }
        ASSERT_FALSE(w.ok());
        EXPECT_FALSE(w.error().empty());
        EXPECT_EQ(state::read_file_whole(file), "old");
        EXPECT_EQ(state::read_file_whole(fresh), "new");
        EXPECT_EQ(strays_in(dir.path(), {"feishu.json", "feishu.json.new"}), std::vector<std::string>{});
    }
}

// ReplaceFileW's outcomes that no test brings about on demand, played on a
// folder in memory as its documentation states them (with a backup name):
// ERROR_UNABLE_TO_MOVE_REPLACEMENT leaves both files under their names;
// ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 leaves the old file under the backup
// name and the new one under its own, with nothing at the target's name.
// Whatever happens, the content is never lost: either the new file is in
// place, or the old one is, or the outcome says where the old one is and the
// new one is still there.
TEST(Win32StateFiles, ReplaceFileOutcomesNeverLoseBothContents) {
    using velmora::platform::win32::move_into_place;
    using velmora::platform::win32::ReplaceCalls;
    struct Case {
        const char* name;
        std::deque<DWORD> replace_results;  // ReplaceFileW's results, in turn; then success
        int new_file_moves_refused;         // moves of the new file refused after a _2 outcome
        int old_file_moves_refused;         // moves of the old file back refused
        int attempts;                       // the waits allowed
        bool in_place;                      // the new content ends under the target's name
        bool target_missing;
    };
    const Case cases[] = {
        {"moved after a moment", {ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION}, 0, 0, 5, true, false},
        {"not moved, both names kept", {ERROR_UNABLE_TO_MOVE_REPLACEMENT, ERROR_UNABLE_TO_MOVE_REPLACEMENT,
                                        ERROR_UNABLE_TO_MOVE_REPLACEMENT}, 0, 0, 2, false, false},
        {"old file not removed", {ERROR_UNABLE_TO_REMOVE_REPLACED}, 0, 0, 0, false, false},
        {"the new file put in place after _2", {ERROR_UNABLE_TO_MOVE_REPLACEMENT_2}, 0, 0, 0, true, false},
        {"the old file put back after _2, then replaced",
         {ERROR_UNABLE_TO_MOVE_REPLACEMENT_2}, 1, 0, 5, true, false},
        {"the old file put back after _2, time over",
         {ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, ERROR_UNABLE_TO_MOVE_REPLACEMENT_2}, 9, 0, 1, false, false},
        {"neither put back after _2", {ERROR_UNABLE_TO_MOVE_REPLACEMENT_2}, 9, 9, 3, false, true},
    };
    const std::wstring from = L"C:\\d\\f.json.1.tmp", to = L"C:\\d\\f.json", backup = L"C:\\d\\f.json.2.bak";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::wstring, std::string> disk{{from, "new"}, {to, "old"}};
        std::deque<DWORD> replace_results = c.replace_results;
        int new_refused = c.new_file_moves_refused, old_refused = c.old_file_moves_refused, waits = c.attempts;
        bool after_2 = false;
        ReplaceCalls calls;
        calls.move = [&](const std::wstring& a, const std::wstring& b, bool replace_existing) -> DWORD {
            if (!disk.count(a)) return ERROR_FILE_NOT_FOUND;
            if (disk.count(b) && !replace_existing) return ERROR_ALREADY_EXISTS;
            // The old file is open (with delete sharing): the move refuses it.
            if (disk.count(b) && b == to) return ERROR_ACCESS_DENIED;
            if (after_2 && a == from && new_refused > 0) return --new_refused, ERROR_SHARING_VIOLATION;
            if (after_2 && a == backup && old_refused > 0) return --old_refused, ERROR_SHARING_VIOLATION;
            disk[b] = disk[a];
            disk.erase(a);
            return 0;
        };
        calls.replace = [&](const std::wstring& replaced, const std::wstring& replacement,
                            const std::wstring& backup_name) -> DWORD {
            EXPECT_EQ(backup_name, backup);
            if (!disk.count(replaced) || !disk.count(replacement)) return ERROR_FILE_NOT_FOUND;
            const DWORD result = replace_results.empty() ? 0 : replace_results.front();
            if (!replace_results.empty()) replace_results.pop_front();
            if (result == 0) {
                disk[backup_name] = disk[replaced];
                disk[replaced] = disk[replacement];
                disk.erase(replacement);
            } else if (result == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
                after_2 = true;
                disk[backup_name] = disk[replaced];
                disk.erase(replaced);
            }
            return result;
        };
        calls.remove = [&](const std::wstring& p) { disk.erase(p); };
        calls.wait_again = [&] { return waits-- > 0; };

        const auto outcome = move_into_place(calls, from, to, backup);

        EXPECT_EQ(outcome.error == 0, c.in_place) << outcome.error;
        EXPECT_EQ(outcome.target_missing, c.target_missing);
        if (c.in_place) {
            EXPECT_EQ(disk, (std::map<std::wstring, std::string>{{to, "new"}}));
        } else if (c.target_missing) {
            EXPECT_EQ(outcome.old_file, backup);
            EXPECT_EQ(disk, (std::map<std::wstring, std::string>{{from, "new"}, {backup, "old"}}));
        } else {
            EXPECT_EQ(disk, (std::map<std::wstring, std::string>{{from, "new"}, {to, "old"}}));
        }
    }
}

}  // namespace
}  // namespace velmora::testing
