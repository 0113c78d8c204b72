#include <gtest/gtest.h>

#include <fstream>

#include "account/claude_launch.hpp"
#include "account/claude_settings.hpp"
#include "commands/dispatcher.hpp"
#include "support/fakes.hpp"
#include "support/wait.hpp"
#include "support/winhost_env.hpp"

namespace velmora::testing {
namespace {

std::string read(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

struct ClaudeLaunch : ::testing::Test {
    WinhostEnv env;
    TempDir appdata;
    ScopedEnv appdata_env{"APPDATA", appdata.path().string()};
    platform::SystemHost system;
    platform::Host host = system.host();
    RecordingTelemetry telemetry;
    std::filesystem::path launches = env.home.path() / "claude-launches.log";
};

TEST_F(ClaudeLaunch, LaunchStartsThePackagedAppAndRecordsIt) {
    ASSERT_TRUE(account::launch_claude_desktop(host, telemetry).ok());
    // The launch is not waited for: its line shows up in its own time.
    EXPECT_TRUE(wait_until([&] { return read(launches) == "shell:AppsFolder\\Claude_pzs8sxrjxfjjc!Claude\n"; }))
        << read(launches);
    EXPECT_EQ(telemetry.events, (std::vector<RecordingTelemetry::Event>{{"claude_launched", "ok", std::nullopt}}));
}

TEST_F(ClaudeLaunch, RestartWhenNothingRunsStillLaunches) {
    ASSERT_TRUE(account::restart_claude_desktop(host, telemetry).ok());
    EXPECT_TRUE(wait_until([&] { return read(launches) == "shell:AppsFolder\\Claude_pzs8sxrjxfjjc!Claude\n"; }))
        << read(launches);
}

TEST(ClaudeLaunchWithoutExplorer, FailureTextAndTelemetry) {
    FakeHost fake;
    RecordingTelemetry telemetry;
    auto r = account::launch_claude_desktop(fake.host(), telemetry);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "启动 Claude Desktop 失败: program not found: explorer.exe");
    EXPECT_EQ(telemetry.events, (std::vector<RecordingTelemetry::Event>{
                                    {"claude_launched", "fail", "启动 Claude Desktop 失败: program not found: explorer.exe"}}));
    EXPECT_EQ(fake.runner.calls.at(0),
              (Call{"explorer.exe", {"shell:AppsFolder\\Claude_pzs8sxrjxfjjc!Claude"}}));
}

TEST(ClaudeRestart, KillsThenLaunches) {
    FakeHost fake;
    fake.runner.answer = [](const Call& c) -> Result<platform::ProcessOutput> {
        if (c.program == "taskkill") return exited(128, "", "ERROR: not found");
        return exited(1);
    };
    RecordingTelemetry telemetry;
    EXPECT_TRUE(account::restart_claude_desktop(fake.host(), telemetry).ok());
    ASSERT_EQ(fake.runner.calls.size(), 2u);
    EXPECT_EQ(fake.runner.calls[0], (Call{"taskkill", {"/F", "/IM", "Claude.exe"}}));
    EXPECT_EQ(fake.runner.calls[1].program, "explorer.exe");
}

struct NullSink final : commands::EventSink {
    void emit(const std::string&, const Json&) override {}
};

TEST_F(ClaudeLaunch, ApplyApiKeyCommandRestartsOnlyWhenTheKeyChanged) {
    NullSink sink;
    Runtime runtime{1};
    commands::Context ctx{host, settings_at("http://127.0.0.1:1"), runtime, sink, telemetry, commands::no_shell()};
    commands::Dispatcher d(ctx, commands::command_table());
    auto apply = [&](const char* key) {
        Result<Json> out = Json(nullptr);
        d.dispatch("account_apply_api_key", Json{{"apiKey", key}}, [&](Result<Json> r) { out = r; });
        return out;
    };
    std::ofstream(env.home.path() / "claude-running") << "1\n";  // Claude Desktop is running
    EXPECT_EQ(*apply("sk-one"), true);
    EXPECT_FALSE(std::filesystem::exists(env.home.path() / "claude-running")) << "taskkill ended it";
    EXPECT_EQ(account::read_policy_api_key(host), "sk-one");
    const std::string once = "shell:AppsFolder\\Claude_pzs8sxrjxfjjc!Claude\n";
    EXPECT_TRUE(wait_until([&] { return read(launches) == once; })) << read(launches);

    // Same key: nothing restarted. A restart ends Claude Desktop (taskkill,
    // awaited) before it launches it again, so the running marker still
    // being there when the call returns shows that no restart began.
    std::ofstream(env.home.path() / "claude-running") << "1\n";
    EXPECT_EQ(*apply("sk-one"), false);
    EXPECT_TRUE(std::filesystem::exists(env.home.path() / "claude-running")) << "Claude Desktop was restarted";
    EXPECT_EQ(read(launches), once);

    auto missing = [&] {
        Result<Json> out = Json(nullptr);
        d.dispatch("account_apply_api_key", Json::object(), [&](Result<Json> r) { out = r; });
        return out;
    }();
    EXPECT_EQ(missing.error(),
              "invalid args `apiKey` for command `account_apply_api_key`: command account_apply_api_key missing "
              "required key apiKey");
}

}  // namespace
}  // namespace velmora::testing
