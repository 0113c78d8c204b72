/*
 * Runs a `reg` program with the arguments of the Windows tool and checks its text, its exit codes
 * and what it stores, then the registry helpers that are built on it. The raw commands go through
 * the fixture's `reg()`, and the `state::` helpers get the same host, so both kinds of test reach
 * the store by way of one runner. The last test points PATH at an empty folder, where `reg` and
 * `powershell` cannot be started, and checks what the helpers answer then.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/host.hpp"
#include "state/system_helpers.hpp"
#include "support/winhost_env.hpp"

namespace velmora::testing {
namespace {

struct RegStandin : ::testing::Test {
    // Members are built in the order of declaration: the environment is in place before the system
    // host exists, and `host` is taken from a `system` that is already built.
    WinhostEnv env;
    platform::SystemHost system;
    platform::Host host = system.host();

    platform::ProcessOutput reg(std::vector<std::string> args) {
        auto r = host.runner.run("reg", args);
        EXPECT_TRUE(r.ok()) << r.error();
        // A failed start gives exit code -1, which matches neither the 0 nor the 1 that the tests
        // expect, and the absent result is not read.
        return r.ok() ? *r : platform::ProcessOutput{-1, {}, {}};
    }
};

TEST_F(RegStandin, AnswersInRegExeLayout) {
    auto add = reg({"add", "HKCU\\SOFTWARE\\Velmora", "/v", "InstallId", "/t", "REG_SZ", "/d", "abc def", "/f"});
    EXPECT_EQ(add.exit_code, 0);
    EXPECT_EQ(add.out, "The operation completed successfully.\r\n\r\n");
    // The value was added as `InstallId` and is asked for in lower case: the lookup ignores case,
    // and the answer shows the stored spelling and the full name of the root key.
    auto q = reg({"query", "HKCU\\SOFTWARE\\Velmora", "/v", "installid"});
    EXPECT_EQ(q.exit_code, 0);
    EXPECT_EQ(q.out, "\r\nHKEY_CURRENT_USER\\SOFTWARE\\Velmora\r\n    InstallId    REG_SZ    abc def\r\n\r\n");

    EXPECT_EQ(reg({"add", "HKCU\\SOFTWARE\\Velmora", "/v", "TelemetryEnabled", "/t", "REG_DWORD", "/d", "0", "/f"})
                  .exit_code,
              0);
    // A REG_DWORD goes in as decimal text and is printed in hexadecimal, so "0" comes back as 0x0.
    EXPECT_EQ(reg({"query", "HKCU\\SOFTWARE\\Velmora", "/v", "TelemetryEnabled"}).out,
              "\r\nHKEY_CURRENT_USER\\SOFTWARE\\Velmora\r\n    TelemetryEnabled    REG_DWORD    0x0\r\n\r\n");
}

TEST_F(RegStandin, FailuresExitOneWithErrorOnStderr) {
    struct Case {
        std::vector<std::string> args;
        std::string err_start;
    } cases[] = {
        {{"query", "HKCU\\SOFTWARE\\Velmora", "/v", "Missing"}, "ERROR: The system was unable to find"},
        {{"delete", "HKCU\\SOFTWARE\\Nothing", "/v", "x", "/f"}, "ERROR: The system was unable to find"},
        {{"delete", "HKCU\\SOFTWARE\\Nothing", "/f"}, "ERROR: The system was unable to find"},
        {{"add", "HKCU\\SOFTWARE\\Velmora", "/v", "N", "/t", "REG_DWORD", "/d", "abc", "/f"}, "ERROR: Invalid syntax."},
        {{"query", "HKXX\\Nope", "/v", "x"}, "ERROR: Invalid key name."},
        {{"frobnicate"}, "ERROR: Invalid syntax."},
    };
    for (const auto& c : cases) {
        auto r = reg(c.args);
        EXPECT_EQ(r.exit_code, 1) << c.args[0];
        // `rfind` with position 0 can only match at the start, so this asks whether the text
        // begins with the expected words.
        EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(RegStandin, DeleteValueAndWholeKeyWithSubkeys) {
    reg({"add", "HKCU\\SOFTWARE\\Policies\\Claude", "/v", "a", "/t", "REG_SZ", "/d", "1", "/f"});
    reg({"add", "HKCU\\SOFTWARE\\Policies\\Claude\\Sub", "/v", "b", "/t", "REG_SZ", "/d", "2", "/f"});
    // `ClaudeOther` is a sibling whose name begins like the deleted key. A delete that compared
    // bare prefixes, without the separator, would remove it too.
    reg({"add", "HKCU\\SOFTWARE\\Policies\\ClaudeOther", "/v", "c", "/t", "REG_SZ", "/d", "3", "/f"});
    EXPECT_EQ(reg({"delete", "HKCU\\SOFTWARE\\Policies\\Claude", "/v", "a", "/f"}).exit_code, 0);
    EXPECT_EQ(reg({"query", "HKCU\\SOFTWARE\\Policies\\Claude", "/v", "a"}).exit_code, 1);
    // The key has no value of its own left, yet it can still be deleted, and `Sub` goes with it.
    EXPECT_EQ(reg({"delete", "HKCU\\SOFTWARE\\Policies\\Claude", "/f"}).exit_code, 0);
    EXPECT_EQ(reg({"query", "HKCU\\SOFTWARE\\Policies\\Claude\\Sub", "/v", "b"}).exit_code, 1);
    EXPECT_EQ(reg({"query", "HKCU\\SOFTWARE\\Policies\\ClaudeOther", "/v", "c"}).exit_code, 0);
}

TEST_F(RegStandin, ConcurrentWritersLoseNothing) {
    std::vector<std::thread> writers;
    for (int i = 0; i < 24; ++i)
        writers.emplace_back([this, i] {
            // Each call is a process of its own, so a store that was read, changed and written
            // back without a lock would lose some of the 24 values.
            auto r = host.runner.run("reg", {"add", "HKCU\\SOFTWARE\\Load", "/v", "v" + std::to_string(i), "/t",
                                             "REG_SZ", "/d", std::to_string(i), "/f"});
            EXPECT_TRUE(r.ok() && r->exit_code == 0);
        });
    for (auto& t : writers) t.join();
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(state::reg_query_text(host, "HKCU\\SOFTWARE\\Load", "v" + std::to_string(i)), std::to_string(i));
}

TEST_F(RegStandin, HelpersRoundTrip) {
    EXPECT_EQ(state::read_install_id(host), std::nullopt);
    const std::string id = state::get_or_create_install_id(host);
    EXPECT_EQ(state::read_install_id(host), id);
    // The second call must return the stored id and not make a new one.
    EXPECT_EQ(state::get_or_create_install_id(host), id);

    // Nothing is stored yet, and a missing value counts as enabled.
    EXPECT_TRUE(state::is_telemetry_enabled(host));
    state::set_telemetry_enabled(host, false);
    EXPECT_FALSE(state::is_telemetry_enabled(host));
    state::set_telemetry_enabled(host, true);
    EXPECT_TRUE(state::is_telemetry_enabled(host));

    EXPECT_FALSE(state::autostart_enabled(host));
    EXPECT_TRUE(state::disable_autostart(host).ok());  // never existed: success
    ASSERT_TRUE(state::enable_autostart(host).ok());
    EXPECT_TRUE(state::autostart_enabled(host));
    auto exe = host.folders.current_exe();
    // The path is stored inside double quotes, which keeps a path with spaces together as one
    // program name.
    EXPECT_EQ(state::reg_query_text(host, state::RUN_KEY, state::AUTOSTART_VALUE),
              "\"" + exe->string() + "\"");
    EXPECT_TRUE(state::disable_autostart(host).ok());
    EXPECT_FALSE(state::autostart_enabled(host));
}

TEST(WithoutStandins, EveryHelperGivesItsAbsentAnswer) {
    TempDir empty;
    ScopedEnv path("PATH", empty.path().string());
    platform::SystemHost system;
    auto host = system.host();
    EXPECT_EQ(state::read_install_id(host), std::nullopt);
    // An id of 36 characters is still handed out although it cannot be stored.
    EXPECT_EQ(state::get_or_create_install_id(host).size(), 36u);
    EXPECT_TRUE(state::is_telemetry_enabled(host));
    state::set_telemetry_enabled(host, false);
    // The attempt to switch telemetry off had no effect and reported nothing, so the default still
    // applies.
    EXPECT_TRUE(state::is_telemetry_enabled(host));
    EXPECT_FALSE(state::autostart_enabled(host));
    EXPECT_FALSE(state::enable_autostart(host).ok());
    // Removing an autostart value that does not exist is a success, but here `reg` itself cannot
    // run, and that is reported as an error.
    EXPECT_FALSE(state::disable_autostart(host).ok());
    EXPECT_EQ(state::run_powershell(host, "Get-Date"), std::nullopt);
}

}  // namespace
}  // namespace velmora::testing
