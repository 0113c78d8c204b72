// The Win32 process runner against real child processes under Wine: Wine's
// own reg.exe found by its bare name, and the probe program built beside the
// tests, which reports what it received.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/process.hpp"
#include "windows/win_support.hpp"

namespace velmora::testing {
namespace {

using platform::ProcessOptions;

struct Win32Runner : ::testing::Test {
    std::unique_ptr<platform::ProcessRunner> runner = platform::make_system_runner();
};

TEST_F(Win32Runner, StartsRegByBareNameAndCapturesItsCrlfOutput) {
    auto run = runner->run("reg", {"query", "HKCU\\Software\\Wine"});
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->exit_code, 0);
    // A key query lists the subkeys, one CRLF line each.
    EXPECT_NE(run->out.find("\r\nHKEY_CURRENT_USER\\Software\\Wine\\Fonts\r\n"), std::string::npos) << run->out;
}

TEST_F(Win32Runner, ArgumentsArriveExactlyAsGiven) {
    const std::vector<std::string> args = {
        "Velmora Tray",
        "\"C:\\Program Files\\Velmora Tray\\velmora-tray.exe\"",
        "",
        "plain",
        "trailing backslash\\",
        "C:\\dir with blank\\",
        "two\\\\\"quotes\"",
        "tab\there",
        "\\\\server\\share",
        "中文 参数",
        "a\"b\"c",
        "%PATH%",
        "^&|<>",
    };
    std::vector<std::string> probe_args = {"args"};
    probe_args.insert(probe_args.end(), args.begin(), args.end());
    auto run = runner->run(probe_program(), probe_args);
    ASSERT_TRUE(run.ok()) << run.error();
    ASSERT_EQ(run->exit_code, 0) << run->err;
    const auto got = lines_of(run->out);
    ASSERT_EQ(got.size(), args.size()) << run->out;
    for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(got[i], hex(args[i])) << "argument " << i << ": " << args[i];
}

TEST_F(Win32Runner, StandardInputIsEmptyAndEnds) {
    auto run = runner->run(probe_program(), {"stdin"});
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->out, "eof\n");
}

TEST_F(Win32Runner, BothStreamsAndTheExitCodeAreKeptApart) {
    auto run = runner->run(probe_program(), {"streams", "to stdout", "to stderr", "3"});
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->exit_code, 3);
    EXPECT_EQ(run->out, "to stdout");
    EXPECT_EQ(run->err, "to stderr");
}

TEST_F(Win32Runner, LargeOutputOnBothStreamsIsReadInFull) {
    // Far more than a pipe buffer on each stream: reading one stream only
    // would leave the child blocked on the other.
    const long bytes = 4 * 1024 * 1024;
    auto run = runner->run(probe_program(), {"flood", std::to_string(bytes)});
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->exit_code, 0);
    EXPECT_EQ(run->out.size(), static_cast<std::size_t>(bytes));
    EXPECT_EQ(run->err.size(), static_cast<std::size_t>(bytes));
    EXPECT_EQ(run->out.find_first_not_of('o'), std::string::npos);
}

TEST_F(Win32Runner, AMissingProgramIsAStartFailure) {
    auto run = runner->run("velmora-no-such-program", {"query"});
    ASSERT_FALSE(run.ok());
    EXPECT_NE(run.error().find("os error 2"), std::string::npos) << run.error();
    auto detached = runner->start_detached("velmora-no-such-program", {});
    ASSERT_FALSE(detached.ok());
    EXPECT_NE(detached.error().find("os error 2"), std::string::npos) << detached.error();
}

// The child gets its three standard handles and no other handle the parent
// holds open, so that a pipe of a run on another thread cannot be kept open
// by this child (which would hold up that run until this child ends).
TEST_F(Win32Runner, ChildrenInheritNoOtherHandles) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE r = nullptr, w = nullptr;
    ASSERT_TRUE(CreatePipe(&r, &w, &sa, 0));
    char value[32];
    std::snprintf(value, sizeof value, "%llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(w)));

    auto run = runner->run(probe_program(), {"handle", value});
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->out, "not-inherited\n");

    const auto report = std::filesystem::temp_directory_path() / ("velmora-probe-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::remove(report);
    ASSERT_TRUE(Ok(runner->start_detached(probe_program(), {"handle", value, platform::path_text(report)})));
    std::string line;
    for (int i = 0; i < 600 && line.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream in(report);
        std::getline(in, line);
    }
    EXPECT_EQ(line, "not-inherited");
    std::filesystem::remove(report);

    DWORD pending = 0;
    ASSERT_TRUE(PeekNamedPipe(r, nullptr, 0, nullptr, &pending, nullptr));
    EXPECT_EQ(pending, 0u) << "a child wrote into the parent's pipe";
    CloseHandle(r);
    CloseHandle(w);
}

// CREATE_NO_WINDOW gives the child a console of its own that has no window;
// without it the child shares this program's console (or, like this program
// when CTest pipes its output, has none). Wine shows no console windows here
// either way, so the console's owner is what tells the two apart.
TEST_F(Win32Runner, NoWindowGivesTheChildItsOwnWindowlessConsole) {
    const std::string self = std::to_string(GetCurrentProcessId());
    auto hidden = runner->run(probe_program(), {"console", self});
    ASSERT_TRUE(hidden.ok()) << hidden.error();
    EXPECT_EQ(hidden->out, "no-window\nown\n");
    auto shown = runner->run(probe_program(), {"console", self}, ProcessOptions{.no_window = false});
    ASSERT_TRUE(shown.ok()) << shown.error();
    DWORD pids[4];
    const bool own_console = GetConsoleProcessList(pids, 4) > 0;
    EXPECT_EQ(lines_of(shown->out).at(1), own_console ? "shared" : "none");
}

TEST_F(Win32Runner, RunsFromSeveralThreadsAtOnce) {
    std::vector<std::thread> threads;
    std::vector<std::string> outs(8);
    for (std::size_t i = 0; i < outs.size(); ++i)
        threads.emplace_back([&, i] {
            auto run = runner->run(probe_program(), {"streams", "run " + std::to_string(i), "", "0"});
            outs[i] = run ? run->out : run.error();
        });
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < outs.size(); ++i) EXPECT_EQ(outs[i], "run " + std::to_string(i));
}

}  // namespace
}  // namespace velmora::testing
