// The elevation service (ShellExecuteExW with the verb "runas") against real
// child processes under Wine. Wine shows no UAC prompt: a "runas" start goes
// ahead at once with the same rights as this program, so a declined prompt
// cannot be shown here (the fake elevation covers that outcome).
#include <gtest/gtest.h>

#include <fstream>

#include <windows.h>
#include <objbase.h>

#include <chrono>
#include <thread>

#include "platform/elevation.hpp"
#include "windows/win_support.hpp"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using Outcome = platform::ElevatedRun::Outcome;
namespace fs = std::filesystem;

struct Win32Elevation : ::testing::Test {
    std::unique_ptr<platform::Elevation> elevation = platform::make_system_elevation();
};

TEST_F(Win32Elevation, TheElevatedChildsExitCodeIsTheOutcome) {
    struct Case {
        std::string program, parameters;
        std::uint32_t code;
    } cases[] = {
        {probe_program(), "sleep 0 0", 0},
        {probe_program(), "sleep 0 7", 7},
        // A bare name is found through the search path, as cmd.exe is for
        // the policy write.
        {"cmd.exe", "/c exit 3", 3},
        {"cmd.exe", "/c exit 0", 0},
    };
    for (const auto& c : cases) {
        auto run = elevation->run_elevated(c.program, c.parameters, 20s);
        EXPECT_EQ(run.outcome, Outcome::Exited) << c.program << " " << c.parameters << ": " << run.detail;
        EXPECT_EQ(run.exit_code, c.code) << c.parameters;
        EXPECT_EQ(run.succeeded(), c.code == 0) << c.parameters;
    }
}

// Wine, like Windows, fails the call for a program it cannot find. Windows
// sets the last error to "file not found" (2); Wine's attempt to show its
// error box (the call asks for no silent failure) leaves another code, so
// only the outcome and a non-empty text are checked.
TEST_F(Win32Elevation, AProgramThatCannotBeStartedIsNotStarted) {
    auto run = elevation->run_elevated("velmora-no-such-program.exe", "", 5s);
    EXPECT_EQ(run.outcome, Outcome::NotStarted);
    EXPECT_FALSE(run.succeeded());
    EXPECT_NE(run.detail.find("(os error "), std::string::npos) << run.detail;
}

// A child still running after the wait is reported as still active (259)
// and left running: it finishes later and leaves its file behind.
TEST_F(Win32Elevation, StillRunningAfterTheWaitTimesOutAndIsLeftRunning) {
    WinTempDir dir;
    const fs::path gate = dir.path() / "gate";
    const fs::path done = dir.path() / "finished";
    // The child cannot end before this test opens its gate, however slow or
    // fast a loaded Wine is. Its marker file, absent when the call returns
    // and present once the gate is open, shows both that the call did not
    // wait for it and that it was left running.
    auto run = elevation->run_elevated(
        probe_program(), "gate \"" + platform::path_text(gate) + "\" 0 \"" + platform::path_text(done) + "\"", 200ms);
    EXPECT_EQ(run.outcome, Outcome::TimedOut);
    EXPECT_EQ(run.exit_code, platform::STILL_ACTIVE_CODE);
    EXPECT_FALSE(run.succeeded());
    EXPECT_FALSE(fs::exists(done)) << "returned only after the child ended";
    { std::ofstream(gate).put('1'); }
    for (int i = 0; i < 1200 && !fs::exists(done); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(fs::exists(done)) << "the child was ended instead of left running";
}

// The service is called from runtime workers: threads without COM, and
// threads already in the multithreaded apartment.
TEST_F(Win32Elevation, WorksOnThreadsWithAndWithoutCom) {
    for (bool mta : {false, true}) {
        platform::ElevatedRun run;
        std::thread worker([&] {
            const HRESULT com = mta ? CoInitializeEx(nullptr, COINIT_MULTITHREADED) : E_FAIL;
            run = elevation->run_elevated("cmd.exe", "/c exit 5", 20s);
            if (SUCCEEDED(com)) CoUninitialize();
        });
        worker.join();
        EXPECT_EQ(run.outcome, Outcome::Exited) << (mta ? "MTA: " : "no COM: ") << run.detail;
        EXPECT_EQ(run.exit_code, 5u);
    }
}

}  // namespace
}  // namespace velmora::testing
