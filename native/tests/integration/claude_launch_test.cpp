/*
 * Checks how Claude Desktop is launched and restarted, and that applying an API key through the
 * dispatcher restarts it only when the key changes. The fixture tests go through the system host
 * in a temporary home and look for the launch line in a log file there. Two other tests use a fake
 * host and inspect the calls it recorded. The command test wraps the system's runner in one that
 * notes program names, then empties that list after each step. Launches are detached, so the log
 * file has to be polled, while recorded calls can be checked at once.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <utility>

#include "account/claude_launch.hpp"
#include "account/claude_settings.hpp"
#include "commands/dispatcher.hpp"
#include "support/fakes.hpp"
#include "support/wait.hpp"
#include "support/winhost_env.hpp"

namespace velmora::testing {
namespace {

// A file that does not exist yet reads as an empty string, because the iterator over an unopened
// stream is at its end from the start. The polling below relies on this, as the log may appear
// late.
std::string read(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Member order matters: `appdata_env` needs the path of `appdata`, `host` comes from `system`, and
// `launches` lies under the home that `env` provides. Destruction runs in the reverse order.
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

// No claude-running file is written here, unlike in the command test below, so the launch must not
// depend on there having been something to end.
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
    // The event carries the same text as the returned error: the launch-failure prefix followed by
    // the runner's own reason.
    EXPECT_EQ(telemetry.events, (std::vector<RecordingTelemetry::Event>{
                                    {"claude_launched", "fail", "启动 Claude Desktop 失败: program not found: explorer.exe"}}));
    // The attempt is recorded even though it failed, which shows the exact argument that would
    // have been passed to explorer.exe.
    EXPECT_EQ(fake.runner.calls.at(0),
              (Call{"explorer.exe", {"shell:AppsFolder\\Claude_pzs8sxrjxfjjc!Claude"}}));
}

TEST(ClaudeRestart, KillsThenLaunches) {
    FakeHost fake;
    // taskkill answers 128 and anything else answers 1, yet the restart must succeed, so neither
    // non-zero exit code may count as a failure.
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

// Hands every run to the system's runner and notes the program's name, so
// that the test can tell whether a call restarted Claude Desktop.
class NotingRunner final : public platform::ProcessRunner {
public:
    // Only a reference is kept, so the wrapped runner must outlive this object.
    explicit NotingRunner(platform::ProcessRunner& real) : real_(real) {}
    Result<platform::ProcessOutput> run(std::string_view program, const std::vector<std::string>& args,
                                        const platform::ProcessOptions& options) override {
        // The name is noted before the call is forwarded, so a program that fails to start is
        // still listed.
        note(program);
        return real_.run(program, args, options);
    }
    Status start_detached(std::string_view program, const std::vector<std::string>& args) override {
        note(program);
        return real_.start_detached(program, args);
    }
    // Taking the list also empties it, so each call returns just the programs noted since the
    // previous one.
    std::vector<std::string> taken() {
        std::lock_guard lock(mu_);
        return std::exchange(programs_, {});
    }

private:
    // The lock covers the list alone and is released before the real run starts, so a long run
    // does not hold up others.
    void note(std::string_view program) {
        std::lock_guard lock(mu_);
        programs_.emplace_back(program);
    }
    platform::ProcessRunner& real_;
    std::mutex mu_;
    std::vector<std::string> programs_;
};

TEST_F(ClaudeLaunch, ApplyApiKeyCommandRestartsOnlyWhenTheKeyChanged) {
    NullSink sink;
    Runtime runtime{1};
    NotingRunner runner(host.runner);
    // Only the runner is replaced. The other services are those of `host`, which is why the key
    // written by the command can be read back through `host` below.
    const platform::Host noted{runner, host.folders, host.env, host.elevation, host.credentials, host.secrets};
    commands::Context ctx{noted, settings_at("http://127.0.0.1:1"), runtime, sink, telemetry, commands::no_shell()};
    commands::Dispatcher d(ctx, commands::command_table());
    // The callback writes to a local by reference, so it has to run before dispatch returns; a
    // later answer would find that local gone.
    auto apply = [&](const char* key) {
        Result<Json> out = Json(nullptr);
        d.dispatch("account_apply_api_key", Json{{"apiKey", key}}, [&](Result<Json> r) { out = r; });
        return out;
    };
    // Applying a key can run other programs too, so only the two that make up a restart are kept,
    // in their original order.
    auto restarts = [](const std::vector<std::string>& programs) {
        std::vector<std::string> out;
        for (const auto& p : programs)
            if (p == "taskkill" || p == "explorer.exe") out.push_back(p);
        return out;
    };
    std::ofstream(env.home.path() / "claude-running") << "1\n";  // Claude Desktop is running
    EXPECT_EQ(*apply("sk-one"), true);
    EXPECT_EQ(restarts(runner.taken()), (std::vector<std::string>{"taskkill", "explorer.exe"}));  // ended, then launched
    EXPECT_EQ(account::read_policy_api_key(host), "sk-one");
    // The launch is not waited for: its line shows up in its own time.
    const std::string once = "shell:AppsFolder\\Claude_pzs8sxrjxfjjc!Claude\n";
    EXPECT_TRUE(wait_until([&] { return read(launches) == once; })) << read(launches);

    EXPECT_EQ(*apply("sk-one"), false);  // same key: nothing restarted
    // The earlier taken() emptied the list, so a restart found here could only come from the
    // second apply.
    EXPECT_TRUE(restarts(runner.taken()).empty());

    // With no apiKey in the arguments the dispatcher itself must answer, and the text names both
    // the argument and the command.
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
