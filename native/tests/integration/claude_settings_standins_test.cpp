// The policy key and config library against the real stand-ins: reg.exe on
// its file-backed hive, cmd.exe started through the elevation service, real
// files under a temp %APPDATA%.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "account/claude_settings.hpp"
#include "commands/dispatcher.hpp"
#include "commands/shell_commands.hpp"
#include "platform/host.hpp"
#include "support/fakes.hpp"
#include "support/files.hpp"
#include "support/wait.hpp"
#include "support/winhost_env.hpp"

namespace velmora::testing {
namespace {

using namespace velmora::account;
namespace fs = std::filesystem;
using Ev = RecordingTelemetry::Event;
using Outcome = platform::ElevatedRun::Outcome;

// `appdata` is derived from the temporary home, so it must follow `env`, and `host` must follow
// `system`. Every test starts with an unlocked policy key.
struct Standins : ::testing::Test {
    WinhostEnv env;
    fs::path appdata = env.home.path() / "AppData" / "Roaming";
    ScopedEnv appdata_var{"APPDATA", appdata.string()};
    // Both variables are cleared so that values inherited from the surrounding environment cannot
    // decide the outcome; tests that need them set their own for a limited scope.
    ScopedEnv uac{"VELMORA_WINHOST_UAC", std::nullopt};
    ScopedEnv elevated{"VELMORA_WINHOST_ELEVATED", std::nullopt};
    platform::SystemHost system;
    platform::Host host = system.host();
    // The tests expect this address back as the gateway base URL, in the registry values and in
    // the library entry.
    Settings settings = settings_at("http://127.0.0.1:8765");
    RecordingTelemetry telemetry;

    // ASSERT cannot be used in a function that returns a value, so a failed run is reported with
    // EXPECT and yields exit code -1. That differs from the 0 and 1 the tests compare with, so it
    // cannot pass for a real answer.
    platform::ProcessOutput reg(std::vector<std::string> args) {
        auto r = host.runner.run("reg", args);
        EXPECT_TRUE(r.ok()) << r.error();
        return r.ok() ? *r : platform::ProcessOutput{-1, {}, {}};
    }
    std::string query(const std::string& name) { return reg({"query", POLICY_KEY, "/v", name}).out; }
    // The /f switch makes reg overwrite an existing value without asking, which would otherwise
    // wait for input.
    void set_policy(const std::string& name, const std::string& data) {
        ASSERT_EQ(reg({"add", POLICY_KEY, "/v", name, "/t", "REG_SZ", "/d", data, "/f"}).exit_code, 0);
    }
    // From here on only an elevated process may change the policy key.
    void lock_policies() { std::ofstream(env.home.path() / "policies-need-admin") << ""; }
};

TEST_F(Standins, BaselineWritesFiveValuesAndRemovesTheSixth) {
    // Seeding this value gives the first baseline something to remove, so `removal` is true there
    // and false on the second run.
    set_policy("disableAutoUpdates", "1");
    auto first = write_policy_baseline(host, settings);
    EXPECT_TRUE(first.all_writes_ok());
    EXPECT_TRUE(first.removal);

    // The whole output is compared, which checks the order and type of the values and also that
    // nothing else, such as disableAutoUpdates, is left in the key.
    const std::string all = reg({"query", POLICY_KEY}).out;
    EXPECT_EQ(all,
              "\r\nHKEY_CURRENT_USER\\SOFTWARE\\Policies\\Claude\r\n"
              "    inferenceProvider    REG_SZ    gateway\r\n"
              "    inferenceGatewayBaseUrl    REG_SZ    http://127.0.0.1:8765\r\n"
              "    inferenceGatewayAuthScheme    REG_SZ    bearer\r\n"
              "    coworkEgressAllowedHosts    REG_SZ    " +
                  policy_allowed_hosts_text() +
                  "\r\n"
                  "    disableDeploymentModeChooser    REG_DWORD    0x1\r\n\r\n");

    // Every start writes it again; the removal now finds nothing.
    auto second = write_policy_baseline(host, settings);
    EXPECT_TRUE(second.all_writes_ok());
    EXPECT_FALSE(second.removal);
}

TEST_F(Standins, BaselineOnAKeyOnlyAdministratorsMayChange) {
    lock_policies();
    auto outcome = write_policy_baseline(host, settings);
    EXPECT_FALSE(outcome.all_writes_ok());
    // A value-initialised array is all false, so this says that each of the five writes was
    // refused, not just some of them.
    EXPECT_EQ(outcome.writes, (std::array<bool, 5>{}));
    // Exit code 1 from the query means the key does not exist: the refused writes did not even
    // leave an empty one.
    EXPECT_EQ(reg({"query", POLICY_KEY}).exit_code, 1);
}

TEST_F(Standins, OrdinaryKeyWriteAndTheLibraryFiles) {
    ASSERT_TRUE(write_policy_api_key(host, settings, telemetry, "sk-live-1").ok());
    // The order is part of the check: the library files are written first, then the registry.
    EXPECT_EQ(telemetry.events, (std::vector<Ev>{{"write_json", "ok", {}}, {"write_reg", "ok", {}}}));
    EXPECT_EQ(read_policy_api_key(host), "sk-live-1");

    const fs::path lib = appdata / "Claude-3p" / "configLibrary";
    const Json entry = Json::parse(read_text(lib / "06987d69-f5e6-47dd-ac67-e4b7c9a20001.json"));
    EXPECT_EQ(entry["inferenceGatewayApiKey"], "sk-live-1");
    EXPECT_EQ(entry["inferenceGatewayBaseUrl"], "http://127.0.0.1:8765");
    // The id in _meta.json equals the file name of the entry read above, so the metadata points at
    // the entry that holds the key.
    EXPECT_EQ(Json::parse(read_text(lib / "_meta.json"))["appliedId"], "06987d69-f5e6-47dd-ac67-e4b7c9a20001");
}

TEST_F(Standins, RefusedWriteSucceedsThroughTheElevatedInterpreter) {
    // This has to come before the lock, since afterwards the ordinary reg add in set_policy would
    // be refused.
    set_policy("disableAutoUpdates", "1");
    lock_policies();
    // The key contains "-", "_" and ".", so it also shows that these count as plain characters and
    // may go on the elevated command line.
    ASSERT_TRUE(write_policy_api_key(host, settings, telemetry, "sk-live_2.x").ok());
    // The first, refused attempt leaves no event of its own; the registry write is reported once,
    // with the way it finally succeeded.
    EXPECT_EQ(telemetry.events, (std::vector<Ev>{{"write_json", "ok", {}}, {"write_reg", "ok_via_uac", {}}}));
    EXPECT_EQ(read_policy_api_key(host), "sk-live_2.x");
    // The elevated line removed disableAutoUpdates before adding the key.
    EXPECT_EQ(reg({"query", POLICY_KEY, "/v", "disableAutoUpdates"}).exit_code, 1);
}

// Both halves decline the prompt. With "sk-new" the stored value differs, so the write fails and
// "sk-old" stays. With "sk-old" the wanted value is already in place, so the call counts as a
// success although nothing was written.
TEST_F(Standins, DeclinedPromptFailsUnlessTheValueIsAlreadyThere) {
    set_policy("inferenceGatewayApiKey", "sk-old");
    lock_policies();
    ScopedEnv deny("VELMORA_WINHOST_UAC", "deny");

    auto refused = write_policy_api_key(host, settings, telemetry, "sk-new");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "写注册表失败（用户取消了 UAC 授权或权限不足）");
    // Only the last event is checked because the library files report theirs before the registry
    // does.
    EXPECT_EQ(telemetry.events.back(), (Ev{"write_reg", "uac_cancel", {}}));
    EXPECT_EQ(read_policy_api_key(host), "sk-old");

    // Clearing the list ensures that the event checked next comes from the second call.
    telemetry.events.clear();
    EXPECT_TRUE(write_policy_api_key(host, settings, telemetry, "sk-old").ok());
    EXPECT_EQ(telemetry.events.back(), (Ev{"write_reg", "ok_via_uac", {}}));
}

TEST_F(Standins, KeyOutsideThePlainCharactersNeverReachesTheInterpreter) {
    lock_policies();
    // Were it put on the line, `& reg add ... /d pwned` would run elevated.
    const std::string key = "x\" /f & reg add \"HKCU\\SOFTWARE\\Policies\\Claude\" /v pwned /d \"1";
    // The prompt is not declined in this test, and the same setup lets a plain key through above.
    // The failure therefore comes from the key's own characters, though it is reported with the
    // same "uac_cancel" event as a declined prompt.
    auto r = write_policy_api_key(host, settings, telemetry, key);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(reg({"query", POLICY_KEY, "/v", "pwned"}).exit_code, 1);
    EXPECT_EQ(telemetry.events.back(), (Ev{"write_reg", "uac_cancel", {}}));
}

// The returned flag says whether the key changed. Exactly one "write_reg" event with "ok" after
// two calls shows that the second did not write the registry again.
TEST_F(Standins, ApplyTwiceChangesOnce) {
    auto first = apply_api_key(host, settings, telemetry, "sk-a");
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_TRUE(*first);
    auto second = apply_api_key(host, settings, telemetry, "sk-a");
    ASSERT_TRUE(second.ok());
    EXPECT_FALSE(*second);
    EXPECT_EQ(std::count(telemetry.events.begin(), telemetry.events.end(), Ev{"write_reg", "ok", {}}), 1);
}

TEST_F(Standins, ElevationServiceOutcomes) {
    using namespace std::chrono_literals;
    auto& elevation = host.elevation;

    // The stand-ins end at once; the waits only bound a busy machine.
    auto net = elevation.run_elevated("net", "session", 60s);
    EXPECT_EQ(net.outcome, Outcome::Exited);
    EXPECT_EQ(net.exit_code, 0u);

    // A command that runs and returns 1 is still Exited, because the outcome only tells how the
    // run ended. succeeded() is what takes the exit code into account.
    auto failing = elevation.run_elevated("cmd.exe", "/c reg query \"HKCU\\Software\\Nothing\" /v x", 60s);
    EXPECT_EQ(failing.outcome, Outcome::Exited);
    EXPECT_EQ(failing.exit_code, 1u);
    EXPECT_FALSE(failing.succeeded());

    const auto start = std::chrono::steady_clock::now();
    auto slow = elevation.run_elevated("sleep", "12", 200ms);  // far longer than the wait
    // The wait is 0.2 s and the program sleeps for 12 s, so a limit of 10 s leaves ample room on a
    // slow machine and still shows that the call did not wait for the program to end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(slow.outcome, Outcome::TimedOut);
    // 259 is the Windows STILL_ACTIVE code, reported for a process that has not ended yet.
    EXPECT_EQ(slow.exit_code, 259u);

    auto missing = elevation.run_elevated("no-such-program-velmora", "", 1s);
    EXPECT_EQ(missing.outcome, Outcome::NotStarted);
    EXPECT_FALSE(missing.detail.empty());

    // This is set last because it would make the earlier runs in this test declined as well.
    ScopedEnv deny("VELMORA_WINHOST_UAC", "deny");
    auto declined = elevation.run_elevated("net", "session", 1s);
    EXPECT_EQ(declined.outcome, Outcome::Declined);
}

TEST_F(Standins, CmdOperators) {
    // Each row gives a command line, its exit code and the start of its error output. An empty
    // start matches any text, so those rows check only the code. For "||" the code is that of the
    // second command, 0, while the first one's error still appears.
    struct Case {
        std::string line;
        int code;
        std::string err_start;
    } cases[] = {
        {"reg add HKCU\\Software\\T /v a /d 1 /f && reg add HKCU\\Software\\T /v b /d 2 /f", 0, ""},
        {"reg query HKCU\\Software\\Nope /v x && reg add HKCU\\Software\\T /v c /d 3 /f", 1, "ERROR: The system"},
        {"reg query HKCU\\Software\\Nope /v x || reg add HKCU\\Software\\T /v d /d 4 /f", 0, "ERROR: The system"},
        {"reg add HKCU\\Software\\T /v e /d \"a & b\" /f", 0, ""},
        {"reg add HKCU\\Software\\T /v f /d a^&b /f", 0, ""},
        {"no-such-program-velmora /x", 1, "'no-such-program-velmora' is not recognized"},
        {"reg query HKCU\\Software\\T | more", 1, "velmora-winhost cmd: pipes"},
        {"& reg query HKCU\\Software\\T", 255, "& was unexpected at this time."},
    };
    for (const auto& c : cases) {
        auto r = host.runner.run("cmd.exe", {"/c", c.line});
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->exit_code, c.code) << c.line;
        EXPECT_TRUE(r->err.starts_with(c.err_start)) << c.line << ": " << r->err;
    }
    // All rows write to the same key, so one query shows their combined effect. An ampersand that
    // is quoted or escaped with ^ ends up in the data, as "a & b" and "a&b", instead of splitting
    // the line.
    const std::string t = reg({"query", "HKCU\\Software\\T"}).out;
    for (const char* line : {"    a    REG_SZ    1", "    b    REG_SZ    2", "    d    REG_SZ    4", "    e    REG_SZ    a & b",
                             "    f    REG_SZ    a&b"})
        EXPECT_NE(t.find(line), std::string::npos) << line << "\n" << t;
    // The query before "&&" failed, so the command that would have added c must not have run.
    EXPECT_EQ(t.find("    c    REG_SZ"), std::string::npos);
}

// The base fixture is built first, so host, settings and telemetry exist when `ctx` takes them,
// and `ctx` must in turn precede `dispatcher`.
struct ShellCommandsStandins : Standins {
    NullSink sink;
    Runtime runtime{1};
    commands::Context ctx{host, settings, runtime, sink, telemetry, commands::no_shell()};
    commands::Dispatcher dispatcher{ctx, commands::command_table()};
    ScopedEnv open_mode{"VELMORA_WINHOST_OPEN", "log"};

    // The optional tells a missing answer from a null one: if the callback has not run by the time
    // dispatch returns, the caller gets the error "no answer".
    Result<Json> call(std::string_view name, const std::string& args = "{}") {
        std::optional<Result<Json>> answer;
        dispatcher.dispatch(name, Json::parse(args), [&](Result<Json> r) { answer.emplace(std::move(r)); });
        return answer ? std::move(*answer) : Result<Json>(err("no answer"));
    }
};

TEST_F(ShellCommandsStandins, UnlockClearsWhatTheKeyApplicationWrote) {
    ASSERT_TRUE(write_policy_baseline(host, settings).all_writes_ok());
    ASSERT_TRUE(apply_api_key(host, settings, telemetry, "sk-a").ok());
    // Without this check, the library's absence after the unlock could also mean that it was never
    // written.
    ASSERT_TRUE(fs::exists(appdata / "Claude-3p" / "configLibrary" / "_meta.json"));

    EXPECT_EQ(*call("god_mode_unlock"), Json(commands::UNLOCK_ANSWER));
    EXPECT_EQ(reg({"query", POLICY_KEY}).exit_code, 1);
    EXPECT_FALSE(fs::exists(appdata / "Claude-3p" / "configLibrary"));
    // Only configLibrary is removed; the folder around it stays.
    EXPECT_TRUE(fs::exists(appdata / "Claude-3p"));
    // Nothing left to remove: the same answer.
    EXPECT_EQ(*call("god_mode_unlock"), Json(commands::UNLOCK_ANSWER));
}

TEST_F(ShellCommandsStandins, IsAdminOnlyWhenElevated) {
    EXPECT_EQ(*call("is_admin"), Json(false));
    // The variable changes between two calls to the same dispatcher, so the command has to look at
    // the elevation state on every call and not keep an earlier result.
    ScopedEnv as_admin("VELMORA_WINHOST_ELEVATED", "1");
    EXPECT_EQ(*call("is_admin"), Json(true));
}

TEST_F(ShellCommandsStandins, OpenExternalReachesRundll32) {
    // The space, the ampersand and the quotes are there to show that the URL arrives as one
    // argument with nothing split off or altered.
    const std::string url = "https://velmora.example/help?q=a b&x=\"1\"";
    ASSERT_EQ(*call("open_external", Json{{"url", url}}.dump()), Json(nullptr));
    const fs::path log = env.home.path() / "opened-urls.log";
    // rundll32 is not waited for: its line shows up in its own time.
    EXPECT_TRUE(wait_until([&] { return read_text(log) == url + "\n"; })) << read_text(log);

    // A file URL is refused with an error that repeats it, whereas the https one above is answered
    // with null.
    auto refused = call("open_external", R"({"url":"file:///etc/passwd"})");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "url not allowed on the configured scope: file:///etc/passwd");
}

}  // namespace
}  // namespace velmora::testing
