// Telemetry events through the real stand-ins (reg, powershell) to the maker
// simulation over loopback.
#include <gtest/gtest.h>

#include "state/system_helpers.hpp"
#include "support/fakes.hpp"
#include "support/maker_sim.hpp"
#include "support/wait.hpp"
#include "support/winhost_env.hpp"
#include "telemetry/events.hpp"

#include <fstream>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

// Sends telemetry events through a real process runner and real HTTP to a simulated server, then
// checks what arrived there. An event is queued on the runtime and the caller returns at once, so
// the tests wait for the runtime to go idle before they look at the simulator. The plain tests at
// the end need no server and use scripted process output instead. This helper works out the OS
// name expected in the event body from the PRETTY_NAME line of os-release, with "Linux" when there
// is none. It drops the 12 characters of the key and then the surrounding quotes, so that "My OS"
// in quotes, 7 characters, becomes the inner 5.
std::string os_release_pretty_name() {
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            std::string v = line.substr(12);
            if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
            return v;
        }
    return "Linux";
}

// Mixes the real process runner with fake folders, environment, elevation and credentials. The
// runtime is declared last and so destroyed first, before the simulator, settings and fakes that
// its tasks may still be using.
class Telemetry : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.start());
        settings = settings_at(sim.base_url());
        fake.env.vars["LANG"] = "en_US.UTF-8";
    }
    platform::Host host() { return platform::Host{*runner, fake.folders, fake.env, fake.elevation, fake.credentials}; }

    WinhostEnv winhost;  // reg and powershell stand-ins on PATH, a fresh hive
    // A proxy configured on the machine would otherwise receive the requests meant for the
    // loopback simulator.
    ScopedEnv no_proxy{"http_proxy", std::nullopt};
    std::unique_ptr<platform::ProcessRunner> runner = platform::make_system_runner();
    FakeHost fake;  // folders, environment and credentials
    sim::MakerSim sim;
    Settings settings;
    Runtime runtime{4};
};

TEST_F(Telemetry, SwitchedOffNothingIsSentAndNoInstallIdIsCreated) {
    state::set_telemetry_enabled(host(), false);
    telemetry::track_event(host(), settings, runtime, "tray_started", "ok", std::nullopt);
    // Draining the runtime first matters for a test of absence: an event still in the queue would
    // make the empty request list meaningless.
    ASSERT_TRUE(runtime.wait_idle(GENEROUS_DEADLINE));
    EXPECT_TRUE(sim.requests().empty());
    EXPECT_EQ(state::read_install_id(host()), std::nullopt);
}

TEST_F(Telemetry, FirstEventCreatesTheInstallIdAndTheBodyFollowsTheEndpointsOrder) {
    ASSERT_EQ(state::read_install_id(host()), std::nullopt);
    telemetry::track_event(host(), settings, runtime, "tray_started", "ok", std::nullopt);
    ASSERT_TRUE(runtime.wait_idle(GENEROUS_DEADLINE));
    const auto id = state::read_install_id(host());
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->size(), 36u);

    auto posts = sim.requests_to("/api/v1/desktop/events");
    ASSERT_EQ(posts.size(), 1u);
    const auto& r = posts[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("X-Velmora-Client"), std::nullopt);
    EXPECT_EQ(r.header("Authorization"), std::nullopt);
    // The body is compared as raw text, so the order of the fields and the nulls that are written
    // out count as well as the values.
    const std::string expected = R"({"events":[{"install_id":")" + *id +
                                 R"(","event_type":"tray_started","event_status":"ok","error_msg":null,"user_id":null,)"
                                 R"("component":"tray","component_version":"0.2.26","os_version":")" +
                                 os_release_pretty_name() + R"(","locale":"en_US.UTF-8"}]})";
    EXPECT_EQ(r.body, expected);

    // The next event keeps the id and carries the detail and the signed-in user.
    fake.credentials.items["logged_in_user_id.Velmora-Tray"] = "u-7";
    telemetry::track_event(host(), settings, runtime, "plugin_install", "fail", std::string("download: 404"));
    ASSERT_TRUE(runtime.wait_idle(GENEROUS_DEADLINE));
    // The list still holds the first event of this test, so the new one is at index 1.
    auto events = sim.telemetry_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["install_id"], *id);
    EXPECT_EQ(events[1]["error_msg"], "download: 404");
    EXPECT_EQ(events[1]["user_id"], "u-7");
}

TEST_F(Telemetry, TheCallerReturnsAtOnceWhileTheServerHangs) {
    state::set_telemetry_enabled(host(), true);
    // The last value holds the reply back for 60 s, longer than the 40 s wait below, so a runtime
    // that goes idle there has given up rather than been answered.
    sim.script("POST", "/api/v1/desktop/events", {200, "{}", "application/json", 60s});
    telemetry::track_event(host(), settings, runtime, "tray_started", "ok", std::nullopt);
    // Back here while the request is still unanswered...
    ASSERT_TRUE(sim.wait_for_request("/api/v1/desktop/events", GENEROUS_DEADLINE).has_value());
    EXPECT_FALSE(runtime.wait_idle(0ms));
    // ...and the task gives up by its own 5 s limit, long before the server
    // answers (the wait leaves a busy machine room, and ends well before that).
    EXPECT_TRUE(runtime.wait_idle(40s));
}

TEST_F(Telemetry, AnUnreachableServerChangesNothingForTheCaller) {
    // Stopped after SetUp has built the settings, so they name an address where nothing listens
    // any more.
    sim.stop();
    telemetry::track_event(host(), settings, runtime, "tray_started", "ok", std::nullopt);
    EXPECT_TRUE(runtime.wait_idle(GENEROUS_DEADLINE));
}

TEST_F(Telemetry, UsesTheSystemProxy) {
    sim::MakerSim proxy;
    ASSERT_TRUE(proxy.start());
    ScopedEnv via("http_proxy", proxy.base_url());
    // Both spellings are cleared because an exemption for loopback addresses would send the
    // request past the proxy.
    ScopedEnv no_proxy_lower("no_proxy", std::nullopt);
    ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
    telemetry::track_event(host(), settings, runtime, "tray_started", "ok", std::nullopt);
    ASSERT_TRUE(runtime.wait_idle(GENEROUS_DEADLINE));
    auto seen = proxy.requests();
    ASSERT_EQ(seen.size(), 1u);
    // A plain HTTP request to a proxy carries the full address in its request line, so the target
    // is compared with the whole URL and not just a path.
    EXPECT_EQ(seen[0].target, sim.api_base() + "/desktop/events");
    EXPECT_TRUE(sim.requests().empty());
}

TEST(TelemetryFields, LocaleComesFromLangWithItsFallback) {
    FakeEnvironment env;
    EXPECT_EQ(telemetry::locale(env), "zh-CN");
    // An empty LANG counts as set and is passed on as it is; the fallback is for a missing value
    // or, as in the last case, bytes that are not valid UTF-8.
    env.vars["LANG"] = "";
    EXPECT_EQ(telemetry::locale(env), "");
    env.vars["LANG"] = "de_DE.UTF-8";
    EXPECT_EQ(telemetry::locale(env), "de_DE.UTF-8");
    env.vars["LANG"] = "bad\xff";
    EXPECT_EQ(telemetry::locale(env), "zh-CN");
}

TEST(TelemetryFields, OsVersionFallsBackWhenPowerShellYieldsNothing) {
    FakeHost fake;
    EXPECT_EQ(telemetry::os_version(fake.host()), "Windows");  // cannot start
    fake.runner.answer = [](const Call&) -> Result<platform::ProcessOutput> { return exited(1, "x"); };
    EXPECT_EQ(telemetry::os_version(fake.host()), "Windows");
    // The fallback depends on failure, not on empty text: exit code 1 gives "Windows" even with
    // output, while a successful run that prints only white space is trimmed to an empty string.
    fake.runner.answer = [](const Call&) -> Result<platform::ProcessOutput> { return exited(0, " \r\n"); };
    EXPECT_EQ(telemetry::os_version(fake.host()), "");
    fake.runner.answer = [](const Call&) -> Result<platform::ProcessOutput> {
        return exited(0, "Microsoft Windows 11 专业版\r\n");
    };
    EXPECT_EQ(telemetry::os_version(fake.host()), "Microsoft Windows 11 专业版");
    ASSERT_FALSE(fake.runner.calls.empty());
    EXPECT_EQ(fake.runner.calls.back().program, "powershell");
    EXPECT_NE(fake.runner.calls.back().args.back().find(telemetry::OS_CAPTION_SCRIPT), std::string::npos);
}

TEST(TelemetrySwitch, OffMeansOneRegistryQueryAndNothingElse) {
    FakeHost fake;
    fake.runner.answer = [](const Call&) -> Result<platform::ProcessOutput> {
        return exited(0, "\r\nHKEY_CURRENT_USER\\SOFTWARE\\Velmora\r\n    TelemetryEnabled    REG_DWORD    0x0\r\n\r\n");
    };
    fake.credentials.fail_read = "must not be read";
    Runtime runtime(1);
    telemetry::track_event(fake.host(), builtin_settings(), runtime, "tray_started", "ok", std::string("x"));
    // A zero wait leaves queued work no time to finish, so the switch has to be checked before
    // anything is put on the runtime.
    EXPECT_TRUE(runtime.wait_idle(0ms));
    ASSERT_EQ(fake.runner.calls.size(), 1u);
    EXPECT_EQ(fake.runner.calls[0].args[0], "query");
}

}  // namespace
}  // namespace velmora::testing
