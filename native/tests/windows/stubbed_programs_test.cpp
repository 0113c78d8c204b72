// Programs that Wine only stubs: its powershell (like its `where` and
// `net session`) exits 0 without doing anything, so the logic that uses them
// is shown with the fake runner here, compiled for Windows.
#include <gtest/gtest.h>

#include "shell_table.hpp"
#include "commands/dispatcher.hpp"
#include "commands/shell_commands.hpp"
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

struct ShellCommandsWithFakeRunner : ::testing::Test {
    FakeHost fake;
    NullSink sink;
    RecordingTelemetry telemetry;
    Runtime runtime{1};
    commands::Context ctx{fake.host(), builtin_settings(), runtime, sink, telemetry, commands::no_shell()};
    commands::Dispatcher dispatcher{ctx, shell_command_table()};

    Result<Json> call(std::string_view name, const std::string& args = "{}") {
        std::optional<Result<Json>> answer;
        dispatcher.dispatch(name, Json::parse(args), [&](Result<Json> r) { answer.emplace(std::move(r)); });
        return answer ? std::move(*answer) : Result<Json>(err("no answer"));
    }
};

// Wine's `net session` exits 0 for every user, so under Wine the real run
// would always say "administrator".
TEST_F(ShellCommandsWithFakeRunner, IsAdminIsTheExitCodeOfNetSessionAsWineStubsNetSession) {
    struct Case {
        Result<platform::ProcessOutput> run;
        bool admin;
    } cases[] = {
        {exited(0, "There are no entries in the list.\r\n"), true},
        {exited(2, "", "System error 5 has occurred.\r\n\r\nAccess is denied.\r\n"), false},
        {err("The system cannot find the file specified. (os error 2)"), false},
    };
    for (auto& c : cases) {
        fake.runner.calls.clear();
        fake.runner.answer = [&](const Call&) { return c.run; };
        EXPECT_EQ(*call("is_admin"), Json(c.admin));
        EXPECT_EQ(fake.runner.calls, (std::vector<Call>{{"net", {"session"}}}));
    }
}

// Wine's rundll32 hands an address to the Linux desktop's browser, which a
// test must not start; what reaches rundll32 is shown with the fake runner.
TEST_F(ShellCommandsWithFakeRunner, OpenExternalHandsScopedAddressesToRundll32AsWineWouldStartABrowser) {
    fake.runner.answer = [](const Call&) -> Result<platform::ProcessOutput> { return exited(0); };
    const std::string url = "https://velmora.example/help?q=a b&x=\"1\"";
    EXPECT_EQ(*call("open_external", Json{{"url", url}}.dump()), Json(nullptr));
    EXPECT_EQ(fake.runner.calls, (std::vector<Call>{{"rundll32", {"url.dll,FileProtocolHandler", url}}}));

    fake.runner.calls.clear();
    auto refused = call("open_external", R"({"url":"file:///C:/Windows/win.ini"})");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "url not allowed on the configured scope: file:///C:/Windows/win.ini");
    EXPECT_TRUE(fake.runner.calls.empty());
}

}  // namespace
}  // namespace velmora::testing
