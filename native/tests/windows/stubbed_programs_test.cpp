// Programs that Wine only stubs: its powershell (like its `where` and
// `net session`) exits 0 without doing anything, so the PowerShell runner's
// logic is shown with the fake runner here, compiled for Windows.
#include <gtest/gtest.h>

#include "state/system_helpers.hpp"
#include "support/fakes.hpp"

namespace velmora::testing {
namespace {

TEST(PowerShellRunnerWithFakeRunnerAsWineStubsPowerShell, PassesThreeArgumentsAndTrimsOutput) {
    FakeHost fake;
    fake.runner.answer = [](const Call&) -> Result<platform::ProcessOutput> {
        return exited(0, "  Microsoft Windows 11 专业版\r\n");
    };
    EXPECT_EQ(state::run_powershell(fake.host(), "(Get-CimInstance -ClassName Win32_OperatingSystem).Caption"),
              "Microsoft Windows 11 专业版");
    ASSERT_EQ(fake.runner.calls.size(), 1u);
    EXPECT_EQ(fake.runner.calls[0],
              (Call{"powershell",
                    {"-NoProfile", "-Command",
                     "[Console]::OutputEncoding=[System.Text.Encoding]::UTF8;(Get-CimInstance -ClassName "
                     "Win32_OperatingSystem).Caption"}}));
}

TEST(PowerShellRunnerWithFakeRunnerAsWineStubsPowerShell, EmptyOutputIsTextAndFailuresAreNothing) {
    struct Case {
        const char* name;
        Result<platform::ProcessOutput> answer;
        std::optional<std::string> expected;
    } cases[] = {
        {"exit 0 with nothing printed", exited(0, ""), ""},
        {"exit 1 with text", exited(1, "partial"), std::nullopt},
        {"cannot start", err("The system cannot find the file specified. (os error 2)"), std::nullopt},
    };
    for (auto& c : cases) {
        FakeHost fake;
        fake.runner.answer = [&](const Call&) { return c.answer; };
        EXPECT_EQ(state::run_powershell(fake.host(), "x"), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace velmora::testing
