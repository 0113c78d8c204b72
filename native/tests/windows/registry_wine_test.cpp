// The registry helpers with the real process runner against Wine's reg.exe.
// Values are checked through the registry API as well, so that a helper and
// reg.exe cannot agree on a wrong answer. These suites change HKCU of the Wine
// prefix and so are named User* (run one at a time).
#include <gtest/gtest.h>

#include <windows.h>

#include <regex>

#include "state/system_helpers.hpp"
#include "windows/win_support.hpp"

namespace velmora::testing {
namespace {

using namespace velmora::state;

constexpr const wchar_t* VELMORA_SUBKEY = L"SOFTWARE\\Velmora";
constexpr const wchar_t* RUN_SUBKEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

struct UserRegistry : ::testing::Test {
    platform::SystemHost system;
    platform::Host host = system.host();

    void SetUp() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, VELMORA_SUBKEY);
        RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_SUBKEY, L"Velmora Tray");
    }
    void TearDown() override { SetUp(); }

    platform::ProcessOutput reg(const std::vector<std::string>& args) {
        auto run = host.runner.run("reg", args);
        EXPECT_TRUE(run.ok()) << run.error();
        return run ? *run : platform::ProcessOutput{-1, {}, {}};
    }
};

TEST_F(UserRegistry, InstallIdIsCreatedOnceAndReadBack) {
    EXPECT_EQ(read_install_id(host), std::nullopt);
    const std::string id = get_or_create_install_id(host);
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_EQ(registry_text(VELMORA_SUBKEY, L"InstallId"), platform::win32::widen(id));
    EXPECT_EQ(read_install_id(host), id);
    EXPECT_EQ(get_or_create_install_id(host), id);
}

// Wine's reg.exe answers a query with CRLF lines: a blank line, the key, the
// value line indented by four blanks with four blanks between the columns,
// and a blank line.
TEST_F(UserRegistry, TextValueRuleOnRealQueryOutput) {
    ASSERT_EQ(reg({"add", "HKCU\\SOFTWARE\\Velmora", "/v", "InstallId", "/t", "REG_SZ", "/d", "  padded id  ", "/f"})
                  .exit_code,
              0);
    const auto query = reg({"query", "HKCU\\SOFTWARE\\Velmora", "/v", "InstallId"});
    EXPECT_EQ(query.exit_code, 0);
    EXPECT_EQ(query.out, "\r\nHKEY_CURRENT_USER\\SOFTWARE\\Velmora\r\n    InstallId    REG_SZ      padded id  \r\n\r\n");
    EXPECT_EQ(reg_text_value(query.out, "InstallId"), "padded id");
    EXPECT_EQ(read_install_id(host), "padded id");
}

TEST_F(UserRegistry, EmptyTextValueCountsAsAbsentAndIsReplaced) {
    ASSERT_EQ(reg({"add", "HKCU\\SOFTWARE\\Velmora", "/v", "InstallId", "/t", "REG_SZ", "/d", "", "/f"}).exit_code, 0);
    EXPECT_EQ(registry_text(VELMORA_SUBKEY, L"InstallId"), L"");
    EXPECT_EQ(read_install_id(host), std::nullopt);
    const std::string id = get_or_create_install_id(host);
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(read_install_id(host), id);
}

TEST_F(UserRegistry, MissingValueIsAFailedQuery) {
    // Wine's reg.exe reports the error on stdout, Windows' on stderr; either
    // way the exit code is 1 and the value counts as absent.
    const auto query = reg({"query", "HKCU\\SOFTWARE\\Velmora", "/v", "InstallId"});
    EXPECT_EQ(query.exit_code, 1);
    EXPECT_EQ(reg_query_text(host, "HKCU\\SOFTWARE\\Velmora", "InstallId"), std::nullopt);
}

TEST_F(UserRegistry, TelemetrySwitchRoundTrip) {
    EXPECT_TRUE(is_telemetry_enabled(host)) << "absent means on";
    set_telemetry_enabled(host, false);
    EXPECT_EQ(registry_dword(VELMORA_SUBKEY, L"TelemetryEnabled"), 0u);
    EXPECT_FALSE(is_telemetry_enabled(host));
    set_telemetry_enabled(host, true);
    EXPECT_EQ(registry_dword(VELMORA_SUBKEY, L"TelemetryEnabled"), 1u);
    EXPECT_TRUE(is_telemetry_enabled(host));
}

TEST_F(UserRegistry, AutostartStoresTheQuotedProgramPath) {
    EXPECT_FALSE(autostart_enabled(host));
    auto enabled = enable_autostart(host);
    ASSERT_TRUE(enabled.ok()) << enabled.error();
    EXPECT_TRUE(autostart_enabled(host));

    const auto exe = host.folders.current_exe();
    ASSERT_TRUE(Ok(exe));
    const std::wstring expected = L"\"" + exe->native() + L"\"";
    EXPECT_EQ(registry_text(RUN_SUBKEY, L"Velmora Tray"), expected);
    EXPECT_EQ(reg_query_text(host, RUN_KEY, AUTOSTART_VALUE), platform::win32::narrow(expected));

    auto disabled = disable_autostart(host);
    EXPECT_TRUE(disabled.ok()) << disabled.error();
    EXPECT_FALSE(autostart_enabled(host));
    EXPECT_EQ(registry_text(RUN_SUBKEY, L"Velmora Tray"), std::nullopt);
}

// The autostart data of an installed program: blanks and double quotes in
// one argument, and a value name with a blank, reach reg.exe intact.
TEST_F(UserRegistry, QuotedPathWithBlanksArrivesIntact) {
    const std::string data = "\"C:\\Program Files\\Velmora Tray\\velmora-tray.exe\"";
    ASSERT_EQ(reg({"add", RUN_KEY, "/v", AUTOSTART_VALUE, "/t", "REG_SZ", "/d", data, "/f"}).exit_code, 0);
    EXPECT_EQ(registry_text(RUN_SUBKEY, L"Velmora Tray"), platform::win32::widen(data));
    EXPECT_EQ(reg_query_text(host, RUN_KEY, AUTOSTART_VALUE), data);
    EXPECT_TRUE(autostart_enabled(host));
}

TEST_F(UserRegistry, DisablingAnAbsentAutostartSucceeds) {
    auto deleted = reg({"delete", RUN_KEY, "/v", AUTOSTART_VALUE, "/f"});
    EXPECT_NE(deleted.exit_code, 0) << "reg delete of a missing value fails";
    auto disabled = disable_autostart(host);
    EXPECT_TRUE(disabled.ok()) << disabled.error();
}

// The command line carries UTF-16, so non-ASCII data reaches the registry
// intact. Reading it back through reg.exe's output is another matter: Wine
// pipes it through code page 437 (Windows through the console's code page),
// so only the registry API can show the stored text here.
TEST_F(UserRegistry, NonAsciiDataIsStoredIntact) {
    const std::string data = "C:\\Users\\张三\\AppData\\Local\\Velmora 桌面版助手.exe";
    ASSERT_EQ(reg({"add", "HKCU\\SOFTWARE\\Velmora", "/v", "Probe", "/t", "REG_SZ", "/d", data, "/f"}).exit_code, 0);
    EXPECT_EQ(registry_text(VELMORA_SUBKEY, L"Probe"), platform::win32::widen(data));
}

}  // namespace
}  // namespace velmora::testing
