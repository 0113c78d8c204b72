// The plugin store over loopback against the maker simulation, with real
// files in temp folders and the real stand-ins: listing, the catalogue
// refresh, and installs end to end through the elevated PowerShell.
#include <gtest/gtest.h>

#include "commands/dispatcher.hpp"
#include "common/digest.hpp"
#include "main/setup.hpp"
#include "manifest/catalogue.hpp"
#include "manifest/refresh.hpp"
#include "plugin_install/install.hpp"
#include "support/dispatch.hpp"
#include "support/fakes.hpp"
#include "support/files.hpp"
#include "support/maker_sim.hpp"
#include "support/winhost_env.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using manifest::PluginEntry;

// Drives the store's commands through the dispatcher, and the catalogue refresh directly, against
// a local server simulation. Results are read from three places: the files under the temp folders,
// the requests the simulation saw, and the recording sink, shell and telemetry that the context
// hands to the code. An install downloads an archive, checks its digest, extracts it through an
// elevated PowerShell and then refreshes the catalogue, so even a failed install leaves a refresh
// event. The last test runs the extraction script without elevation.
class RecordingSink final : public commands::EventSink {
public:
    void emit(const std::string& name, const Json& payload) override {
        std::lock_guard lock(mu);
        events.emplace_back(name, payload);
    }
    std::mutex mu;
    std::vector<std::pair<std::string, Json>> events;
};

// Keeps the title and body of each notification so that tests can count and compare them; the
// other shell calls do nothing.
class RecordingShell final : public commands::AppShell {
public:
    void set_update_item(const std::string&, bool) override {}
    void show_main_window() override {}
    void notify(const std::string& title, const std::string& body) override {
        std::lock_guard lock(mu);
        notes.emplace_back(title, body);
    }
    void message_box(const std::string&) override {}
    // Answers no to any question, so nothing that needs a confirmation goes ahead.
    bool confirm(const std::string&, const std::string&) override { return false; }
    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> notes;
};

// Wires real process, environment and elevation services to temp folders and recorders. The
// members are built in the order they stand, and winhost comes first so that its environment is in
// place before the rest.
struct PluginStoreTest : ::testing::Test {
    WinhostEnv winhost;  // stand-ins first on PATH, a fresh VELMORA_WINHOST_HOME
    TempDir data, temp;
    sim::MakerSim sim;
    std::unique_ptr<platform::ProcessRunner> runner = platform::make_system_runner();
    std::unique_ptr<platform::Environment> env = platform::make_system_environment();
    std::unique_ptr<platform::Elevation> elevation = platform::make_system_elevation();
    // Tests change this after SetUp and expect the code to notice, so the context has to work on
    // this very object and not on a copy.
    FakeFolders folders;
    RecordingSink sink;
    RecordingShell shell;
    RecordingTelemetry telemetry;
    Runtime runtime{4};
    // Filled in by SetUp, and declared last so that it is destroyed before the objects it was
    // built from.
    std::optional<commands::Context> ctx;

    void SetUp() override {
        // The simulation has to run first, because the settings below take its base URL.
        ASSERT_TRUE(sim.start());
        folders.app_data = data.path();
        folders.temp = temp.path();
        ctx.emplace(commands::Context{platform::Host{*runner, folders, *env, *elevation}, settings_at(sim.base_url()),
                                      runtime, sink, telemetry, shell});
    }
    fs::path tray_dir() const { return data.path() / "Velmora" / "Tray"; }
    // The real folder behind what the extraction messages call C:\Program
    // Files\Claude\org-plugins.
    fs::path org() const { return winhost.home.path() / "Program Files" / "Claude" / "org-plugins"; }
    // Downloads land here as name-version.zip, for example doc-writer-1.2.0.zip. The archive must
    // be gone after an attempt, whether it succeeded or failed.
    fs::path archives() const { return temp.path() / "Velmora-Tray"; }

    // Builds a new dispatcher for each call over the same ctx and waits for the answer, so the
    // effects can be checked as soon as it returns.
    Result<Json> call(const std::string& name, const Json& args) {
        commands::Dispatcher d(*ctx, commands::command_table());
        return dispatch_and_wait(d, name, args);
    }
    // The catalogue entry of a plugin as the page hands it back.
    Json entry_of(const std::string& name) {
        // Kept in a named variable because the loop refers into it; looping over a temporary's
        // member could read a destroyed object.
        const Json catalogue = sim.catalogue();
        for (const auto& e : catalogue["plugins"])
            if (e["name"] == name) return e;
        // Records the failure without stopping the test, so a value still has to be returned.
        ADD_FAILURE() << "no plugin " << name;
        return nullptr;
    }
    // A failed install is still a successful command whose result has success set to false. Only
    // an entry that cannot be read makes the command itself fail, and tests of that case use
    // call() instead.
    plugin_install::InstallResult install(const Json& entry) {
        auto r = call("install_plugin", Json{{"plugin", entry}});
        EXPECT_TRUE(r.ok()) << r.error();
        return json::read<plugin_install::InstallResult>(*r).value();
    }
    // Takes the sink's mutex, as emit() does, and counts by name so that other events would not
    // change the result.
    std::size_t refreshed_events() {
        std::lock_guard lock(sink.mu);
        return std::count_if(sink.events.begin(), sink.events.end(),
                             [](const auto& e) { return e.first == "manifest-refreshed"; });
    }
};

// ---- listing ------------------------------------------------------------

TEST_F(PluginStoreTest, ListJoinsInstalledVersionsAndDismissalsAndWritesNothing) {
    write_text(org() / "doc-writer" / "version.json", R"({"version":"1.1.0"})");
    // The second place a version is read from; this folder has no version.json.
    write_text(org() / "meeting-notes" / ".claude-plugin" / "plugin.json", R"({"version":"2.0.0"})");
    fs::create_directories(org() / "sheet-analyst");  // a folder without a version: not installed
    write_text(tray_dir() / "dismissed.json", R"(["meeting-notes"])");

    auto r = call("list_plugins", Json::object());
    ASSERT_TRUE(r.ok()) << r.error();
    const Json& list = (*r)["plugins"];
    ASSERT_EQ(list.size(), 3u);
    // The list keeps the catalogue's order and not that of the folders: doc-writer, then
    // sheet-analyst without a version, then meeting-notes.
    EXPECT_EQ(list[0]["plugin"]["name"], "doc-writer");
    EXPECT_EQ(list[0]["local_version"], "1.1.0");
    EXPECT_EQ(list[1]["local_version"], nullptr);
    EXPECT_EQ(list[2]["local_version"], "2.0.0");
    EXPECT_EQ(list[2]["dismissed"], true);
    EXPECT_EQ(list[0]["dismissed"], false);
    // The time is given in UTC with a numeric offset, not with a Z.
    EXPECT_TRUE((*r)["fetched_at"].get<std::string>().ends_with("+00:00"));

    // No header of the program's own on the catalogue request.
    auto req = sim.requests_to("/desktop/plugins/manifest.json");
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].header("X-Velmora-Client"), std::nullopt);
    EXPECT_EQ(req[0].header("Authorization"), std::nullopt);
    // Listing leaves the files and the page alone.
    EXPECT_FALSE(fs::exists(tray_dir() / "manifest-cache.json"));
    EXPECT_FALSE(fs::exists(tray_dir() / "last-seen.json"));
    EXPECT_TRUE(sink.events.empty());
    EXPECT_TRUE(shell.notes.empty());
}

TEST_F(PluginStoreTest, FetchFailuresNameTheirStep) {
    const std::string path = "/desktop/plugins/manifest.json";
    sim.script("GET", path, {404, "<html>nope</html>", "text/html"}, 1);
    // A bad status is reported as such, before the body is looked at.
    EXPECT_EQ(call("list_plugins", Json::object()).error(), "HTTP 404 Not Found");
    sim.script("GET", path, {200, "<html>Service</html>", "text/html"}, 1);
    // The status is 200 here, so the HTML is only caught when it is read as JSON. rfind with
    // position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(call("list_plugins", Json::object()).error().rfind("parse: ", 0), 0u);
    // Valid JSON can fail as well: one entry with a null auto_install makes the whole listing
    // fail.
    sim.script("GET", path, {200, R"({"manifest_version":1,"updated_at":"t","plugins":[{"name":"a","version":"1",)"
                                  R"("description":"d","author":"x","auto_install":null,"url":"u","sha256":"s","size":1}]})"},
               1);
    EXPECT_EQ(call("list_plugins", Json::object()).error().rfind("parse: ", 0), 0u);
    sim.script("GET", path, {200, R"({"manifest_version":1,"updated_at":"t","plugins":[]})"}, 1);
    // An empty catalogue is a valid answer, not a failure.
    EXPECT_EQ(call("list_plugins", Json::object()).value()["plugins"], Json::array());
    sim.stop();
    // With the server stopped there is no answer at all, hence the different prefix.
    EXPECT_EQ(call("list_plugins", Json::object()).error().rfind("fetch: ", 0), 0u);
}

// ---- refresh ------------------------------------------------------------

TEST_F(PluginStoreTest, RefreshWritesTheCacheAndLastSeenNotifiesOnceAndEmits) {
    sim::SimPlugin second{"second-pick", "1.0.0"};
    second.auto_install = true;
    sim.add_plugin(second);

    ASSERT_TRUE(manifest::refresh_plugin_catalogue(*ctx).ok());
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].first, "manifest-refreshed");
    const Json payload = sink.events[0].second;
    // The cache file is the event's payload, indented by two spaces, so the page and the file
    // cannot differ.
    EXPECT_EQ(read_text(tray_dir() / "manifest-cache.json"), payload.dump(2));
    EXPECT_FALSE(read_text(tray_dir() / "manifest-cache.json").ends_with("\n"));
    const Json seen = Json::parse(read_text(tray_dir() / "last-seen.json"));
    // The simulation's own three plugins plus second-pick.
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen["doc-writer"], "1.2.0");
    EXPECT_EQ(seen["meeting-notes"], "2.0.0");
    // Two recommended: one notification naming the first.
    ASSERT_EQ(shell.notes.size(), 1u);
    EXPECT_EQ(shell.notes[0], (std::pair<std::string, std::string>{"Velmora 桌面版助手", "推荐插件：文档助手 — 点击查看详情"}));

    // The same catalogue again: nothing new to announce.
    ASSERT_TRUE(manifest::refresh_plugin_catalogue(*ctx).ok());
    EXPECT_EQ(shell.notes.size(), 1u);
    EXPECT_EQ(sink.events.size(), 2u);

    // A plugin that leaves the catalogue leaves last-seen.json too; a new
    // version of one that is not installed is announced again.
    sim.clear_plugins();
    // last-seen.json holds 1.0.0 for this plugin, so 1.1.0 counts as new although the name is
    // known.
    second.version = "1.1.0";
    sim.add_plugin(second);
    ASSERT_TRUE(manifest::refresh_plugin_catalogue(*ctx).ok());
    ASSERT_EQ(shell.notes.size(), 2u);
    // This plugin has no display name, so the notification falls back to its name.
    EXPECT_EQ(shell.notes[1].second, "推荐插件：second-pick — 点击查看详情");
    EXPECT_EQ(read_text(tray_dir() / "last-seen.json"), "{\n  \"second-pick\": \"1.1.0\"\n}");
}

TEST_F(PluginStoreTest, InstalledOutOfDateIsAnnouncedEveryTimeDismissedNeverButStillSeen) {
    sim.clear_plugins();
    sim::SimPlugin old{"old-one", "1.1"};
    old.auto_install = true;
    sim::SimPlugin gone{"not-wanted", "3.0"};
    gone.auto_install = true;
    sim.add_plugin(old);
    sim.add_plugin(gone);
    // Version 1.0 is installed and the catalogue offers 1.1, so the plugin stays out of date
    // through both refreshes.
    write_text(org() / "old-one" / "version.json", R"({"version":"1.0"})");
    write_text(tray_dir() / "dismissed.json", R"(["not-wanted"])");
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(manifest::refresh_plugin_catalogue(*ctx).ok());
    // Two refreshes with one notification each, both for old-one; not-wanted adds none.
    EXPECT_EQ(shell.notes.size(), 2u);
    // Being dismissed silences a plugin but does not keep it out of the record.
    EXPECT_EQ(Json::parse(read_text(tray_dir() / "last-seen.json"))["not-wanted"], "3.0");
}

TEST_F(PluginStoreTest, AFailedRefreshTouchesNothing) {
    // Known content put there beforehand, so that any rewrite by the failed refresh would show.
    write_text(tray_dir() / "last-seen.json", "{\n  \"a\": \"1\"\n}");
    sim.stop();
    auto r = manifest::refresh_plugin_catalogue(*ctx);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("fetch: ", 0), 0u);
    EXPECT_EQ(read_text(tray_dir() / "last-seen.json"), "{\n  \"a\": \"1\"\n}");
    EXPECT_FALSE(fs::exists(tray_dir() / "manifest-cache.json"));
    EXPECT_TRUE(sink.events.empty());
    EXPECT_TRUE(shell.notes.empty());
}

TEST_F(PluginStoreTest, EmptyCatalogueWritesAnEmptyObjectAndNoDataDirRemembersNothing) {
    sim.clear_plugins();
    ASSERT_TRUE(manifest::refresh_plugin_catalogue(*ctx).ok());
    // The file is written even with nothing to remember.
    EXPECT_EQ(read_text(tray_dir() / "last-seen.json"), "{}");
    EXPECT_TRUE(shell.notes.empty());

    sim::SimPlugin p{"pick", "1"};
    p.auto_install = true;
    sim.add_plugin(p);
    // Without a data folder last-seen.json can be neither read nor written. The refresh still
    // succeeds, but the plugin looks new each time, so two refreshes give two notifications.
    folders.app_data = std::nullopt;
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(manifest::refresh_plugin_catalogue(*ctx).ok());
    EXPECT_EQ(shell.notes.size(), 2u);
}

TEST_F(PluginStoreTest, TheStartUpFetchLogsAndRecordsItsFailure) {
    sim.stop();
    // Hands back no result to check, so the failure has to be read from the telemetry.
    shell::initial_manifest_fetch(*ctx);
    ASSERT_EQ(telemetry.events.size(), 1u);
    EXPECT_EQ(telemetry.events[0].type, "manifest_refresh");
    EXPECT_EQ(telemetry.events[0].status, "fail");
    EXPECT_EQ(telemetry.events[0].error.value_or("").rfind("fetch: ", 0), 0u);
}

// ---- install ------------------------------------------------------------

TEST_F(PluginStoreTest, InstallEndToEndThroughTheElevatedPowerShell) {
    // An older copy with a file the new version no longer has.
    write_text(org() / "doc-writer" / "version.json", R"({"version":"1.0.0"})");
    // Unpacking over the old folder would leave this file behind; its absence later shows that the
    // folder was replaced.
    write_text(org() / "doc-writer" / "obsolete.txt", "old");

    const auto result = install(entry_of("doc-writer"));
    EXPECT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.message,
              "文档助手 v1.2.0 已成功安装。\n\n请打开 Cowork → Customize → Connectors → Browse plugins，在 \"Your "
              "organization\" 中点击 + 启用。");
    EXPECT_EQ(read_text(org() / "doc-writer" / "version.json"), "{\n  \"version\": \"1.2.0\"\n}");
    EXPECT_FALSE(fs::exists(org() / "doc-writer" / "obsolete.txt"));
    EXPECT_FALSE(fs::exists(archives() / "doc-writer-1.2.0.zip"));
    EXPECT_EQ(telemetry.events, (std::vector<RecordingTelemetry::Event>{{"plugin_install", "ok", std::nullopt}}));
    // The refresh after the attempt already sees the new version.
    ASSERT_EQ(refreshed_events(), 1u);
    // The refresh has to run after the extraction, or it would still report 1.0.0 here.
    EXPECT_EQ(sink.events[0].second["plugins"][0]["local_version"], "1.2.0");
    // The download carried no header of the program's own.
    auto req = sim.requests_to("/desktop/plugins/archives/doc-writer-1.2.0.zip");
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].header("X-Velmora-Client"), std::nullopt);
}

TEST_F(PluginStoreTest, AnUpperCaseDigestMatchesAndAnEntryWithoutDisplayNameUsesItsName) {
    Json e = entry_of("meeting-notes");
    std::string upper = e["sha256"];
    // The cast to unsigned char is needed because toupper is undefined for negative values.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    e["sha256"] = upper;
    const auto result = install(e);
    EXPECT_TRUE(result.success) << result.message;
    // Without a display name the message starts with the plugin's name.
    EXPECT_EQ(result.message.rfind("meeting-notes v2.0.0 已成功安装。", 0), 0u);
    e["display_name"] = "";
    // An empty display name counts as given and is used as it is, so the message starts with the
    // space before the version.
    EXPECT_EQ(install(e).message.rfind(" v2.0.0 已成功安装。", 0), 0u);
}

TEST_F(PluginStoreTest, ADigestMismatchRemovesTheArchiveAndStartsNoPowerShell) {
    Json e = entry_of("doc-writer");
    // A single trailing space is enough for a mismatch: the expected digest is not trimmed, and
    // the message shows it unchanged.
    const std::string expected = e["sha256"].get<std::string>() + " ";
    e["sha256"] = expected;
    const auto result = install(e);
    EXPECT_FALSE(result.success);
    // Rebuilds the served archive from the same two files, which relies on make_zip giving
    // identical bytes for identical input.
    const std::string actual = sim::MakerSim::sha256_hex(sim::MakerSim::make_zip(
        {{"doc-writer/version.json", Json{{"version", "1.2.0"}}.dump(2)},
         {"doc-writer/README.md", "# doc-writer\n\nDrafts, edits and formats documents in your team's style.\n"}}));
    EXPECT_EQ(result.message, "文件校验失败（SHA256 不匹配）。\n预期: " + expected + "\n实际: " + actual);
    EXPECT_FALSE(fs::exists(archives() / "doc-writer-1.2.0.zip"));
    EXPECT_FALSE(fs::exists(org()));
    // The log appears once an elevated PowerShell has run, so its absence shows that the digest
    // check comes first.
    EXPECT_FALSE(fs::exists(winhost.home.path() / "elevated-powershell.log"));
    // A digest mismatch is not recorded in telemetry, unlike a failure in the elevated step.
    EXPECT_TRUE(telemetry.events.empty());
    EXPECT_EQ(refreshed_events(), 1u);
}

TEST_F(PluginStoreTest, A404DownloadIsWrittenThenFailsTheDigest) {
    const Json e = entry_of("sheet-analyst");
    sim.script("GET", "/desktop/plugins/archives/sheet-analyst-0.9.1.zip", {404, "<html>Not here</html>", "text/html"});
    const auto result = install(e);
    EXPECT_FALSE(result.success);
    // The download step does not look at the status, so the error page is saved as the archive,
    // and its digest is the one reported.
    EXPECT_NE(result.message.find("实际: " + sim::MakerSim::sha256_hex("<html>Not here</html>")), std::string::npos);
    EXPECT_FALSE(fs::exists(archives() / "sheet-analyst-0.9.1.zip"));
}

TEST_F(PluginStoreTest, ADeclinedPromptFailsWithTheChildsErrorOutput) {
    ScopedEnv deny("VELMORA_WINHOST_UAC", "deny");
    const auto result = install(entry_of("doc-writer"));
    EXPECT_FALSE(result.success);
    const std::string prefix = "安装失败: 提权子进程失败: Start-Process : This command cannot be run due to the error: "
                               "The operation was canceled by the user.";
    EXPECT_EQ(result.message.rfind(prefix, 0), 0u) << result.message;
    ASSERT_EQ(telemetry.events.size(), 1u);
    EXPECT_EQ(telemetry.events[0].status, "fail");
    // Telemetry gets the bare error; the user's message is the same text behind a fixed prefix.
    EXPECT_EQ("安装失败: " + telemetry.events[0].error.value_or(""), result.message);
    EXPECT_FALSE(fs::exists(archives() / "doc-writer-1.2.0.zip"));
    EXPECT_FALSE(fs::exists(org() / "doc-writer"));
    EXPECT_EQ(refreshed_events(), 1u);
}

TEST_F(PluginStoreTest, UnsafeNamesAreRefusedBeforeAnyDownload) {
    // A parent folder, a path with each kind of separator, and a name that Windows reserves for a
    // device.
    for (const char* name : {"..", "..\\evil", "a/b", "CON"}) {
        Json e = entry_of("doc-writer");
        e["name"] = name;
        const auto result = install(e);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.message.rfind("插件条目无效", 0), 0u) << result.message;
    }
    Json e = entry_of("doc-writer");
    // The version is part of the archive's file name, so it is checked like the name.
    e["version"] = "1.0/../../x";
    EXPECT_FALSE(install(e).success);
    EXPECT_TRUE(sim.requests_to("/desktop/plugins/archives/doc-writer-1.2.0.zip").empty());
    EXPECT_FALSE(fs::exists(winhost.home.path() / "elevated-powershell.log"));
    EXPECT_TRUE(telemetry.events.empty());
    // Four names and one version make five attempts.
    EXPECT_EQ(refreshed_events(), 5u);  // every attempt refreshes
}

TEST_F(PluginStoreTest, ATempFolderWithQuotesStillReachesTheScriptExactly) {
    TempDir quoted_parent;
    // PowerShell ends a single-quoted string at the curly quotes too, not just at the plain
    // apostrophe, so the path contains all three.
    folders.temp = quoted_parent.path() / "it's \u2018odd\u2019";
    fs::create_directories(folders.temp);
    const auto result = install(entry_of("sheet-analyst"));
    // The PowerShell log is added to the message to show what the script did when this fails.
    EXPECT_TRUE(result.success) << result.message << read_text(winhost.home.path() / "elevated-powershell.log");
    EXPECT_EQ(read_text(org() / "sheet-analyst" / "version.json"), "{\n  \"version\": \"0.9.1\"\n}");
    EXPECT_FALSE(fs::exists(folders.temp / "Velmora-Tray" / "sheet-analyst-0.9.1.zip"));
}

TEST_F(PluginStoreTest, AnArchiveWithoutThePluginFolderIsNotReportedAsInstalled) {
    sim::SimPlugin loose{"loose-files", "1.0"};
    // The file sits at the top of the archive and not under loose-files/, where an installable one
    // keeps its files.
    loose.files = {{"README.md", "no folder"}};
    sim.add_plugin(loose);
    const auto result = install(entry_of("loose-files"));
    EXPECT_FALSE(result.success);
    // The extraction itself goes through; the failure comes from looking for the plugin's folder
    // afterwards.
    EXPECT_EQ(result.message,
              "安装失败: extract: the archive left no folder loose-files in C:\\Program Files\\Claude\\org-plugins");
    EXPECT_EQ(telemetry.events.at(0).status, "fail");
    EXPECT_FALSE(fs::exists(archives() / "loose-files-1.0.zip"));
}

TEST_F(PluginStoreTest, WithoutPowerShellTheLaunchFails) {
    TempDir empty;
    ScopedEnv path("PATH", empty.path().string());
    const auto result = install(entry_of("doc-writer"));
    EXPECT_FALSE(result.success);
    // This prefix tells a process that never started from one that ran and failed, as with the
    // declined prompt.
    EXPECT_EQ(result.message.rfind("安装失败: powershell launch: ", 0), 0u) << result.message;
    EXPECT_EQ(telemetry.events.at(0).error.value_or("").rfind("powershell launch: ", 0), 0u);
    EXPECT_FALSE(fs::exists(archives() / "doc-writer-1.2.0.zip"));
}

TEST_F(PluginStoreTest, AnUnreadableEntryIsAnArgumentError) {
    Json e = entry_of("doc-writer");
    // A negative size cannot be read into the entry, so the command fails before an install begins
    // and no InstallResult exists.
    e["size"] = -1;
    auto r = call("install_plugin", Json{{"plugin", e}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("invalid args `plugin` for command `install_plugin`: ", 0), 0u) << r.error();
    // A missing argument gets the same prefix as an unreadable one, followed by its own reason.
    EXPECT_EQ(call("install_plugin", Json::object()).error(),
              "invalid args `plugin` for command `install_plugin`: command install_plugin missing required key plugin");
}

}  // namespace
}  // namespace velmora::testing

namespace velmora::testing {
namespace {

// The stand-in honours the rights the real folder demands: the same script
// run without the elevated mark is refused.
TEST(PowerShellStandin, TheExtractionScriptNeedsElevation) {
    WinhostEnv winhost;
    // Makes sure the mark is absent even if the surrounding environment carries it.
    ScopedEnv not_elevated("VELMORA_WINHOST_ELEVATED", std::nullopt);
    // The archive does not exist, yet the error expected below is about access: the rights are
    // checked before the archive matters.
    const std::string script = plugin_install::extraction_script("/nonexistent.zip", "p");
    auto runner = platform::make_system_runner();
    // -EncodedCommand expects the script as base64 over UTF-16LE text, which also avoids any
    // quoting on the command line.
    auto r = runner->run("powershell", {"-NoProfile", "-WindowStyle", "Hidden", "-EncodedCommand",
                                        base64_encode(plugin_install::utf16le(script))});
    // ok() says only that the process ran; the refusal shows in the exit code and the error
    // output.
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->exit_code, 1);
    EXPECT_EQ(r->err, "Access to the path 'C:\\Program Files\\Claude\\org-plugins' is denied.\r\n");
}

}  // namespace
}  // namespace velmora::testing
