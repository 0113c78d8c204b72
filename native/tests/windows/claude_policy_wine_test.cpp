// Claude Desktop's policy key against Wine's registry through Wine's reg.exe,
// and the elevated write through the real ShellExecuteExW "runas" with
// cmd.exe. Every value is also read through the registry API, so that the
// code and reg.exe cannot agree on a wrong answer. These suites change HKCU
// of the Wine prefix and so are named User* (run one at a time).
//
// Wine never shows a UAC prompt and gives a "runas" child the same rights as
// its parent. Two ways of refusing the ordinary write follow from that:
// - the key's access list denies changes to everybody: the ordinary reg.exe
//   run is refused for real, and so is the elevated cmd.exe, which shows the
//   read-back deciding;
// - the runner answers the ordinary write as Windows' reg.exe does for a user
//   who may not change policies, and the elevated cmd.exe, started for real,
//   writes the value.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>

// Asio (through the dispatcher's runtime) must see winsock2.h before windows.h.
#include "shell_table.hpp"
#include "account/claude_settings.hpp"
#include "commands/dispatcher.hpp"
#include "commands/shell_commands.hpp"
#include "support/fakes.hpp"

#include <windows.h>
#include <sddl.h>

#include "windows/win_support.hpp"

namespace velmora::testing {
namespace {

using namespace velmora::account;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Ev = RecordingTelemetry::Event;
using Outcome = platform::ElevatedRun::Outcome;
using platform::win32::widen;

constexpr const wchar_t* POLICY_SUBKEY = L"SOFTWARE\\Policies\\Claude";

// Replaces the policy key's access list (SDDL form).
void set_policy_acl(const wchar_t* sddl) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, POLICY_SUBKEY, 0, WRITE_DAC, &key), ERROR_SUCCESS);
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr));
    EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, sd), ERROR_SUCCESS);
    LocalFree(sd);
    RegCloseKey(key);
}

// Nobody may set values or create subkeys under the policy key any more.
void lock_policy_key() { set_policy_acl(L"D:(D;;0x6;;;WD)(A;;KA;;;WD)"); }

void remove_policy_key() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, POLICY_SUBKEY, 0, WRITE_DAC, &key) == ERROR_SUCCESS) {
        RegCloseKey(key);
        set_policy_acl(L"D:(A;;KA;;;WD)");
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, POLICY_SUBKEY);
    RegDeleteKeyW(HKEY_CURRENT_USER, POLICY_SUBKEY);
}

bool policy_key_exists() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, POLICY_SUBKEY, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

bool is_key_write(const Call& c) {
    return c.program == "reg" && c.args.size() > 3 && c.args[0] == "add" && c.args[3] == API_KEY_VALUE;
}

// Hands every run to the real runner (Wine's programs), except that, when
// `refuse_key_write` is set, the ordinary write of the key value is answered
// as Windows' reg.exe answers a user who may not change policies.
class KeyWriteRefusingRunner final : public platform::ProcessRunner {
public:
    explicit KeyWriteRefusingRunner(platform::ProcessRunner& real) : real_(real) {}
    bool refuse_key_write = false;

    Result<platform::ProcessOutput> run(std::string_view program, const std::vector<std::string>& args,
                                        const platform::ProcessOptions& options) override {
        Call c{std::string(program), args};
        {
            std::lock_guard lock(mu_);
            calls.push_back(c);
        }
        if (refuse_key_write && is_key_write(c)) return exited(1, "", "ERROR: Access is denied.\r\n");
        return real_.run(program, args, options);
    }
    Status start_detached(std::string_view program, const std::vector<std::string>& args) override {
        return real_.start_detached(program, args);
    }

    std::vector<Call> calls;

private:
    platform::ProcessRunner& real_;
    std::mutex mu_;
};

// Records each elevated start and how it really ended.
class RecordingElevation final : public platform::Elevation {
public:
    explicit RecordingElevation(platform::Elevation& real) : real_(real) {}
    struct Start {
        std::string program, parameters;
        platform::ElevatedRun run;
    };
    platform::ElevatedRun run_elevated(std::string_view program, std::string_view parameters,
                                       std::chrono::milliseconds wait) override {
        auto run = real_.run_elevated(program, parameters, wait);
        starts.push_back({std::string(program), std::string(parameters), run});
        return run;
    }
    std::intptr_t open_elevated(const std::filesystem::path& file) override { return real_.open_elevated(file); }
    std::vector<Start> starts;

    // For failure messages: how each elevated start went.
    std::string describe() const {
        static const char* const outcomes[] = {"declined", "not started", "no process", "exited", "timed out"};
        std::string out = "elevated starts:";
        for (const auto& s : starts)
            out += "\n  " + s.program + " " + s.parameters + ": " + outcomes[static_cast<int>(s.run.outcome)] +
                   ", code " + std::to_string(s.run.exit_code) + (s.run.detail.empty() ? "" : ", " + s.run.detail);
        return starts.empty() ? out + " none" : out;
    }

private:
    platform::Elevation& real_;
};

struct UserClaudePolicy : ::testing::Test {
    WinTempDir profile;
    fs::path appdata = profile.path() / "AppData" / "Roaming";
    fs::path local_appdata = profile.path() / "AppData" / "Local";
    ScopedWinEnv appdata_var{L"APPDATA", appdata.c_str()};
    ScopedWinEnv local_appdata_var{L"LOCALAPPDATA", local_appdata.c_str()};
    platform::SystemHost system;
    platform::Host real = system.host();
    KeyWriteRefusingRunner runner{real.runner};
    RecordingElevation elevation{real.elevation};
    platform::Host host{runner, real.folders, real.env, elevation};
    Settings settings = builtin_settings();
    RecordingTelemetry telemetry;

    void SetUp() override {
        fs::create_directories(appdata);
        remove_policy_key();
    }
    void TearDown() override { remove_policy_key(); }

    platform::ProcessOutput reg(const std::vector<std::string>& args) {
        auto run = real.runner.run("reg", args);
        EXPECT_TRUE(run.ok()) << run.error();
        return run ? *run : platform::ProcessOutput{-1, {}, {}};
    }
    void set_policy(const char* name, const char* type, const std::string& data) {
        ASSERT_EQ(reg({"add", POLICY_KEY, "/v", name, "/t", type, "/d", data, "/f"}).exit_code, 0);
    }
    std::optional<RawValue> policy(const wchar_t* name) { return registry_raw(POLICY_SUBKEY, name); }
    std::size_t key_writes() const { return std::count_if(runner.calls.begin(), runner.calls.end(), is_key_write); }
};

TEST_F(UserClaudePolicy, BaselineValuesHaveTheirTypesAndDataAndTheRemovalTakesEffect) {
    set_policy("disableAutoUpdates", "REG_DWORD", "1");
    ASSERT_TRUE(policy(L"disableAutoUpdates"));

    const auto first = write_policy_baseline(host, settings);
    EXPECT_TRUE(first.all_writes_ok());
    EXPECT_TRUE(first.removal);

    const std::string hosts = policy_allowed_hosts_text();
    const struct {
        const wchar_t* name;
        RawValue value;
    } expected[] = {
        {L"inferenceProvider", sz_value("gateway")},
        {L"inferenceGatewayBaseUrl", sz_value("https://gateway.velmora.example")},
        {L"inferenceGatewayAuthScheme", sz_value("bearer")},
        {L"coworkEgressAllowedHosts", sz_value(hosts)},
        {L"disableDeploymentModeChooser", dword_value(1)},
    };
    for (const auto& e : expected) EXPECT_EQ(policy(e.name), e.value) << platform::win32::narrow(e.name);
    EXPECT_EQ(policy(L"disableAutoUpdates"), std::nullopt);
    // Nothing else under the key (Wine lists the names sorted).
    auto names = registry_value_names(POLICY_SUBKEY);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"coworkEgressAllowedHosts", L"disableDeploymentModeChooser",
                                                L"inferenceGatewayAuthScheme", L"inferenceGatewayBaseUrl",
                                                L"inferenceProvider"}));

    // The allow-list arrived through the command line whole: its quotes,
    // commas and "*." patterns, no blank added.
    const auto stored = registry_text(POLICY_SUBKEY, L"coworkEgressAllowedHosts");
    ASSERT_TRUE(stored);
    const std::string text = platform::win32::narrow(*stored);
    EXPECT_EQ(text.find_first_of(" \t\r\n"), std::string::npos) << text;
    EXPECT_EQ(Json::parse(text).get<std::vector<std::string>>(), policy_allowed_hosts());
    EXPECT_EQ(Json::parse(text).size(), 29u);

    // Every start writes it again; the removal now finds nothing to remove.
    const auto second = write_policy_baseline(host, settings);
    EXPECT_TRUE(second.all_writes_ok());
    EXPECT_FALSE(second.removal);
    for (const auto& e : expected) EXPECT_EQ(policy(e.name), e.value) << platform::win32::narrow(e.name);
}

TEST_F(UserClaudePolicy, BaselineOnAKeyNobodyMayChangeReportsEveryWriteFailed) {
    set_policy("inferenceProvider", "REG_SZ", "direct");
    lock_policy_key();
    const auto outcome = write_policy_baseline(host, settings);
    EXPECT_EQ(outcome.writes, (std::array<bool, 5>{}));
    EXPECT_FALSE(outcome.removal);
    EXPECT_EQ(runner.calls.size(), 6u) << "each step runs whatever the earlier ones gave";
    EXPECT_EQ(policy(L"inferenceProvider"), sz_value("direct"));
}

// The ordinary run stores any key unchanged, characters that mean something
// to cmd.exe included: reg.exe gets it as one argument and no interpreter
// sees it. (Only the plain ones can also be read back through reg.exe here:
// Wine passes its output through code page 437.)
TEST_F(UserClaudePolicy, OrdinaryKeyWriteStoresTheKeyUnchanged) {
    const struct {
        std::string key;
        bool readable_through_reg;
    } cases[] = {
        {"sk-live-1", true},
        {"sk \"quoted\" 50% a&b ^|<> \\\" end\\", true},
        {"sk-密钥-ключ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        telemetry.events.clear();
        const auto written = write_policy_api_key(host, settings, telemetry, c.key);
        ASSERT_TRUE(written.ok()) << written.error();
        EXPECT_EQ(policy(L"inferenceGatewayApiKey"), sz_value(c.key));
        EXPECT_EQ(telemetry.events, (std::vector<Ev>{{"write_json", "ok", {}}, {"write_reg", "ok", {}}}));
        if (c.readable_through_reg) {
            EXPECT_EQ(read_policy_api_key(host), c.key);
        }
    }
    EXPECT_TRUE(elevation.starts.empty());
}

// Wine never prompts: the "runas" start of cmd.exe goes ahead at once.
TEST_F(UserClaudePolicy, RefusedWriteIsDoneByTheElevatedCmdStartedThroughRunasWithoutAPromptUnderWine) {
    set_policy("disableAutoUpdates", "REG_DWORD", "1");
    set_policy(API_KEY_VALUE, "REG_SZ", "sk-old");
    runner.refuse_key_write = true;

    ASSERT_TRUE(Ok(write_policy_api_key(host, settings, telemetry, "sk-live_2.x"))) << elevation.describe();

    EXPECT_EQ(telemetry.events, (std::vector<Ev>{{"write_json", "ok", {}}, {"write_reg", "ok_via_uac", {}}}));
    ASSERT_EQ(elevation.starts.size(), 1u);
    EXPECT_EQ(elevation.starts[0].program, "cmd.exe");
    EXPECT_EQ(elevation.starts[0].parameters, elevated_parameters("sk-live_2.x"));
    EXPECT_EQ(elevation.starts[0].run.outcome, Outcome::Exited);
    EXPECT_EQ(elevation.starts[0].run.exit_code, 0u);
    // Only cmd.exe can have written it: the one ordinary write was refused.
    EXPECT_EQ(key_writes(), 1u);
    EXPECT_EQ(policy(L"inferenceGatewayApiKey"), sz_value("sk-live_2.x"));
    // The elevated line removed disableAutoUpdates before adding the key.
    EXPECT_EQ(policy(L"disableAutoUpdates"), std::nullopt);
}

// Both the ordinary run and the elevated cmd.exe are refused by the key's
// access list (Wine gives the "runas" child no more rights); the value read
// back decides.
TEST_F(UserClaudePolicy, WhenTheElevatedWriteFailsTooTheValueReadBackDecides) {
    set_policy(API_KEY_VALUE, "REG_SZ", "sk-1");
    lock_policy_key();

    // Another writer has stored the same key already: success.
    ASSERT_TRUE(Ok(write_policy_api_key(host, settings, telemetry, "sk-1"))) << elevation.describe();
    EXPECT_EQ(telemetry.events, (std::vector<Ev>{{"write_json", "ok", {}}, {"write_reg", "ok_via_uac", {}}}));
    ASSERT_EQ(elevation.starts.size(), 1u);
    EXPECT_EQ(elevation.starts[0].run.outcome, Outcome::Exited);
    EXPECT_NE(elevation.starts[0].run.exit_code, 0u) << "the elevated reg add was refused as well";

    // A different key: the refusal text, and the old value stays.
    telemetry.events.clear();
    auto refused = write_policy_api_key(host, settings, telemetry, "sk-2");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "写注册表失败（用户取消了 UAC 授权或权限不足）");
    EXPECT_EQ(telemetry.events, (std::vector<Ev>{{"write_json", "ok", {}}, {"write_reg", "uac_cancel", {}}}));
    EXPECT_EQ(elevation.starts.size(), 2u);
    EXPECT_EQ(policy(L"inferenceGatewayApiKey"), sz_value("sk-1"));
    EXPECT_EQ(key_writes(), 2u);
}

TEST_F(UserClaudePolicy, KeyFailingTheVettingNeverStartsCmdAndLeavesTheRegistryUntouched) {
    const std::string key = "x\" /f & reg add \"HKCU\\SOFTWARE\\Policies\\Claude\" /v pwned /d \"1";

    // The control: put on the elevated line, this key runs a command of its own.
    auto control = real.elevation.run_elevated("cmd.exe", elevated_parameters(key), 20s);
    ASSERT_EQ(control.outcome, Outcome::Exited);
    ASSERT_EQ(policy(L"pwned"), sz_value("1"));
    remove_policy_key();

    runner.refuse_key_write = true;
    auto r = write_policy_api_key(host, settings, telemetry, key);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), UAC_REFUSED_TEXT);
    EXPECT_TRUE(elevation.starts.empty());
    EXPECT_EQ(telemetry.events.back(), (Ev{"write_reg", "uac_cancel", {}}));
    EXPECT_FALSE(policy_key_exists()) << "something wrote under the policy key";
}

TEST_F(UserClaudePolicy, ApplyWritesThePolicyValueOnlyWhenItDiffers) {
    auto first = apply_api_key(host, settings, telemetry, "sk-a");
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_TRUE(*first);
    EXPECT_EQ(policy(L"inferenceGatewayApiKey"), sz_value("sk-a"));
    EXPECT_EQ(key_writes(), 1u);

    auto second = apply_api_key(host, settings, telemetry, "sk-a");
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_FALSE(*second);
    EXPECT_EQ(key_writes(), 1u) << "no reg.exe write for an unchanged key";

    // Blanks around the same key: equal by the text-value rule, left as is.
    set_policy(API_KEY_VALUE, "REG_SZ", "  sk-b  ");
    auto padded = apply_api_key(host, settings, telemetry, "sk-b");
    ASSERT_TRUE(padded.ok()) << padded.error();
    EXPECT_FALSE(*padded);
    EXPECT_EQ(policy(L"inferenceGatewayApiKey"), sz_value("  sk-b  "));

    auto changed = apply_api_key(host, settings, telemetry, "sk-c");
    ASSERT_TRUE(changed.ok()) << changed.error();
    EXPECT_TRUE(*changed);
    EXPECT_EQ(policy(L"inferenceGatewayApiKey"), sz_value("sk-c"));
    EXPECT_EQ(std::count(telemetry.events.begin(), telemetry.events.end(), Ev{"write_reg", "ok", {}}), 2);
    EXPECT_TRUE(elevation.starts.empty());

    const Json entry = Json::parse(std::ifstream(appdata / "Claude-3p" / "configLibrary" /
                                                 (std::string(CONFIG_ENTRY_ID) + ".json")));
    EXPECT_EQ(entry["inferenceGatewayApiKey"], "sk-c");
}

TEST_F(UserClaudePolicy, UnlockRemovesThePolicyKeyAndBothConfigLibraries) {
    ASSERT_TRUE(write_policy_baseline(host, settings).all_writes_ok());
    ASSERT_TRUE(Ok(apply_api_key(host, settings, telemetry, "sk-a")));
    const fs::path library = appdata / "Claude-3p" / "configLibrary";
    ASSERT_TRUE(fs::exists(library / "_meta.json"));
    std::ofstream(appdata / "Claude-3p" / "other.json") << "{}";
    // Where a current Claude Desktop has moved the entry.
    const fs::path moved = local_appdata / "Claude-3p" / "configLibrary";
    fs::create_directories(moved.parent_path());
    fs::copy(library, moved, fs::copy_options::recursive);
    ASSERT_TRUE(fs::exists(moved / "_meta.json"));

    NullSink sink;
    Runtime runtime{1};
    commands::Context ctx{host, settings, runtime, sink, telemetry, commands::no_shell()};
    commands::Dispatcher dispatcher{ctx, shell_command_table()};
    for (int round = 0; round < 2; ++round) {  // the second finds nothing left
        std::optional<Result<Json>> answer;
        dispatcher.dispatch("god_mode_unlock", Json::object(), [&](Result<Json> r) { answer.emplace(std::move(r)); });
        ASSERT_TRUE(answer && answer->ok());
        EXPECT_EQ(**answer, Json(commands::UNLOCK_ANSWER));
        EXPECT_FALSE(policy_key_exists());
        EXPECT_FALSE(fs::exists(library));
        EXPECT_FALSE(fs::exists(moved));
        EXPECT_TRUE(fs::exists(appdata / "Claude-3p" / "other.json"));
    }
}

}  // namespace
}  // namespace velmora::testing
