// The shell's commands and the key write through velmora-dev as a child
// process, with the stand-ins on PATH.
#include <gtest/gtest.h>

#include <fstream>

#include "common/json.hpp"
#include "platform/process.hpp"
#include "support/winhost_env.hpp"

namespace velmora::testing {
namespace {

Json invoke(const std::string& name, const std::string& args = "{}") {
    auto runner = platform::make_system_runner();
    auto r = runner->run(VELMORA_BIN_DIR "/velmora-dev", {"invoke", name, args});
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r->exit_code, 0) << r->err;
    // The answer is the last line.
    std::string out = r->out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    // Takes what follows the last newline, or everything when there is only one line. For "log", a
    // newline and the answer, rfind gives 3 and the answer starts at 4. The trailing newlines had
    // to go first, or the text left to parse would be empty.
    return Json::parse(out.substr(out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1));
}

struct ShellE2E : ::testing::Test {
    WinhostEnv env;
    std::filesystem::path appdata = env.home.path() / "AppData" / "Roaming";
    std::filesystem::path local_appdata = env.home.path() / "AppData" / "Local";
    ScopedEnv appdata_var{"APPDATA", appdata.string()};
    ScopedEnv local_appdata_var{"LOCALAPPDATA", local_appdata.string()};
    ScopedEnv open_mode{"VELMORA_WINHOST_OPEN", "log"};
    ScopedEnv elevated{"VELMORA_WINHOST_ELEVATED", std::nullopt};
};

TEST_F(ShellE2E, FooterCommands) {
    EXPECT_EQ(invoke("app_get_version"), Json::parse(R"({"ok":"0.2.26"})"));
    const Json notes = invoke("app_get_changelog");
    ASSERT_TRUE(notes.contains("ok")) << notes.dump();
    EXPECT_TRUE(notes["ok"].get<std::string>().starts_with("- ")) << notes.dump();
}

TEST_F(ShellE2E, UnlockIsAdminAndOpenExternal) {
    auto runner = platform::make_system_runner();
    // Gives the unlock something to remove: one policy value and a configLibrary folder under each
    // of the two application data roots.
    ASSERT_EQ(runner->run("reg", {"add", "HKCU\\SOFTWARE\\Policies\\Claude", "/v", "inferenceGatewayApiKey", "/d", "sk",
                                  "/f"})
                  ->exit_code,
              0);
    std::filesystem::create_directories(appdata / "Claude-3p" / "configLibrary");
    std::filesystem::create_directories(local_appdata / "Claude-3p" / "configLibrary");

    EXPECT_EQ(invoke("god_mode_unlock"),
              Json::parse(R"({"ok":"已解锁。完全退出 Claude Desktop 再启动即可看到登录页。"})"));
    // The query exits with 1 when the key cannot be found, so this shows that the whole key is
    // gone and not just the one value.
    EXPECT_EQ(runner->run("reg", {"query", "HKCU\\SOFTWARE\\Policies\\Claude"})->exit_code, 1);
    EXPECT_FALSE(std::filesystem::exists(appdata / "Claude-3p" / "configLibrary"));
    EXPECT_FALSE(std::filesystem::exists(local_appdata / "Claude-3p" / "configLibrary"));

    EXPECT_EQ(invoke("is_admin"), Json::parse(R"({"ok":false})"));

    // The scheme decides here: tel: lies outside the allowed scope and is refused with the URL in
    // the text, while the https address passes.
    EXPECT_EQ(invoke("open_external", R"({"url":"tel:1"})"),
              Json::parse(R"({"err":"url not allowed on the configured scope: tel:1"})"));
    EXPECT_EQ(invoke("open_external", R"({"url":"https://velmora.example/"})"), Json::parse(R"({"ok":null})"));
}

TEST_F(ShellE2E, WithoutStandinsOpenExternalReportsTheStartFailure) {
    TempDir empty;
    ScopedEnv path("PATH", empty.path().string());
    const Json r = invoke("open_external", R"({"url":"https://velmora.example/"})");
    ASSERT_TRUE(r.contains("err")) << r.dump();
    EXPECT_EQ(invoke("is_admin"), Json::parse(R"({"ok":false})"));
}

// Splits the output into lines without their newlines. "a", newline, "b", newline gives two
// elements, as the loop ends once nothing is left; a blank line in between is kept as an empty
// element. The view points into r->out, which lives until the function returns.
std::vector<std::string> lines_of(const std::vector<std::string>& args) {
    auto runner = platform::make_system_runner();
    auto r = runner->run(VELMORA_BIN_DIR "/velmora-dev", args);
    EXPECT_TRUE(r.ok());
    std::vector<std::string> lines;
    std::string_view rest = r->out;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        lines.emplace_back(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    }
    return lines;
}

TEST_F(ShellE2E, KeyApplicationElevatesWhenThePolicyKeyRefuses) {
    EXPECT_EQ(lines_of({"baseline"}).back(),
              R"({"ok":{"writes":[true,true,true,true,true],"removal":false,"registry_baseline":"ok"}})");
    // From here on the policy write no longer succeeds directly: the same step reports
    // "ok_via_uac" when elevation is granted and "uac_cancel" when it is denied.
    std::ofstream(env.home.path() / "policies-need-admin") << "";

    // Compares all the lines, which fixes the order too: both JSON writes are reported before the
    // registry write, and the answer comes last.
    EXPECT_EQ(lines_of({"apply-key", "sk-e2e-1"}),
              (std::vector<std::string>{R"({"telemetry":["write_json","ok",null]})",
                                        R"({"telemetry":["write_json","ok",null]})",
                                        R"({"telemetry":["write_reg","ok_via_uac",null]})", R"({"ok":true})"}));
    // Applying the same key again is no error, but the answer is now false.
    EXPECT_EQ(lines_of({"apply-key", "sk-e2e-1"}).back(), R"({"ok":false})");
    {
        // The denial lasts only for this block. It uses a new key, because the one applied above
        // already gets a different answer.
        ScopedEnv deny("VELMORA_WINHOST_UAC", "deny");
        auto declined = lines_of({"apply-key", "sk-e2e-2"});
        // Guards the index below, which needs a telemetry line in front of the answer.
        ASSERT_GE(declined.size(), 2u);
        EXPECT_EQ(declined[declined.size() - 2], R"({"telemetry":["write_reg","uac_cancel",null]})");
        EXPECT_EQ(declined.back(), R"({"err":"写注册表失败（用户取消了 UAC 授权或权限不足）"})");
    }
    auto runner = platform::make_system_runner();
    auto q = runner->run("reg", {"query", "HKCU\\SOFTWARE\\Policies\\Claude", "/v", "inferenceGatewayApiKey"});
    // The key accepted earlier must still be there, so the declined run has not replaced it with
    // sk-e2e-2.
    EXPECT_NE(q->out.find("REG_SZ    sk-e2e-1"), std::string::npos) << q->out;
}

}  // namespace
}  // namespace velmora::testing
