// The shell's page commands: changelog extraction, the shell-open scope, and
// the child processes each command starts.
#include <gtest/gtest.h>

#include <fstream>

#include "commands/dispatcher.hpp"
#include "commands/shell_commands.hpp"
#include "support/fakes.hpp"
#include "support/temp_dir.hpp"

namespace velmora::testing {
namespace {

using namespace velmora::commands;

// The heading must equal the whole trimmed line. Compared as a prefix, ## v0.2.26 would also match
// the line ## v0.2.260 and yield "- wrong". The section runs on to the next line starting with ##
// v, whatever follows that, or to the end of the text, and loses the blank lines around it. A
// missing section and an empty one give the same sentence, so the page has text to show in both
// cases.
TEST(Changelog, ExtractionRule) {
    const std::string notes = "- one\n- two";
    struct Case {
        const char* name;
        std::string text;
        std::string answer;
    } cases[] = {
        {"usual section", "# T 更新日志\n\n## v0.2.26\n\n- one\n- two\n\n## v0.2.25\n\n- old\n", notes},
        {"CRLF lines", "# T\r\n\r\n## v0.2.26\r\n\r\n- one\r\n- two\r\n\r\n## v0.2.25\r\n- old\r\n", notes},
        {"heading with trailing blanks", "## v0.2.26   \n- one\n- two\n", notes},
        {"indented heading", "  ## v0.2.26\n- one\n- two\n", notes},
        {"longer version is another heading", "## v0.2.260\n- wrong\n## v0.2.26\n- one\n- two\n", notes},
        {"last section runs to the end", "## v0.2.27\n- new\n\n## v0.2.26\n\n- one\n- two", notes},
        {"any ## v line ends it", "## v0.2.26\n- one\n- two\n## vnot a heading\n- after\n", notes},
        {"a bare ## v ends it", "## v0.2.26\n- one\n- two\n## v\n- after\n", notes},
        {"## without v does not end it", "## v0.2.26\n- one\n## Note\n- two\n", "- one\n## Note\n- two"},
        {"no section", "# T\n\n## v0.2.25\n\n- old\n", "（未找到 v0.2.26 的更新日志）"},
        {"empty section", "## v0.2.26\n\n\n## v0.2.25\n- old\n", "（未找到 v0.2.26 的更新日志）"},
        {"empty text", "", "（未找到 v0.2.26 的更新日志）"},
    };
    for (const auto& c : cases) EXPECT_EQ(changelog_notes(c.text, "0.2.26"), c.answer) << c.name;
}

// Ties the built-in changelog to VERSION: raising the version without adding its section at the
// top makes this test fail.
TEST(Changelog, EmbeddedTextHasTheFormAndThisVersionsSection) {
    const std::string_view text = embedded_changelog();
    EXPECT_TRUE(text.starts_with("# ")) << text.substr(0, 40);
    // Title, blank line and heading are searched as one string, so this version's section must
    // come directly after the title and open with a list item.
    EXPECT_NE(text.find(" 更新日志\n\n## v" + std::string(VERSION) + "\n\n- "), std::string_view::npos);
    EXPECT_EQ(text.find('\r'), std::string_view::npos);
    const std::string notes = changelog_notes(text, VERSION);
    EXPECT_TRUE(notes.starts_with("- ")) << notes;
    EXPECT_EQ(notes.find("（未找到"), std::string::npos);
}

TEST(ShellScope, Pattern) {
    struct Case {
        std::string url;
        bool allowed;
    } cases[] = {
        {"https://velmora.example", true},
        {"http://a.b", true},
        {"https://ab", true},
        {"https://a/", true},
        {"mailto:support@velmora.example", true},
        {"tel:4008001234", true},
        {"https://_x", true},
        {"https://中文.example", true},
        {"https://a b", true},     // the pattern only needs some character after the word character
        {"https://a", false},      // one character after the scheme is not enough
        {"https://", false},
        {"https:///etc/passwd", false},
        {"https://-x.example", false},
        {"https://a\nb", false},
        {"https:// x", false},
        {"HTTPS://velmora.example", false},  // the scheme is matched as written
        {"file:///C:/Windows/System32/calc.exe", false},
        {"javascript:alert(1)", false},
        {"ftp://host.example", false},
        {"mailto:", false},
        {"mailto:@x", false},
        {"tel:+86", false},
        {"shell:AppsFolder\\x", false},
        {"C:\\Windows\\notepad.exe", false},
        {" https://velmora.example", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(url_in_shell_scope(c.url), c.allowed) << c.url;
}

// Members are built in the order they are declared: ctx needs the five above it and dispatcher
// needs ctx, so keep this order when adding one.
struct ShellCommands : ::testing::Test {
    FakeHost fake;
    NullSink sink;
    RecordingTelemetry telemetry;
    Runtime runtime{1};
    Context ctx{fake.host(), builtin_settings(), runtime, sink, telemetry, commands::no_shell()};
    Dispatcher dispatcher{ctx, command_table()};

    // Runs a command by name, as the page would, with its arguments given as JSON text. The
    // callback writes to a local variable, so this helper only suits commands that answer before
    // dispatch returns; a later answer would write to a variable that is gone.
    Result<Json> call(std::string_view name, const std::string& args = "{}") {
        std::optional<Result<Json>> answer;
        dispatcher.dispatch(name, Json::parse(args), [&](Result<Json> r) { answer.emplace(std::move(r)); });
        EXPECT_TRUE(answer.has_value()) << "sync commands answer inside dispatch";
        return answer ? std::move(*answer) : Result<Json>(err("no answer"));
    }
};

TEST_F(ShellCommands, VersionAndChangelog) {
    EXPECT_EQ(*call("app_get_version"), Json("0.2.26"));
    EXPECT_EQ(*call("app_get_changelog"), Json(changelog_notes(embedded_changelog(), "0.2.26")));
    EXPECT_TRUE(fake.runner.calls.empty());
}

// Both config libraries go: a current Claude Desktop's under %LOCALAPPDATA%
// (where it moved the entry on its first start) and the earlier one under
// %APPDATA%; whatever else is in Claude-3p stays.
TEST_F(ShellCommands, UnlockDeletesTheWholePolicyKeyAndBothLibraryFolders) {
    TempDir local, roaming;
    // Each library gets a subfolder and files, so a removal that handles only empty folders would
    // fail. The file other.json beside it marks the limit of what may go.
    for (const auto* base : {&local, &roaming}) {
        const auto lib = base->path() / "Claude-3p" / "configLibrary";
        std::filesystem::create_directories(lib / "sub");
        std::ofstream(lib / "_meta.json") << "{}";
        std::ofstream(lib / "06987d69-f5e6-47dd-ac67-e4b7c9a20001.json") << R"({"inferenceGatewayApiKey":"sk"})";
        std::ofstream(base->path() / "Claude-3p" / "other.json") << "{}";
    }
    fake.env.vars["LOCALAPPDATA"] = local.path().string();
    fake.env.vars["APPDATA"] = roaming.path().string();
    // Exit code 1 makes the key's deletion fail. The command must still remove both folders and
    // give its usual answer.
    fake.runner.answer = [](const Call&) -> Result<platform::ProcessOutput> { return exited(1); };

    EXPECT_EQ(*call("god_mode_unlock"), Json("已解锁。完全退出 Claude Desktop 再启动即可看到登录页。"));
    // No /v argument is passed, so reg deletes the key with all that is in it rather than one
    // value; /f keeps it from asking for confirmation. Comparing the whole list also proves that
    // no second process was started.
    EXPECT_EQ(fake.runner.calls, (std::vector<Call>{{"reg", {"delete", "HKCU\\SOFTWARE\\Policies\\Claude", "/f"}}}));
    for (const auto* base : {&local, &roaming}) {
        EXPECT_FALSE(std::filesystem::exists(base->path() / "Claude-3p" / "configLibrary")) << base->path();
        EXPECT_TRUE(std::filesystem::exists(base->path() / "Claude-3p" / "other.json")) << base->path();
    }

    // Only one of the two variables usable: that library still goes.
    const auto moved = local.path() / "Claude-3p" / "configLibrary";
    std::filesystem::create_directories(moved);
    // Set but empty is the harder case than absent: joined as a path, an empty base would give the
    // relative Claude-3p/configLibrary, which depends on the working directory.
    fake.env.vars["APPDATA"] = "";
    EXPECT_EQ(*call("god_mode_unlock"), Json(UNLOCK_ANSWER));
    EXPECT_FALSE(std::filesystem::exists(moved));

    // Nothing left, no reg, no APPDATA: still the same answer.
    FakeHost bare;
    // The fixture's dispatcher is bound to ctx, so the command function is called directly to run
    // it on a second host.
    Context bare_ctx{bare.host(), builtin_settings(), runtime, sink, telemetry, commands::no_shell()};
    EXPECT_EQ(*god_mode_unlock(bare_ctx, Args(Json::object())), Json(UNLOCK_ANSWER));
}

// Windows refuses net session to a process without administrator rights, which makes its exit code
// a usable test. The output plays no part, and a program that cannot be started gives false
// instead of an error.
TEST_F(ShellCommands, IsAdminIsTheExitCodeOfNetSession) {
    struct Case {
        Result<platform::ProcessOutput> run;
        bool admin;
    } cases[] = {
        {exited(0, "There are no entries in the list.\r\n"), true},
        {exited(2, "", "System error 5 has occurred.\r\n"), false},
        {err("program not found: net"), false},
    };
    for (auto& c : cases) {
        // The cases share the fixture's host, so the calls of the previous round must go before
        // the exact comparison below.
        fake.runner.calls.clear();
        fake.runner.answer = [&](const Call&) { return c.run; };
        EXPECT_EQ(*call("is_admin"), Json(c.admin));
        EXPECT_EQ(fake.runner.calls, (std::vector<Call>{{"net", {"session"}}}));
    }
}

// The address travels as one argument of its own, so the ampersand in a=1&b=2 reaches the handler
// unchanged and needs no quoting. Success answers with JSON null.
TEST_F(ShellCommands, OpenExternalHandsOnlyScopedAddressesToRundll32) {
    fake.runner.answer = [](const Call&) -> Result<platform::ProcessOutput> { return exited(0); };
    EXPECT_EQ(*call("open_external", R"({"url":"https://velmora.example/help?a=1&b=2"})"), Json(nullptr));
    EXPECT_EQ(fake.runner.calls, (std::vector<Call>{{"rundll32",
                                                     {"url.dll,FileProtocolHandler",
                                                      "https://velmora.example/help?a=1&b=2"}}}));

    fake.runner.calls.clear();
    // The scope is checked before a process is started: the refusal names the address and the
    // runner records no call.
    auto refused = call("open_external", R"({"url":"file:///etc/passwd"})");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "url not allowed on the configured scope: file:///etc/passwd");
    EXPECT_TRUE(fake.runner.calls.empty());

    // This address is within the scope, so the failure comes from the start itself, and its text
    // is passed on unchanged.
    fake.runner.answer = [](const Call&) -> Result<platform::ProcessOutput> { return err("program not found: rundll32"); };
    auto failed = call("open_external", R"({"url":"mailto:a@b.example"})");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "program not found: rundll32");
}

}  // namespace
}  // namespace velmora::testing
